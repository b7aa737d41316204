#include "qzkernel/QzFrameData.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "qzkernel/QzException.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/QzSlot.h"
#include "qzkernel/platform/QzDebug.h"

namespace {

const size_t kMaxName = 1023;

}  // namespace

CQzFrameData::CQzFrameData(unsigned long nHashTableSize, unsigned long nBlockSize)
    : m_pHashTable(nullptr),
      m_pFreeList(nullptr),
      m_pBlocks(nullptr),
      m_nHashTableSize(nHashTableSize < QZ_FRAME_MIN_HASH_SIZE ? QZ_FRAME_DEFAULT_HASH_SIZE
                                                               : nHashTableSize),
      m_nBlockSize(nBlockSize < QZ_FRAME_DEFAULT_BLOCK_SIZE ? QZ_FRAME_DEFAULT_BLOCK_SIZE
                                                            : nBlockSize)
{
    if (m_nBlockSize > QZ_FRAME_MAX_BLOCK_SIZE)
        m_nBlockSize = QZ_FRAME_MAX_BLOCK_SIZE;
    if (m_nHashTableSize > QZ_FRAME_MAX_HASH_SIZE)
        SetError(qzInvalidParameter);
}

CQzFrameData::~CQzFrameData()
{
    RemoveAll();
}

uint32_t CQzFrameData::HashName(const char* pszName)
{
    uint32_t h = 0;
    for (size_t i = 0; i < kMaxName && pszName[i]; ++i)
        h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(pszName[i])));
    return h;
}

char* CQzFrameData::CopyName(const char* pszName)
{
    size_t n = strnlen(pszName, kMaxName);
    char* p = static_cast<char*>(std::malloc(n + 1));
    if (!p)
        return nullptr;
    std::memcpy(p, pszName, n);
    p[n] = '\0';
    return p;
}

bool CQzFrameData::SameName(const char* pszStored, const char* pszName)
{
    return std::strncmp(pszStored, pszName, kMaxName) == 0;
}

unsigned long CQzFrameData::BucketOf(const char* pszName) const
{
    return HashName(pszName) % m_nHashTableSize;
}

SQzFrameAssoc* CQzFrameData::Find(const char* pszName, unsigned long nBucket) const
{
    if (!m_pHashTable)
        return nullptr;
    for (SQzFrameAssoc* p = m_pHashTable[nBucket]; p; p = p->m_pNext) {
        if (SameName(p->m_pszName, pszName))
            return p;
    }
    return nullptr;
}

SQzFrameAssoc* CQzFrameData::NewAssoc()
{
    if (!m_pFreeList) {
        void* pArea = std::malloc(sizeof(SQzFrameBlock) + m_nBlockSize * sizeof(SQzFrameAssoc));
        if (!pArea)
            return nullptr;
        SQzFrameBlock* pBlock = new (pArea) SQzFrameBlock{m_pBlocks};
        m_pBlocks = pBlock;
        // Pushed from the last to the first, so that the block's first entry is taken first.
        SQzFrameAssoc* pEntries = pBlock->Entries();
        for (unsigned long i = m_nBlockSize; i-- > 0;)
            m_pFreeList = new (&pEntries[i]) SQzFrameAssoc{0, nullptr, nullptr, m_pFreeList};
    }
    SQzFrameAssoc* pAssoc = m_pFreeList;
    m_pFreeList = pAssoc->m_pNext;
    pAssoc->m_pNext = nullptr;
    ++m_nEntryCount;
    return pAssoc;
}

// The structure is consistent again before the slot goes: releasing its value may run any
// release code, which must find this frame whole.
void CQzFrameData::FreeAssoc(SQzFrameAssoc* pAssoc)
{
    CQzSlot* pSlot = pAssoc->m_pSlot;
    std::free(pAssoc->m_pszName);
    pAssoc->m_pszName = nullptr;
    pAssoc->m_pSlot = nullptr;
    pAssoc->m_pNext = m_pFreeList;
    m_pFreeList = pAssoc;
    if (--m_nEntryCount == 0)
        FreeTable();
    delete pSlot;
}

void CQzFrameData::FreeTable()
{
    std::free(m_pHashTable);
    m_pHashTable = nullptr;
    m_pFreeList = nullptr;
    while (m_pBlocks) {
        SQzFrameBlock* pNext = m_pBlocks->m_pNext;
        std::free(m_pBlocks);
        m_pBlocks = pNext;
    }
}

long CQzFrameData::InsertNew(const char* pszName, unsigned long nBucket, CQzSlot** ppSlot)
{
    if (!m_pHashTable) {
        m_pHashTable = static_cast<SQzFrameAssoc**>(std::calloc(m_nHashTableSize, sizeof(SQzFrameAssoc*)));
        if (!m_pHashTable)
            return qzOutOfMemory;
    }
    char* pszCopy = CopyName(pszName);
    CQzSlot* pSlot = pszCopy ? new (std::nothrow) CQzSlot(this) : nullptr;
    SQzFrameAssoc* pAssoc = pSlot ? NewAssoc() : nullptr;
    if (!pAssoc) {
        delete pSlot;
        std::free(pszCopy);
        if (m_nEntryCount == 0)
            FreeTable();
        return qzOutOfMemory;
    }
    pAssoc->m_nBucket = nBucket;
    pAssoc->m_pszName = pszCopy;
    pAssoc->m_pSlot = pSlot;
    pAssoc->m_pNext = m_pHashTable[nBucket];
    m_pHashTable[nBucket] = pAssoc;
    if (!*ppSlot) {
        *ppSlot = pSlot;
        return qzSuccess;
    }
    // An assignment that fails takes the new entry away again.
    try {
        *pSlot = **ppSlot;
    } catch (CQzException*) {
        RemoveKey(pszName, 0);
        throw;
    }
    return qzSuccess;
}

long CQzFrameData::SetAt(const char* pszName, long, CQzSlot** ppSlot)
{
    if (!pszName)
        return qzPathError;
    CQzSlot* pNone = nullptr;
    if (!ppSlot)
        ppSlot = &pNone;
    unsigned long nBucket = BucketOf(pszName);
    SQzFrameAssoc* pAssoc = Find(pszName, nBucket);
    if (!pAssoc)
        return InsertNew(pszName, nBucket, ppSlot);
    if (*ppSlot)
        *pAssoc->m_pSlot = **ppSlot;
    else
        *ppSlot = pAssoc->m_pSlot;
    return qzSuccess;
}

long CQzFrameData::RemoveKey(const char* pszName, long)
{
    if (!pszName || !m_pHashTable)
        return qzPathError;
    unsigned long nBucket = BucketOf(pszName);
    for (SQzFrameAssoc** ppLink = &m_pHashTable[nBucket]; *ppLink; ppLink = &(*ppLink)->m_pNext) {
        SQzFrameAssoc* pAssoc = *ppLink;
        if (SameName(pAssoc->m_pszName, pszName)) {
            *ppLink = pAssoc->m_pNext;
            FreeAssoc(pAssoc);
            return qzSuccess;
        }
    }
    return qzPathError;
}

long CQzFrameData::Lookup(const char* pszName, long, CQzSlot** ppSlot)
{
    if (!pszName)
        return qzPathError;
    SQzFrameAssoc* pAssoc = Find(pszName, BucketOf(pszName));
    if (!pAssoc)
        return qzPathError;
    if (ppSlot)
        *ppSlot = pAssoc->m_pSlot;
    return qzSuccess;
}

// Entries go in enumeration order, bucket by bucket, each chain from its head. The last one
// frees the table, which ends the loop.
void CQzFrameData::RemoveAll()
{
    for (unsigned long nBucket = 0; m_pHashTable && nBucket < m_nHashTableSize; ++nBucket) {
        while (m_pHashTable && m_pHashTable[nBucket]) {
            SQzFrameAssoc* pAssoc = m_pHashTable[nBucket];
            m_pHashTable[nBucket] = pAssoc->m_pNext;
            FreeAssoc(pAssoc);
        }
    }
    FreeTable();
    m_nEntryCount = 0;
}

SQzFrameAssoc* CQzFrameData::FirstFrom(unsigned long nBucket) const
{
    if (!m_pHashTable)
        return nullptr;
    for (; nBucket < m_nHashTableSize; ++nBucket) {
        if (m_pHashTable[nBucket])
            return m_pHashTable[nBucket];
    }
    return nullptr;
}

// The next entry of the chain, or the first of the next non-empty bucket.
SQzFrameAssoc* CQzFrameData::Successor(const SQzFrameAssoc* pAssoc) const
{
    return pAssoc->m_pNext ? pAssoc->m_pNext : FirstFrom(pAssoc->m_nBucket + 1);
}

POSITION CQzFrameData::GetStartPosition()
{
    return reinterpret_cast<POSITION>(FirstFrom(0));
}

long CQzFrameData::GetNextAssoc(POSITION* pPos, CQzString* psName, CQzSlot** ppSlot)
{
    if (!pPos || !*pPos || !m_pHashTable) {
        QZ_ASSERT_TEXT("GetNextAssoc without a position");
        return qzGenericError;
    }
    SQzFrameAssoc* pAssoc = reinterpret_cast<SQzFrameAssoc*>(*pPos);
    *pPos = reinterpret_cast<POSITION>(Successor(pAssoc));
    if (psName)
        *psName = pAssoc->m_pszName;
    if (ppSlot)
        *ppSlot = pAssoc->m_pSlot;
    return qzSuccess;
}
