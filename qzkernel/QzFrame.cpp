/*
 * Binds the generic collection handle to hash table data: it creates that data, accepts only the
 * frame kind and refuses names that read as an index. Walks start at a position from the data and
 * advance through it until it becomes null. Handles attached to the same data see each other's
 * changes.
 */
#include "qzkernel/QzFrame.h"

#include <new>

#include "qzkernel/QzArray.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzReturnCode.h"

CQzFrame::CQzFrame() : CQzFrame(QZ_FRAME_DEFAULT_HASH_SIZE, QZ_FRAME_DEFAULT_BLOCK_SIZE) {}

CQzFrame::CQzFrame(unsigned long nHashTableSize, unsigned long nBlockSize)
    : m_nHashTableSize(nHashTableSize), m_nBlockSize(nBlockSize)
{
    SetError(InitData());
}

// The sizes start at the defaults whatever src has: a copy of a 1000-bucket frame reports 113,
// while the shared table keeps its 1000.
CQzFrame::CQzFrame(const CQzCollection& src)
    : CQzCollection(src),
      m_nHashTableSize(QZ_FRAME_DEFAULT_HASH_SIZE),
      m_nBlockSize(QZ_FRAME_DEFAULT_BLOCK_SIZE)
{
    RefuseOtherKind();
}

CQzFrame::CQzFrame(const CQzFrame& src) : CQzFrame(static_cast<const CQzCollection&>(src)) {}

CQzFrame::CQzFrame(CQzCollectionData* pData)
    : CQzCollection(pData),
      m_nHashTableSize(QZ_FRAME_DEFAULT_HASH_SIZE),
      m_nBlockSize(QZ_FRAME_DEFAULT_BLOCK_SIZE)
{
    RefuseOtherKind();
}

CQzFrame::~CQzFrame() = default;

CQzFrame& CQzFrame::operator=(const CQzFrame& src)
{
    if (this == &src)
        return *this;
    Attach(src.m_pData);
    m_nHashTableSize = src.m_nHashTableSize;
    m_nBlockSize = src.m_nBlockSize;
    return *this;
}

CQzFrame& CQzFrame::operator=(const CQzCollection& src)
{
    CQzCollection::operator=(src);
    return *this;
}

CQzCollectionData* CQzFrame::CreateData()
{
    return new (std::nothrow) CQzFrameData(m_nHashTableSize, m_nBlockSize);
}

long CQzFrame::CheckKind(BYTE nKind) const
{
    return nKind == qzKindFrame ? qzSuccess : qzTypeMismatch;
}

BOOL CQzFrame::CheckName(const char* pszName, long*) const
{
    return IsValidName(pszName);
}

BOOL CQzFrame::IsValidName(const char* pszName)
{
    return !QzIsIndex(pszName, nullptr);
}

// Entries come by ascending bucket, newest first within one, not in insertion order: with 113
// buckets "r" (hash 114, bucket 1) precedes "a" (bucket 97).
POSITION CQzFrame::GetStartPosition() const
{
    return m_pData ? m_pData->GetStartPosition() : nullptr;
}

long CQzFrame::GetNextAssoc(POSITION& pos, CQzString& sName, CQzSlot*& pSlot) const
{
    return m_pData ? m_pData->GetNextAssoc(&pos, &sName, &pSlot) : qzGenericError;
}

long CQzFrame::ForEach(QzFrameVisitor pfn, void* pUser)
{
    if (!pfn)
        return qzInvalidParameter;
    if (!m_pData)
        return qzGenericError;
    CQzString sName;
    // The position already stands on the following entry when pfn runs, so pfn may remove the
    // entry it is given, but removing the following one would leave pos on a freed entry.
    for (POSITION pos = m_pData->GetStartPosition(); pos;) {
        CQzSlot* pSlot = nullptr;
        if (m_pData->GetNextAssoc(&pos, &sName, &pSlot) != qzSuccess)
            break;
        if (pfn(pSlot, sName, pUser) == qzBreakOperation)
            break;
    }
    return qzSuccess;
}

long CQzFrame::GetNames(CQzArray& names)
{
    if (!m_pData)
        return qzGenericError;
    long nCode = names.SetSize(0);
    if (nCode != qzSuccess)
        return nCode;
    CQzString sName;
    for (POSITION pos = m_pData->GetStartPosition(); pos;) {
        if (m_pData->GetNextAssoc(&pos, &sName, nullptr) != qzSuccess)
            break;
        nCode = names.Add(sName);
        // On failure names keeps the entries added so far.
        if (nCode != qzSuccess)
            return nCode;
    }
    return qzSuccess;
}
