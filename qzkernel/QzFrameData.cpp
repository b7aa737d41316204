#include "qzkernel/QzFrameData.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "qzkernel/QzException.h"
#include "qzkernel/QzPool.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/QzSlot.h"
#include "qzkernel/platform/QzDebug.h"

namespace {

const size_t kMaxName = 1023;

// A small frame's entries, then their names' hashes (scanned by lookups without touching the
// entries), ahead of the first block.
const size_t kCompactBytes = QZ_FRAME_COMPACT_ENTRIES * (sizeof(SQzFrameAssoc*) + sizeof(uint32_t));

// Chains longer than this on average are worth an index.
const long kChainsIndexedFrom = 2;

// How many entries ahead of the one going into the index their cells are fetched.
const int kPrefetchAhead = 16;

}  // namespace

// What a decode that put the index off keeps until its end: the frame's blocks in the order
// they came, and the hashes of the entries' names in the order the entries were handed out.
struct SQzPutOff {
    SQzFrameBlock** m_ppBlocks;
    size_t m_nBlocks;
    size_t m_nRoom;
    uint32_t* m_pHashes;
    size_t m_nEntries;
    // The entries the decode said were coming: while it fills the frame, blocks hold them.
    long m_nExpected;
};

// The first nEntries entries of the blocks listed from the oldest, in the order they were
// handed out, with the hashes of their names; an entry is not read to find where it lies.
class CQzFrameData::CQzEntryWalk {
public:
    CQzEntryWalk(SQzFrameBlock* const* ppBlocks, const uint32_t* pHashes, size_t nEntries)
        : m_ppBlock(ppBlocks), m_pHashes(pHashes), m_nLeft(nEntries), m_nAt(0)
    {
    }

    SQzFrameAssoc* Next(uint32_t* pnHash)
    {
        if (m_nLeft == 0)
            return nullptr;
        while (m_nAt == (*m_ppBlock)->m_nEntries) {
            ++m_ppBlock;
            m_nAt = 0;
        }
        --m_nLeft;
        *pnHash = *m_pHashes++;
        return &(*m_ppBlock)->Entries()[m_nAt++];
    }

private:
    SQzFrameBlock* const* m_ppBlock;
    const uint32_t* m_pHashes;
    size_t m_nLeft;
    unsigned long m_nAt;
};

namespace {

}  // namespace

CQzFrameData::CQzFrameData(unsigned long nHashTableSize, unsigned long nBlockSize)
    : m_pHashTable(nullptr),
      m_pFreeList(nullptr),
      m_pBlocks(nullptr),
      m_nHashTableSize(nHashTableSize < QZ_FRAME_MIN_HASH_SIZE ? QZ_FRAME_DEFAULT_HASH_SIZE
                                                               : nHashTableSize),
      m_nBlockSize(nBlockSize < QZ_FRAME_DEFAULT_BLOCK_SIZE ? QZ_FRAME_DEFAULT_BLOCK_SIZE
                                                            : nBlockSize),
      m_nFreshEntries(0),
      m_nBucketInverse(0),
      m_nFirstEntries(0),
      m_pFirstArea(nullptr),
      m_nIndexFrom(0),
      m_pPutOff(nullptr)
{
    if (m_nBlockSize > QZ_FRAME_MAX_BLOCK_SIZE)
        m_nBlockSize = QZ_FRAME_MAX_BLOCK_SIZE;
    if (m_nHashTableSize > QZ_FRAME_MAX_HASH_SIZE)
        SetError(qzInvalidParameter);
    m_nBucketInverse = BucketInverse(m_nHashTableSize);
    m_nFirstEntries = m_nBlockSize;
    m_nIndexFrom = IndexThreshold();
}

// Nothing can reach the data any more: the entries are ended block by block, in the order
// they lie in memory, without unlinking each from its chain.
CQzFrameData::~CQzFrameData()
{
    m_Index.Clear();
    SQzFrameBlock* pNewest = m_pBlocks;
    while (SQzFrameBlock* pBlock = m_pBlocks) {
        unsigned long nUsed = pBlock == pNewest ? pBlock->m_nEntries - m_nFreshEntries : pBlock->m_nEntries;
        SQzFrameAssoc* pEntries = pBlock->Entries();
        for (unsigned long i = 0; i < nUsed; ++i) {
            if (pEntries[i].m_pSlot)
                EndEntry(&pEntries[i]);
        }
        // Freed while it is at hand, rather than in a second walk of cold blocks.
        m_pBlocks = pBlock->m_pNext;
        FreeBlock(pBlock);
    }
    FreeTable();
}

// The entry's storage goes with the table, and nothing reaches the frame: the slot's value
// is released where it lies and the storage is left as it is. A slot's destructor does no
// more than that release, and writing nothing keeps the walk over a large frame's entries
// from dirtying every line of them once more.
void CQzFrameData::EndEntry(SQzFrameAssoc* pAssoc)
{
    CQzSlot* pSlot = pAssoc->m_pSlot;
    CQzSlot::ReleasePayload(pSlot->m_nType, pSlot->m_Value);
    if (pAssoc->m_pszName != pAssoc->m_szShortName)
        std::free(pAssoc->m_pszName);
}

uint32_t CQzFrameData::HashName(const char* pszName, size_t* pnLength)
{
    uint32_t h = 0;
    size_t i = 0;
    for (; i < kMaxName && pszName[i]; ++i)
        h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(pszName[i])));
    if (pnLength)
        *pnLength = i;
    return h;
}

bool CQzFrameData::CopyName(SQzFrameAssoc* pAssoc, const char* pszName, size_t nLength)
{
    char* p = pAssoc->m_szShortName;
    if (nLength >= QZ_FRAME_SHORT_NAME) {
        p = static_cast<char*>(std::malloc(nLength + 1));
        if (!p)
            return false;
    }
    std::memcpy(p, pszName, nLength);
    p[nLength] = '\0';
    pAssoc->m_pszName = p;
    return true;
}

void CQzFrameData::FreeName(SQzFrameAssoc* pAssoc)
{
    if (pAssoc->m_pszName != pAssoc->m_szShortName)
        std::free(pAssoc->m_pszName);
    pAssoc->m_pszName = nullptr;
}

// Called on a full-hash match, that is nearly always on equal names: a plain loop over the
// few bytes of a name beats a library call.
bool CQzFrameData::SameName(const char* pszStored, const char* pszName)
{
    for (size_t i = 0; i < kMaxName; ++i) {
        if (pszStored[i] != pszName[i])
            return false;
        if (!pszStored[i])
            return true;
    }
    return true;
}

// The bucket count fits 32 bits (it is capped at construction). Where 128-bit products are
// at hand the remainder comes from a multiplication by the count's inverse (exact for every
// 32-bit hash and count), which costs a fraction of a division on every insert and lookup.
uint64_t CQzFrameData::BucketInverse(unsigned long nBuckets)
{
    return ~uint64_t(0) / static_cast<uint32_t>(nBuckets) + 1;
}

#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 QzUint128;
#endif

unsigned long CQzFrameData::BucketOfHash(uint32_t nHash) const
{
#if defined(__SIZEOF_INT128__)
    uint64_t nLow = m_nBucketInverse * nHash;
    return static_cast<unsigned long>((static_cast<QzUint128>(nLow) * m_nHashTableSize) >> 64);
#else
    return nHash % static_cast<uint32_t>(m_nHashTableSize);
#endif
}

long CQzFrameData::IndexThreshold() const
{
    return kChainsIndexedFrom * static_cast<long>(m_nHashTableSize);
}

SQzFrameAssoc* CQzFrameData::Find(const char* pszName, uint32_t nHash) const
{
    if (!m_pHashTable)
        return nullptr;
    if (IsCompact()) {
        const uint32_t* pHashes = CompactHashes();
        for (long i = 0; i < m_nEntryCount; ++i) {
            if (pHashes[i] == nHash && SameName(m_pHashTable[i]->m_pszName, pszName))
                return m_pHashTable[i];
        }
        return nullptr;
    }
    if (m_Index.IsBuilt())
        return m_Index.Find(nHash, pszName);
    for (SQzFrameAssoc* p = m_pHashTable[BucketOfHash(nHash)]; p; p = p->m_pNext) {
        if (p->m_nHash == nHash && SameName(p->m_pszName, pszName))
            return p;
    }
    return nullptr;
}

// An empty frame that will outgrow the array of a small frame gets its bucket array at
// once (the order is the same in both forms); a frame told that nothing more is coming and
// still empty gives it back.
//
// A decode of more entries than the chains serve well into an empty frame puts the index off
// until it is told that nothing more is coming: the entries then go into it in one pass, in
// the order they came, with the cells of those a few ahead fetched meanwhile, instead of one
// cache miss per entry as it comes.
void CQzFrameData::ExpectEntries(long nCount)
{
    SettleIndex();
    if (nCount <= 0) {
        if (m_nEntryCount == 0)
            FreeTable();
        return;
    }
    // An empty frame takes a first block of just the entries coming, up to a pooled block:
    // a decoded frame lies in few blocks, in the order of its stream.
    if (!m_pHashTable)
        m_nFirstEntries = DecodeBlockEntries(nCount);
    if (!m_pHashTable && nCount > QZ_FRAME_COMPACT_ENTRIES && AllocFirstArea() && !GrowToTable())
        FreeTable();
    if (!m_Index.IsBuilt())
        m_Index.Expect(static_cast<size_t>(m_nEntryCount) + static_cast<size_t>(nCount));
    if (m_nEntryCount == 0 && m_pHashTable && !IsCompact() && nCount > m_nIndexFrom && !m_Index.IsBuilt())
        PutIndexOff(nCount);
}

// The blocks are listed as they come (the first one is there), with room for those the
// expected entries fill and one more, and so are the hashes of the entries' names; a frame
// that needs more room, or an entry back from the free list, settles first (see SetAt).
void CQzFrameData::PutIndexOff(long nCount)
{
    if (!m_pBlocks || m_pBlocks->m_pNext || m_pFreeList)
        return;
    size_t nRoom = 2 + static_cast<size_t>(nCount) / DecodeBlockEntries(nCount) + 1;
    void* pArea = std::malloc(sizeof(SQzPutOff) + nRoom * sizeof(SQzFrameBlock*) +
                              static_cast<size_t>(nCount) * sizeof(uint32_t));
    if (!pArea)
        return;
    SQzFrameBlock** ppBlocks = reinterpret_cast<SQzFrameBlock**>(static_cast<SQzPutOff*>(pArea) + 1);
    m_pPutOff = new (pArea) SQzPutOff{ppBlocks, 1, nRoom, reinterpret_cast<uint32_t*>(ppBlocks + nRoom), 0, nCount};
    ppBlocks[0] = m_pBlocks;
}

bool CQzFrameData::PutOffMustEnd() const
{
    return m_pFreeList || m_pPutOff->m_nEntries == static_cast<size_t>(m_pPutOff->m_nExpected) ||
           (m_nFreshEntries == 0 && m_pPutOff->m_nBlocks == m_pPutOff->m_nRoom);
}

void CQzFrameData::EndPutOff()
{
    std::free(m_pPutOff);
    m_pPutOff = nullptr;
}

// Larger blocks would leave the pool for malloc, whose large blocks go back to the system
// and fault in again on every decode of a large frame.
unsigned long CQzFrameData::DecodeBlockEntries(long nComing) const
{
    const unsigned long nPooled = (QZ_POOL_MAX_BLOCK - kCompactBytes - sizeof(SQzFrameBlock)) / sizeof(SQzFrameAssoc);
    unsigned long nMost = nPooled > m_nBlockSize ? nPooled : m_nBlockSize;
    return static_cast<unsigned long>(nComing) < nMost ? static_cast<unsigned long>(nComing) : nMost;
}

unsigned long CQzFrameData::NewBlockEntries() const
{
    if (!IsIndexPutOff() || m_nEntryCount >= m_pPutOff->m_nExpected)
        return m_nBlockSize;
    unsigned long nEntries = DecodeBlockEntries(m_pPutOff->m_nExpected - m_nEntryCount);
    return nEntries > m_nBlockSize ? nEntries : m_nBlockSize;
}

void CQzFrameData::BuildPutOffIndex()
{
    CQzEntryWalk walk(m_pPutOff->m_ppBlocks, m_pPutOff->m_pHashes, m_pPutOff->m_nEntries);
    bool bIndexed = m_Index.Reserve();
    if (bIndexed) {
        CQzEntryWalk ahead = walk;
        uint32_t nHash = 0, nAheadHash = 0;
        for (int i = 0; i < kPrefetchAhead && ahead.Next(&nAheadHash); ++i)
            m_Index.Prefetch(nAheadHash);
        while (SQzFrameAssoc* pAssoc = walk.Next(&nHash)) {
            if (ahead.Next(&nAheadHash))
                m_Index.Prefetch(nAheadHash);
            bool bFailed = false;
            SQzFrameAssoc* pOlder = m_Index.InsertUnique(nHash, pAssoc, &bFailed);
            if (bFailed) {
                bIndexed = false;
                break;
            }
            if (pOlder)
                MergeInto(pOlder, pAssoc);
        }
    }
    if (!bIndexed) {
        m_Index.Clear();
        m_nIndexFrom = 2 * m_nEntryCount;
        SettleByChains(CQzEntryWalk(m_pPutOff->m_ppBlocks, m_pPutOff->m_pHashes, m_pPutOff->m_nEntries));
    }
    EndPutOff();
    if (m_nEntryCount <= m_nIndexFrom)
        m_Index.Clear();
}

// A chain holds its entries newest first: the older entries of a name follow it. An entry
// merged into an older one has left the chains (its slot is gone).
void CQzFrameData::SettleByChains(CQzEntryWalk walk)
{
    uint32_t nHash = 0;
    while (SQzFrameAssoc* pAssoc = walk.Next(&nHash)) {
        if (!pAssoc->m_pSlot)
            continue;
        for (SQzFrameAssoc* p = pAssoc->m_pNext; p; p = p->m_pNext) {
            if (p->m_nHash == nHash && SameName(p->m_pszName, pAssoc->m_pszName)) {
                MergeInto(p, pAssoc);
                break;
            }
        }
    }
}

void CQzFrameData::MergeInto(SQzFrameAssoc* pOlder, SQzFrameAssoc* pNewer)
{
    CQzSlot* pFrom = pNewer->m_pSlot;
    pOlder->m_pSlot->Store(pFrom->m_nType, pFrom->m_Value);
    pFrom->m_nType = qzSlotUndefined;
    pFrom->m_Value = CQzSlot::UQzSlotValue();
    Unlink(pNewer);
}

// An index that cannot grow drops itself: the chains serve until the count doubles.
void CQzFrameData::IndexNew(SQzFrameAssoc* pAssoc)
{
    if (m_Index.IsBuilt()) {
        if (!m_Index.Insert(pAssoc))
            m_nIndexFrom = 2 * m_nEntryCount;
        return;
    }
    if (m_nEntryCount <= m_nIndexFrom)
        return;
    for (SQzFrameAssoc* p = FirstFrom(0); p; p = Successor(p)) {
        if (!m_Index.Insert(p)) {
            m_nIndexFrom = 2 * m_nEntryCount;
            return;
        }
    }
}

size_t CQzFrameData::BucketWords() const
{
    return (m_nHashTableSize + 63) / 64;
}

uint64_t* CQzFrameData::BucketBits() const
{
    return reinterpret_cast<uint64_t*>(m_pHashTable + m_nHashTableSize);
}

SQzFrameBlock* CQzFrameData::FirstBlock() const
{
    return reinterpret_cast<SQzFrameBlock*>(static_cast<char*>(m_pFirstArea) +
                                            kCompactBytes);
}

size_t CQzFrameData::TableBytes() const
{
    return m_nHashTableSize * sizeof(SQzFrameAssoc*) + BucketWords() * sizeof(uint64_t);
}

size_t CQzFrameData::FirstAreaBytes() const
{
    return kCompactBytes + BlockBytes(m_nFirstEntries);
}

size_t CQzFrameData::BlockBytes(unsigned long nEntries)
{
    return sizeof(SQzFrameBlock) + nEntries * sizeof(SQzFrameAssoc);
}

bool CQzFrameData::AllocFirstArea()
{
    m_pFirstArea = QzPoolAlloc(FirstAreaBytes());
    if (!m_pFirstArea)
        return false;
    m_pHashTable = static_cast<SQzFrameAssoc**>(m_pFirstArea);
    PushBlock(FirstBlock(), m_nFirstEntries);
    return true;
}

// Linking the entries from the last to the first at the heads of their chains leaves every
// chain in the order the array had.
bool CQzFrameData::GrowToTable()
{
    void* pTable = QzPoolAlloc(TableBytes());
    if (!pTable)
        return false;
    std::memset(pTable, 0, TableBytes());
    SQzFrameAssoc** ppEntries = m_pHashTable;
    m_pHashTable = static_cast<SQzFrameAssoc**>(pTable);
    for (long i = m_nEntryCount; i-- > 0;)
        LinkFirst(ppEntries[i]);
    return true;
}

uint32_t* CQzFrameData::CompactHashes() const
{
    return reinterpret_cast<uint32_t*>(static_cast<char*>(m_pFirstArea) +
                                       QZ_FRAME_COMPACT_ENTRIES * sizeof(SQzFrameAssoc*));
}

long CQzFrameData::CompactPlace(const SQzFrameAssoc* pAssoc) const
{
    long i = 0;
    while (i < m_nEntryCount && m_pHashTable[i] != pAssoc)
        ++i;
    return i;
}

// Before the entries of its bucket and of every later bucket: newest first in a bucket. The
// entry is already counted. The entries' links also run in the array's order, so that a walk
// steps from entry to entry as it does along the chains.
void CQzFrameData::InsertCompact(SQzFrameAssoc* pAssoc)
{
    long nLast = m_nEntryCount - 1;
    long i = 0;
    while (i < nLast && m_pHashTable[i]->m_nBucket < pAssoc->m_nBucket)
        ++i;
    size_t nMoved = static_cast<size_t>(nLast - i);
    std::memmove(m_pHashTable + i + 1, m_pHashTable + i, nMoved * sizeof(SQzFrameAssoc*));
    uint32_t* pHashes = CompactHashes();
    std::memmove(pHashes + i + 1, pHashes + i, nMoved * sizeof(uint32_t));
    m_pHashTable[i] = pAssoc;
    pHashes[i] = pAssoc->m_nHash;
    pAssoc->m_pNext = i < nLast ? m_pHashTable[i + 1] : nullptr;
    if (i > 0)
        m_pHashTable[i - 1]->m_pNext = pAssoc;
}

// Links a new block; its entries are handed out in order, once the free list is empty. That
// is the order of a free list onto which the block's entries were pushed from the last to the
// first, without writing every entry of the block up front.
void CQzFrameData::PushBlock(SQzFrameBlock* pBlock, unsigned long nEntries)
{
    new (pBlock) SQzFrameBlock{m_pBlocks, static_cast<uint32_t>(nEntries)};
    m_pBlocks = pBlock;
    if (IsIndexPutOff() && m_pPutOff->m_nBlocks < m_pPutOff->m_nRoom)
        m_pPutOff->m_ppBlocks[m_pPutOff->m_nBlocks++] = pBlock;
    m_nFreshEntries = nEntries;
}

SQzFrameAssoc* CQzFrameData::NewAssoc()
{
    SQzFrameAssoc* pAssoc = m_pFreeList;
    if (pAssoc) {
        m_pFreeList = pAssoc->m_pNext;
    } else {
        if (m_nFreshEntries == 0) {
            unsigned long nEntries = NewBlockEntries();
            void* pArea = QzPoolAlloc(BlockBytes(nEntries));
            if (!pArea)
                return nullptr;
            PushBlock(static_cast<SQzFrameBlock*>(pArea), nEntries);
        }
        pAssoc = &m_pBlocks->Entries()[m_pBlocks->m_nEntries - m_nFreshEntries--];
        if (IsIndexPutOff())
            ++m_pPutOff->m_nEntries;
        pAssoc->m_nBucket = 0;
        pAssoc->m_pszName = nullptr;
        pAssoc->m_pSlot = nullptr;
    }
    pAssoc->m_pNext = nullptr;
    ++m_nEntryCount;
    return pAssoc;
}

// The structure is consistent again before the slot's value goes: releasing it may run any
// release code, which must find this frame whole. The value is held outside the entry, whose
// storage may be freed with the table.
void CQzFrameData::FreeAssoc(SQzFrameAssoc* pAssoc)
{
    CQzSlot held;
    CQzSlot::EndInPlace(pAssoc->m_pSlot, held);
    FreeName(pAssoc);
    pAssoc->m_pSlot = nullptr;
    pAssoc->m_pNext = m_pFreeList;
    m_pFreeList = pAssoc;
    if (--m_nEntryCount == 0)
        FreeTable();
}

// The first block lies in the first area, which goes with the table.
void CQzFrameData::FreeBlock(SQzFrameBlock* pBlock)
{
    if (!m_pFirstArea || pBlock != FirstBlock())
        QzPoolFree(pBlock, BlockBytes(pBlock->m_nEntries));
}

void CQzFrameData::FreeTable()
{
    while (SQzFrameBlock* pBlock = m_pBlocks) {
        m_pBlocks = pBlock->m_pNext;
        FreeBlock(pBlock);
    }
    if (!IsCompact())
        QzPoolFree(m_pHashTable, TableBytes());
    QzPoolFree(m_pFirstArea, FirstAreaBytes());
    m_pFirstArea = nullptr;
    m_nFirstEntries = m_nBlockSize;
    m_pHashTable = nullptr;
    m_pFreeList = nullptr;
    m_nFreshEntries = 0;
    m_Index.Clear();
    m_nIndexFrom = IndexThreshold();
    EndPutOff();
}

void CQzFrameData::LinkFirst(SQzFrameAssoc* pAssoc)
{
    unsigned long nBucket = pAssoc->m_nBucket;
    SQzFrameAssoc* pHead = m_pHashTable[nBucket];
    pAssoc->m_pPrev = nullptr;
    pAssoc->m_pNext = pHead;
    if (pHead)
        pHead->m_pPrev = pAssoc;
    m_pHashTable[nBucket] = pAssoc;
    BucketBits()[nBucket / 64] |= uint64_t(1) << (nBucket % 64);
}

long CQzFrameData::InsertNew(const char* pszName, size_t nLength, uint32_t nHash, CQzSlot** ppSlot)
{
    if (!m_pHashTable && !AllocFirstArea())
        return qzOutOfMemory;
    if (IsCompact() && m_nEntryCount >= QZ_FRAME_COMPACT_ENTRIES && !GrowToTable())
        return qzOutOfMemory;
    SQzFrameAssoc* pAssoc = NewAssoc();
    if (pAssoc && !CopyName(pAssoc, pszName, nLength)) {
        // The entries put off so far go into the index before this one joins the free list.
        if (IsIndexPutOff()) {
            --m_pPutOff->m_nEntries;
            SettleIndex();
        }
        pAssoc->m_pNext = m_pFreeList;
        m_pFreeList = pAssoc;
        --m_nEntryCount;
        pAssoc = nullptr;
    }
    if (!pAssoc) {
        if (m_nEntryCount == 0)
            FreeTable();
        return qzOutOfMemory;
    }
    CQzSlot* pSlot = new (pAssoc->m_SlotArea) CQzSlot(this);
    pAssoc->m_nBucket = static_cast<uint32_t>(BucketOfHash(nHash));
    pAssoc->m_nHash = nHash;
    pAssoc->m_pSlot = pSlot;
    if (IsCompact()) {
        InsertCompact(pAssoc);
    } else {
        LinkFirst(pAssoc);
        if (IsIndexPutOff())
            m_pPutOff->m_pHashes[m_pPutOff->m_nEntries - 1] = nHash;
        else
            IndexNew(pAssoc);
    }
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
    size_t nLength = 0;
    uint32_t nHash = HashName(pszName, &nLength);
    // A decode filling the frame asks for new entries only; any other caller sees it whole.
    if (IsIndexPutOff() && (*ppSlot || PutOffMustEnd()))
        SettleIndex();
    SQzFrameAssoc* pAssoc = IsIndexPutOff() ? nullptr : Find(pszName, nHash);
    if (!pAssoc)
        return InsertNew(pszName, nLength, nHash, ppSlot);
    if (*ppSlot)
        *pAssoc->m_pSlot = **ppSlot;
    else
        *ppSlot = pAssoc->m_pSlot;
    return qzSuccess;
}

void CQzFrameData::Unlink(SQzFrameAssoc* pAssoc)
{
    if (IsCompact()) {
        long i = CompactPlace(pAssoc);
        if (i > 0)
            m_pHashTable[i - 1]->m_pNext = pAssoc->m_pNext;
        size_t nMoved = static_cast<size_t>(m_nEntryCount - 1 - i);
        std::memmove(m_pHashTable + i, m_pHashTable + i + 1, nMoved * sizeof(SQzFrameAssoc*));
        uint32_t* pHashes = CompactHashes();
        std::memmove(pHashes + i, pHashes + i + 1, nMoved * sizeof(uint32_t));
        FreeAssoc(pAssoc);
        return;
    }
    unsigned long nBucket = pAssoc->m_nBucket;
    m_Index.Remove(pAssoc);
    if (pAssoc->m_pPrev)
        pAssoc->m_pPrev->m_pNext = pAssoc->m_pNext;
    else
        m_pHashTable[nBucket] = pAssoc->m_pNext;
    if (pAssoc->m_pNext)
        pAssoc->m_pNext->m_pPrev = pAssoc->m_pPrev;
    if (!m_pHashTable[nBucket])
        BucketBits()[nBucket / 64] &= ~(uint64_t(1) << (nBucket % 64));
    FreeAssoc(pAssoc);
}

long CQzFrameData::RemoveKey(const char* pszName, long)
{
    if (!pszName)
        return qzPathError;
    SettleIndex();
    SQzFrameAssoc* pAssoc = Find(pszName, HashName(pszName));
    if (!pAssoc)
        return qzPathError;
    Unlink(pAssoc);
    return qzSuccess;
}

long CQzFrameData::Lookup(const char* pszName, long, CQzSlot** ppSlot)
{
    if (!pszName)
        return qzPathError;
    SettleIndex();
    SQzFrameAssoc* pAssoc = Find(pszName, HashName(pszName));
    if (!pAssoc)
        return qzPathError;
    if (ppSlot)
        *ppSlot = pAssoc->m_pSlot;
    return qzSuccess;
}

// Entries go in enumeration order, each time the head of the first non-empty chain. The
// last one frees the table, which ends the loop. The index goes first: the chains alone keep
// the frame whole for any release code that looks into it meanwhile.
void CQzFrameData::RemoveAll()
{
    SettleIndex();
    m_Index.Clear();
    while (SQzFrameAssoc* pAssoc = FirstFrom(0))
        Unlink(pAssoc);
    FreeTable();
    m_nEntryCount = 0;
}

SQzFrameAssoc* CQzFrameData::FirstFrom(unsigned long nBucket) const
{
    if (!m_pHashTable || nBucket >= m_nHashTableSize)
        return nullptr;
    if (IsCompact()) {
        for (long i = 0; i < m_nEntryCount; ++i) {
            if (m_pHashTable[i]->m_nBucket >= nBucket)
                return m_pHashTable[i];
        }
        return nullptr;
    }
    const uint64_t* pBits = BucketBits();
    size_t nWord = nBucket / 64;
    uint64_t bits = pBits[nWord] & (~uint64_t(0) << (nBucket % 64));
    while (!bits) {
        if (++nWord >= BucketWords())
            return nullptr;
        bits = pBits[nWord];
    }
    return m_pHashTable[nWord * 64 + static_cast<size_t>(__builtin_ctzll(bits))];
}

// The next entry of the chain (of the array, in a small frame), or the first of the next
// non-empty bucket.
SQzFrameAssoc* CQzFrameData::Successor(const SQzFrameAssoc* pAssoc) const
{
    return pAssoc->m_pNext ? pAssoc->m_pNext : FirstFrom(pAssoc->m_nBucket + 1);
}

POSITION CQzFrameData::GetStartPosition()
{
    SettleIndex();
    return reinterpret_cast<POSITION>(FirstFrom(0));
}

long CQzFrameData::GetNextEntry(POSITION* pPos, const char** ppszName, CQzSlot** ppSlot)
{
    if (!pPos || !*pPos || !m_pHashTable) {
        QZ_ASSERT_TEXT("GetNextAssoc without a position");
        return qzGenericError;
    }
    SQzFrameAssoc* pAssoc = reinterpret_cast<SQzFrameAssoc*>(*pPos);
    *pPos = reinterpret_cast<POSITION>(Successor(pAssoc));
    if (ppszName)
        *ppszName = pAssoc->m_pszName;
    if (ppSlot)
        *ppSlot = pAssoc->m_pSlot;
    return qzSuccess;
}

long CQzFrameData::GetNextAssoc(POSITION* pPos, CQzString* psName, CQzSlot** ppSlot)
{
    const char* pszName = nullptr;
    long nResult = GetNextEntry(pPos, &pszName, ppSlot);
    if (nResult == qzSuccess && psName)
        *psName = pszName;
    return nResult;
}
