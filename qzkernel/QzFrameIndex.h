// An index of a frame's entries by the full hash of their names, kept beside the bucket
// chains once a frame holds more entries than its chains serve well: the chains keep the
// enumeration order, the index finds an entry in constant time whatever the bucket count.
// Open addressing with linear probing over a power-of-two table kept at most half full;
// removals shift the following run back, so no tombstones pile up.
#pragma once

#include <cstddef>
#include <cstdint>

struct SQzFrameAssoc;

class CQzFrameIndex {
public:
    CQzFrameIndex() = default;
    ~CQzFrameIndex();
    CQzFrameIndex(const CQzFrameIndex&) = delete;
    CQzFrameIndex& operator=(const CQzFrameIndex&) = delete;

    bool IsBuilt() const { return m_pCells != nullptr; }
    // The entry named pszName, whose full hash is nHash; null when there is none.
    SQzFrameAssoc* Find(uint32_t nHash, const char* pszName) const;
    // Adds an entry not yet in the index; false when the table could not grow (the index is
    // then dropped: callers fall back to the chains).
    bool Insert(SQzFrameAssoc* pAssoc);
    void Remove(const SQzFrameAssoc* pAssoc);
    // Adds pAssoc, whose name's full hash is nHash, unless an entry of the same name is in:
    // returns that entry, or null once pAssoc is in. *pbFailed is set when the table could
    // not grow (the index is then dropped).
    SQzFrameAssoc* InsertUnique(uint32_t nHash, SQzFrameAssoc* pAssoc, bool* pbFailed);
    // Makes the table for the expected entries, if there is none; false without the memory.
    bool Reserve();
    // Starts fetching the cell where a probe for nHash begins.
    void Prefetch(uint32_t nHash) const
    {
#if defined(__GNUC__)
        if (m_pCells)
            __builtin_prefetch(&m_pCells[Home(nHash)]);
#else
        (void)nHash;
#endif
    }
    // Sizes the table, when it is first made, for about nEntries entries.
    void Expect(size_t nEntries) { m_nExpected = nEntries; }
    // Frees the table.
    void Clear();

private:
    struct SCell {
        uint32_t m_nHash;
        SQzFrameAssoc* m_pAssoc;
    };

    // The names' hash mixes poorly in its high bits: a Fibonacci multiply spreads it.
    size_t Home(uint32_t nHash) const
    {
        return static_cast<size_t>((static_cast<uint64_t>(nHash) * 0x9E3779B97F4A7C15ULL) >> m_nShift);
    }
    static SCell* AllocCells(size_t nCells);
    static void FreeCells(SCell* pCells, size_t nCells);
    bool Grow();
    void Place(uint32_t nHash, SQzFrameAssoc* pAssoc);

    SCell* m_pCells = nullptr;
    size_t m_nMask = 0;
    size_t m_nUsed = 0;
    int m_nShift = 0;
    size_t m_nExpected = 0;
};
