// The shared data of an array: a doubly linked list of entries with a remembered position
// (the cursor), so that walking the indexes in order, forwards or backwards, costs one step
// per access. An access farther than a short walk from head, tail and cursor goes through an
// index of the entries by position, built then and kept in step with every later insertion
// and removal.
#pragma once

#include <vector>

#include "qzkernel/QzCollectionData.h"
#include "qzkernel/QzSlot.h"

// One element. Its slot lives in the entry's own storage, which m_pSlot points at: one
// allocation per element, and the slot stays where it is for as long as the element exists.
struct SQzArrayEntry {
    SQzArrayEntry* m_pPrev;
    CQzSlot* m_pSlot;
    SQzArrayEntry* m_pNext;
    alignas(CQzSlot) unsigned char m_SlotArea[sizeof(CQzSlot)];
};

// Indexes stay below this bound, so that counts fit 32 bits.
const long QZ_ARRAY_MAX_INDEX = 0x7ffffffeL;
// An array grows to at most this many elements, so that one short path (or a count read from
// a stream) cannot make it fill memory with gap elements: growing further is qzOutOfMemory.
const long QZ_ARRAY_MAX_SIZE = 1L << 24;

class CQzArrayData : public CQzCollectionData {
public:
    CQzArrayData();
    virtual ~CQzArrayData();

    // Grows the array up to nIndex when it is shorter: the new elements before nIndex hold
    // Bool 0. qzPathError for a negative index or one beyond QZ_ARRAY_MAX_INDEX, qzOutOfMemory for
    // one that would grow the array to QZ_ARRAY_MAX_SIZE elements or more.
    long SetAt(const char* pszName, long nIndex, CQzSlot** ppSlot) override;
    long RemoveKey(const char* pszName, long nIndex) override;
    long Lookup(const char* pszName, long nIndex, CQzSlot** ppSlot) override;
    void RemoveAll() override;
    POSITION GetStartPosition() override;
    long GetNextAssoc(POSITION* pPos, CQzString* psName, CQzSlot** ppSlot) override;
    long GetNextEntry(POSITION* pPos, const char** ppszName, CQzSlot** ppSlot) override;
    BYTE GetKind() const override { return qzKindArray; }

    // Inserts a new entry before the entry at nIndex (0 to count - 1, else qzPathError).
    long InsertAt(long nIndex, CQzSlot** ppSlot);

    // Links followed by index searches since construction; shows the cost of access.
    unsigned long GetLinkSteps() const { return m_nLinkSteps; }

    SQzArrayEntry* m_pHeadSlotEntry;
    SQzArrayEntry* m_pTailSlotEntry;
    SQzArrayEntry* m_pCurrentSlotEntry;
    long m_nCurrentIndex;

private:
    // The entry at nIndex, reached from the nearest of head, tail and cursor, or through the
    // index when that is more than a short walk away; it becomes the cursor. Null outside 0
    // to count - 1.
    SQzArrayEntry* FindEntry(long nIndex);
    // Builds the index of every entry; false (and no index) when memory is short.
    bool BuildIndex();
    // Keeps a built index in step: pEntry now at nIndex, or the entry at nIndex gone. An index
    // that cannot grow is dropped.
    void IndexInsert(long nIndex, SQzArrayEntry* pEntry);
    void IndexErase(long nIndex);
    SQzArrayEntry* NewEntry();
    void Append(SQzArrayEntry* pEntry);
    // Gives the new slot of pEntry its value (*ppSlot non-null) or hands it out.
    static void FillSlot(SQzArrayEntry* pEntry, CQzSlot** ppSlot);
    void FillNewSlot(SQzArrayEntry* pEntry, long nIndex, CQzSlot** ppSlot);
    void Unlink(SQzArrayEntry* pEntry);

    unsigned long m_nLinkSteps;
    // Every entry by position while built, else empty.
    std::vector<SQzArrayEntry*> m_Index;
};
