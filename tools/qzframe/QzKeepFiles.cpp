/*
 * Walks a collection slot by slot, going down into nested collections, and rewrites the flags of
 * the file references it meets just before the collection is destroyed.
 */
#include "QzKeepFiles.h"

#include "qzkernel/QzArray.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzSlot.h"

void QzKeepReferencedFiles(CQzCollectionData* pData)
{
    // The recursion passes each slot's GetCollectionData() without asking for the type, so null
    // ends it here.
    if (!pData)
        return;
    POSITION pos = pData->GetStartPosition();
    while (pos) {
        CQzString strName;
        CQzSlot* pSlot = nullptr;
        pData->GetNextAssoc(&pos, &strName, &pSlot);
        if (pSlot->GetType() == qzSlotFileRef) {
            SQzFileRefData* pRef = pSlot->GetFileRef().GetFileRefData();
            pRef->m_bNamed = TRUE;
            pRef->m_bAutoDelete = FALSE;
        }
        QzKeepReferencedFiles(pSlot->GetCollectionData());
    }
}

CQzKeptCollection::CQzKeptCollection(BYTE nKind)
{
    if (nKind == qzKindArray)
        m_pCollection.reset(new CQzArray);
    else
        m_pCollection.reset(new CQzFrame);
}

CQzKeptCollection::~CQzKeptCollection()
{
    // Members are destroyed after this body, so the collection is still whole here.
    QzKeepReferencedFiles(m_pCollection->GetData());
}
