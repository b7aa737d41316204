#include "qzkernel/QzCollectionData.h"

#include <cstring>

#include "qzkernel/QzInterlocked.h"
#include "qzkernel/QzReturnCode.h"

CQzCollectionData::CQzCollectionData() : m_nEntryCount(0), m_nRefs(1)
{
    std::strcpy(m_szFileDirectory, ".");
}

CQzCollectionData::~CQzCollectionData() = default;

CQzCollectionData* CQzCollectionData::AddRef()
{
    QzInterlockedIncrement(&m_nRefs);
    return this;
}

void CQzCollectionData::Release()
{
    if (QzInterlockedDecrement(&m_nRefs) < 1)
        delete this;
}

long CQzCollectionData::GetRefCount() const
{
    return QzInterlockedRead(&m_nRefs);
}

void CQzCollectionData::RemoveSlot(CQzSlot* pSlot)
{
    CQzString sName;
    long nIndex = 0;
    for (POSITION pos = GetStartPosition(); pos; ++nIndex) {
        CQzSlot* pEntry = nullptr;
        if (GetNextAssoc(&pos, &sName, &pEntry) != qzSuccess)
            return;
        if (pEntry == pSlot) {
            RemoveKey(sName, nIndex);
            return;
        }
    }
}

long CQzCollectionData::SetFileDirectory(const char* pszDir)
{
    if (!pszDir)
        return qzInvalidParameter;
    size_t n = std::strlen(pszDir);
    if (n >= sizeof(m_szFileDirectory))
        return qzInvalidParameter;
    std::memcpy(m_szFileDirectory, pszDir, n + 1);
    return qzSuccess;
}
