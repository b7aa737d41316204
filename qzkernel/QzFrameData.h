// The shared data of a frame: a chained hash table from names to slots. Entries are carved
// out of blocks of fixed size and recycled through a free list; the bucket array is
// allocated at the first insertion and freed whenever the frame becomes empty. The
// enumeration order (ascending buckets, newest first within a bucket) is the order the
// serialized form carries. A small frame keeps no buckets: its entries sit in a short array in
// that same order, and the bucket array is built only when the frame outgrows it. The
// bucket count is fixed for life, so a frame holding many more entries than buckets also
// keeps an index by the names' full hash, which finds an entry without walking its chain;
// chains are doubly linked, so an entry leaves its chain in one step.
#pragma once

#include <cstdint>

#include "qzkernel/QzCollectionData.h"
#include "qzkernel/QzFrameIndex.h"
#include "qzkernel/QzSlot.h"

// Names shorter than this are kept inside their entry rather than in a heap copy.
const size_t QZ_FRAME_SHORT_NAME = 24;

// One entry: its bucket and the full hash of its name, its owned name copy, its owned slot,
// and the next entry of its bucket chain (or of the free list while the entry is free) and
// the previous one (null for the head of the chain). The slot, and a short name,
// live in the entry's own storage: m_pSlot and m_pszName point there while the entry is in
// use, so a slot stays where it is for as long as its entry holds it.
struct SQzFrameAssoc {
    uint32_t m_nBucket;
    uint32_t m_nHash;
    char* m_pszName;
    CQzSlot* m_pSlot;
    SQzFrameAssoc* m_pNext;
    SQzFrameAssoc* m_pPrev;
    alignas(CQzSlot) unsigned char m_SlotArea[sizeof(CQzSlot)];
    char m_szShortName[QZ_FRAME_SHORT_NAME];
};

// An allocation block: the link to the previously allocated block and the number of entries
// it holds, followed by the entries. The first block of a frame shares one allocation with
// the array of a small frame's entries; it holds fewer entries than the block size when the
// frame was told that only those are coming (a decoder knows the count).
struct SQzFrameBlock {
    SQzFrameBlock* m_pNext;
    uint32_t m_nEntries;
    SQzFrameAssoc* Entries() { return reinterpret_cast<SQzFrameAssoc*>(this + 1); }
};

const unsigned long QZ_FRAME_DEFAULT_HASH_SIZE = 113;
const unsigned long QZ_FRAME_MIN_HASH_SIZE = 23;
// Above this bucket count the data refuses to be built (qzInvalidParameter).
const unsigned long QZ_FRAME_MAX_HASH_SIZE = 1UL << 24;
const unsigned long QZ_FRAME_DEFAULT_BLOCK_SIZE = 10;
// Larger blocks are cut to this size: the block size only groups allocations.
const unsigned long QZ_FRAME_MAX_BLOCK_SIZE = 1UL << 16;
// Up to this many entries a frame keeps them in enumeration order in an array, without buckets
// (measured: beyond about 8 the scans cost more than the bucket array they save).
const long QZ_FRAME_COMPACT_ENTRIES = 8;

struct SQzPutOff;

class CQzFrameData : public CQzCollectionData {
public:
    // A bucket count below 23 becomes 113; a block size below 10 becomes 10.
    explicit CQzFrameData(unsigned long nHashTableSize = QZ_FRAME_DEFAULT_HASH_SIZE,
                          unsigned long nBlockSize = QZ_FRAME_DEFAULT_BLOCK_SIZE);
    virtual ~CQzFrameData();

    long SetAt(const char* pszName, long nIndex, CQzSlot** ppSlot) override;
    long RemoveKey(const char* pszName, long nIndex) override;
    long Lookup(const char* pszName, long nIndex, CQzSlot** ppSlot) override;
    void RemoveAll() override;
    POSITION GetStartPosition() override;
    long GetNextAssoc(POSITION* pPos, CQzString* psName, CQzSlot** ppSlot) override;
    long GetNextEntry(POSITION* pPos, const char** ppszName, CQzSlot** ppSlot) override;
    BYTE GetKind() const override { return qzKindFrame; }
    void ExpectEntries(long nCount) override;

    // h = h * 33 + c over the bytes of the name (at most its first 1023) taken as signed, in
    // 32-bit arithmetic; *pnLength, when given, receives the number of bytes hashed.
    static uint32_t HashName(const char* pszName, size_t* pnLength = nullptr);

    // Names are equal when their first 1023 characters are.
    static bool SameName(const char* pszStored, const char* pszName);

    unsigned long GetHashTableSize() const { return m_nHashTableSize; }
    // The entry after pAssoc in enumeration order, or null: what GetNextAssoc moves to, for
    // walks that know they hold a frame.
    SQzFrameAssoc* Successor(const SQzFrameAssoc* pAssoc) const;

    // TRUE while the index by full hash serves the lookups.
    BOOL IsIndexed() const { return m_Index.IsBuilt(); }
    unsigned long GetBlockSize() const { return m_nBlockSize; }

    // The bucket heads, or while the frame is small its entries in enumeration order; null
    // while the frame is empty.
    SQzFrameAssoc** m_pHashTable;
    SQzFrameAssoc* m_pFreeList;
    SQzFrameBlock* m_pBlocks;
    unsigned long m_nHashTableSize;
    unsigned long m_nBlockSize;

private:
    // Names are keys of at most 1023 characters: a longer name is cut, and stands for the
    // entry of its first 1023 characters everywhere. nLength is the length kept.
    static bool CopyName(SQzFrameAssoc* pAssoc, const char* pszName, size_t nLength);
    static void FreeName(SQzFrameAssoc* pAssoc);
    static uint64_t BucketInverse(unsigned long nBuckets);
    unsigned long BucketOfHash(uint32_t nHash) const;
    SQzFrameAssoc* Find(const char* pszName, uint32_t nHash) const;
    // Adds a new entry to the index, building the index once the chains grow long; a frame
    // that cannot get the memory for it goes on with the chains and tries again at twice the
    // count.
    void IndexNew(SQzFrameAssoc* pAssoc);
    long IndexThreshold() const;
    // The array of a small frame's entries and the first block, in one allocation.
    bool AllocFirstArea();
    // Replaces the array of entries by the bucket array and a bit per bucket telling which
    // chains hold entries (so that walks skip empty buckets without reading them).
    bool GrowToTable();
    bool IsCompact() const { return m_pHashTable == m_pFirstArea; }
    // The place of pAssoc in the array of a small frame's entries.
    long CompactPlace(const SQzFrameAssoc* pAssoc) const;
    // The full hashes of a small frame's entries, in the order of the array.
    uint32_t* CompactHashes() const;
    void InsertCompact(SQzFrameAssoc* pAssoc);
    // The bytes of the bucket array with its bits, of the first area and of one block.
    size_t TableBytes() const;
    size_t FirstAreaBytes() const;
    static size_t BlockBytes(unsigned long nEntries);
    uint64_t* BucketBits() const;
    size_t BucketWords() const;
    SQzFrameBlock* FirstBlock() const;
    void PushBlock(SQzFrameBlock* pBlock, unsigned long nEntries);
    SQzFrameAssoc* NewAssoc();
    // Entries of the next block: the block size, or while a decode fills the frame as many
    // as are still coming (up to the largest block).
    unsigned long NewBlockEntries() const;
    // Entries of a decoded frame's block: those coming, up to what a pooled block holds.
    unsigned long DecodeBlockEntries(long nComing) const;
    void FreeAssoc(SQzFrameAssoc* pAssoc);
    // Ends the slot and frees the name of an entry of data that is going away.
    static void EndEntry(SQzFrameAssoc* pAssoc);
    // Takes the entry out of its chain and the index, and returns it to the free list.
    void Unlink(SQzFrameAssoc* pAssoc);
    // Frees the bucket array and every block: the state of a frame that never held an entry.
    void FreeTable();
    // Frees a block unlinked from the list.
    void FreeBlock(SQzFrameBlock* pBlock);
    SQzFrameAssoc* FirstFrom(unsigned long nBucket) const;
    long InsertNew(const char* pszName, size_t nLength, uint32_t nHash, CQzSlot** ppSlot);
    void LinkFirst(SQzFrameAssoc* pAssoc);
    class CQzEntryWalk;
    bool IsIndexPutOff() const { return m_pPutOff != nullptr; }
    void PutIndexOff(long nCount);
    // The lists have no room for the next entry, or it would come from the free list.
    bool PutOffMustEnd() const;
    void EndPutOff();
    // Builds the index a decode of many entries put off (see ExpectEntries); a name that
    // came twice keeps its first entry and takes the last value.
    void SettleIndex()
    {
        if (IsIndexPutOff())
            BuildPutOffIndex();
    }
    void BuildPutOffIndex();
    // The same without an index: each entry, in the order they came, against the older ones
    // of its chain.
    void SettleByChains(CQzEntryWalk walk);
    // pNewer, a later entry of the same name as pOlder, hands it its value and goes.
    void MergeInto(SQzFrameAssoc* pOlder, SQzFrameAssoc* pNewer);

    // Entries at the end of the newest block that were never handed out.
    unsigned long m_nFreshEntries;
    // 2^64 / bucket count, rounded up: the bucket of a hash without a division.
    uint64_t m_nBucketInverse;
    // Entries of the first block (the block size, or fewer when only those were expected).
    unsigned long m_nFirstEntries;
    void* m_pFirstArea;
    CQzFrameIndex m_Index;
    // The entry count above which the index is built.
    long m_nIndexFrom;
    // While set, a decode is filling the empty frame: new names are not looked up, and the
    // index and the check for names that come twice wait for the end of the decode.
    SQzPutOff* m_pPutOff;
};
