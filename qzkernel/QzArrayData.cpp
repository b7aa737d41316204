/*
 * Stores array elements by position. SetAt, InsertAt, Lookup and RemoveKey turn a position into an
 * entry through FindEntry, which also moves the cursor there. The links, the entry count, the
 * cursor with its index and the optional position index describe the same list, so a change to one
 * has to be matched in the others before FindEntry runs again. For that reason new entries are
 * linked and counted before their slot is filled, and a failed fill can be undone by an ordinary
 * RemoveKey. Iteration by POSITION follows the links directly and leaves the cursor alone.
 */
#include "qzkernel/QzArrayData.h"

#include <new>

namespace {

// Up to this many links an access walks; farther ones use the index.
const long kLongestWalk = 32;

}  // namespace

#include "qzkernel/QzException.h"
#include "qzkernel/QzPool.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/QzSlot.h"
#include "qzkernel/platform/QzDebug.h"

// A null cursor goes with index -1; FindEntry tests only the pointer before it uses the index.
CQzArrayData::CQzArrayData()
    : m_pHeadSlotEntry(nullptr),
      m_pTailSlotEntry(nullptr),
      m_pCurrentSlotEntry(nullptr),
      m_nCurrentIndex(-1),
      m_nLinkSteps(0)
{
}

// Nothing can reach the data any more: the elements are ended where they are, from the head
// on, without unlinking each one and moving the cursor.
CQzArrayData::~CQzArrayData()
{
    // Swapping with an empty vector gives its memory back, which clear() would not promise.
    std::vector<SQzArrayEntry*>().swap(m_Index);
    SQzArrayEntry* pEntry = m_pHeadSlotEntry;
    m_pHeadSlotEntry = m_pTailSlotEntry = m_pCurrentSlotEntry = nullptr;
    m_nEntryCount = 0;
    while (pEntry) {
        // The link has to be read first, because the entry's memory goes back to the pool below.
        SQzArrayEntry* pNext = pEntry->m_pNext;
        // The slot was made by placement new inside the entry, so its destructor is called by hand
        // and only the entry is freed.
        pEntry->m_pSlot->CQzSlot::~CQzSlot();
        QzPoolFree(pEntry, sizeof(SQzArrayEntry));
        pEntry = pNext;
    }
}

SQzArrayEntry* CQzArrayData::FindEntry(long nIndex)
{
    if (nIndex < 0 || nIndex >= m_nEntryCount)
        return nullptr;
    SQzArrayEntry* pEntry = m_pHeadSlotEntry;
    long nAt = 0;
    // Starts from the tail when it is strictly nearer than the head. With 10 entries, index 7 is 2
    // steps from the tail and 7 from the head, so the walk starts at 9.
    if (nIndex == m_nEntryCount - 1 || m_nEntryCount - 1 - nIndex < nIndex) {
        pEntry = m_pTailSlotEntry;
        nAt = m_nEntryCount - 1;
    }
    // The cursor replaces the chosen end only when it is strictly closer. With the cursor at 5 of
    // 10 entries, index 6 is 1 step from it against 3 from the tail.
    if (m_pCurrentSlotEntry) {
        long nFromCursor = nIndex > m_nCurrentIndex ? nIndex - m_nCurrentIndex : m_nCurrentIndex - nIndex;
        long nFromEnd = nIndex > nAt ? nIndex - nAt : nAt - nIndex;
        if (nFromCursor < nFromEnd) {
            pEntry = m_pCurrentSlotEntry;
            nAt = m_nCurrentIndex;
        }
    }
    long nSteps = nIndex > nAt ? nIndex - nAt : nAt - nIndex;
    // Exactly 32 steps are still walked. If the index cannot be built, the walk is taken however
    // long it is, so a shortage of memory costs time but not the result.
    if (nSteps > kLongestWalk && (!m_Index.empty() || BuildIndex())) {
        pEntry = m_Index[static_cast<size_t>(nIndex)];
    } else {
        for (; nAt < nIndex; ++nAt, ++m_nLinkSteps)
            pEntry = pEntry->m_pNext;
        for (; nAt > nIndex; --nAt, ++m_nLinkSteps)
            pEntry = pEntry->m_pPrev;
    }
    // Pointer and index change together; callers rely on the cursor standing on the entry just
    // found.
    m_pCurrentSlotEntry = pEntry;
    m_nCurrentIndex = nIndex;
    return pEntry;
}

bool CQzArrayData::BuildIndex()
{
    try {
        // Reserving the full count first means the push_back calls below do not allocate, so a
        // failure leaves the index empty, which stands for "not built".
        m_Index.reserve(static_cast<size_t>(m_nEntryCount));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (SQzArrayEntry* p = m_pHeadSlotEntry; p; p = p->m_pNext)
        m_Index.push_back(p);
    return true;
}

void CQzArrayData::IndexInsert(long nIndex, SQzArrayEntry* pEntry)
{
    if (m_Index.empty())
        return;
    try {
        // Append passes the old count here, which equals the index's size, so the insertion is
        // then at the end.
        m_Index.insert(m_Index.begin() + nIndex, pEntry);
    } catch (const std::bad_alloc&) {
        // An index missing one entry would give wrong positions, so it is dropped whole; the next
        // far access can build it again.
        std::vector<SQzArrayEntry*>().swap(m_Index);
    }
}

void CQzArrayData::IndexErase(long nIndex)
{
    if (!m_Index.empty())
        m_Index.erase(m_Index.begin() + nIndex);
}

SQzArrayEntry* CQzArrayData::NewEntry()
{
    SQzArrayEntry* pEntry = static_cast<SQzArrayEntry*>(QzPoolAlloc(sizeof(SQzArrayEntry)));
    if (!pEntry)
        return nullptr;
    // The entry is raw pool memory without a constructor run, so each field is set here and in the
    // next statement.
    pEntry->m_pPrev = pEntry->m_pNext = nullptr;
    pEntry->m_pSlot = new (pEntry->m_SlotArea) CQzSlot(this);
    return pEntry;
}

// Leaves the cursor as it is: entries before the new tail keep their positions.
void CQzArrayData::Append(SQzArrayEntry* pEntry)
{
    pEntry->m_pPrev = m_pTailSlotEntry;
    pEntry->m_pNext = nullptr;
    if (m_pTailSlotEntry)
        m_pTailSlotEntry->m_pNext = pEntry;
    else
        m_pHeadSlotEntry = pEntry;
    m_pTailSlotEntry = pEntry;
    IndexInsert(m_nEntryCount, pEntry);
    ++m_nEntryCount;
}

// ppSlot works in both directions: a non-null *ppSlot is the value to assign, a null one receives
// the address of the element's own slot.
void CQzArrayData::FillSlot(SQzArrayEntry* pEntry, CQzSlot** ppSlot)
{
    if (*ppSlot)
        *pEntry->m_pSlot = **ppSlot;
    else
        *ppSlot = pEntry->m_pSlot;
}

// An assignment into a new element that fails takes the element away again.
void CQzArrayData::FillNewSlot(SQzArrayEntry* pEntry, long nIndex, CQzSlot** ppSlot)
{
    // The entry must already be linked and counted at nIndex, since RemoveKey looks it up by that
    // position. The exception goes on to the caller.
    try {
        FillSlot(pEntry, ppSlot);
    } catch (CQzException*) {
        RemoveKey(nullptr, nIndex);
        throw;
    }
}

long CQzArrayData::SetAt(const char*, long nIndex, CQzSlot** ppSlot)
{
    // A null ppSlot becomes a request for a slot address that nobody reads, so the element is
    // found or created and its value is not assigned.
    CQzSlot* pNone = nullptr;
    if (!ppSlot)
        ppSlot = &pNone;
    if (SQzArrayEntry* pEntry = FindEntry(nIndex)) {
        FillSlot(pEntry, ppSlot);
        return qzSuccess;
    }
    if (nIndex < 0 || nIndex > QZ_ARRAY_MAX_INDEX)
        return qzPathError;
    // Applies only to growth, as existing elements were handled above. Index 16777215 is the last
    // one accepted and gives 16777216 elements.
    if (nIndex >= QZ_ARRAY_MAX_SIZE)
        return qzOutOfMemory;
    // With 2 elements and nIndex 5, the passes append 2, 3 and 4 as gap elements, then 5, which
    // takes the caller's value.
    while (m_nEntryCount <= nIndex) {
        SQzArrayEntry* pEntry = NewEntry();
        if (!pEntry)
            return qzOutOfMemory;
        Append(pEntry);
        // Append has already counted the entry, so a count still not above nIndex means that this
        // one is a gap.
        if (m_nEntryCount <= nIndex) {
            pEntry->m_pSlot->SetFalse();
            continue;
        }
        FillNewSlot(pEntry, nIndex, ppSlot);
    }
    return qzSuccess;
}

long CQzArrayData::InsertAt(long nIndex, CQzSlot** ppSlot)
{
    CQzSlot* pNone = nullptr;
    if (!ppSlot)
        ppSlot = &pNone;
    // Position count is refused too, so an empty array accepts no insertion here; SetAt is the way
    // to add at the end. As the new entry always has a successor, the tail never changes.
    SQzArrayEntry* pAt = FindEntry(nIndex);
    if (!pAt)
        return qzPathError;
    SQzArrayEntry* pEntry = NewEntry();
    if (!pEntry)
        return qzOutOfMemory;
    pEntry->m_pPrev = pAt->m_pPrev;
    pEntry->m_pNext = pAt;
    if (pAt->m_pPrev)
        pAt->m_pPrev->m_pNext = pEntry;
    else
        m_pHeadSlotEntry = pEntry;
    pAt->m_pPrev = pEntry;
    IndexInsert(nIndex, pEntry);
    ++m_nEntryCount;
    // FindEntry left the cursor on pAt, which has just moved to nIndex + 1; without this the
    // cursor's pointer and index would disagree.
    m_pCurrentSlotEntry = pEntry;
    m_nCurrentIndex = nIndex;
    FillNewSlot(pEntry, nIndex, ppSlot);
    return qzSuccess;
}

// Leaves the entry's own links untouched; RemoveKey still reads m_pNext afterwards to place the
// cursor.
void CQzArrayData::Unlink(SQzArrayEntry* pEntry)
{
    if (pEntry->m_pPrev)
        pEntry->m_pPrev->m_pNext = pEntry->m_pNext;
    else
        m_pHeadSlotEntry = pEntry->m_pNext;
    if (pEntry->m_pNext)
        pEntry->m_pNext->m_pPrev = pEntry->m_pPrev;
    else
        m_pTailSlotEntry = pEntry->m_pPrev;
}

// The list and cursor are whole again before the slot's value goes: its release may run any
// code. The value is held outside the entry, which is freed first.
long CQzArrayData::RemoveKey(const char*, long nIndex)
{
    SQzArrayEntry* pEntry = FindEntry(nIndex);
    if (!pEntry)
        return qzPathError;
    Unlink(pEntry);
    IndexErase(nIndex);
    // FindEntry set the cursor index to nIndex, and the successor slides into that position, so
    // only the pointer changes. Removing the last entry moves the cursor back to the new tail
    // instead.
    if (pEntry->m_pNext) {
        m_pCurrentSlotEntry = pEntry->m_pNext;
    } else {
        m_pCurrentSlotEntry = m_pTailSlotEntry;
        m_nCurrentIndex = nIndex - 1;
    }
    if (--m_nEntryCount == 0) {
        m_pCurrentSlotEntry = nullptr;
        m_nCurrentIndex = -1;
    }
    CQzSlot held;
    CQzSlot::EndInPlace(pEntry->m_pSlot, held);
    QzPoolFree(pEntry, sizeof(SQzArrayEntry));
    return qzSuccess;
}

long CQzArrayData::Lookup(const char*, long nIndex, CQzSlot** ppSlot)
{
    SQzArrayEntry* pEntry = FindEntry(nIndex);
    if (!pEntry)
        return qzPathError;
    // Hands out the live slot, not a copy, so the address is good only while the element exists.
    // On failure *ppSlot is left unchanged, and a null ppSlot just tests whether the index exists.
    if (ppSlot)
        *ppSlot = pEntry->m_pSlot;
    return qzSuccess;
}

// The index goes first: removing from the front would shift it at every step.
void CQzArrayData::RemoveAll()
{
    std::vector<SQzArrayEntry*>().swap(m_Index);
    // The head is read again on each pass, because releasing a value may run code that changes the
    // list.
    while (m_pHeadSlotEntry)
        RemoveKey(nullptr, 0);
    m_pHeadSlotEntry = m_pTailSlotEntry = m_pCurrentSlotEntry = nullptr;
    m_nCurrentIndex = -1;
    m_nEntryCount = 0;
}

POSITION CQzArrayData::GetStartPosition()
{
    // A position is the entry's address, so an empty array gives a null one.
    return reinterpret_cast<POSITION>(m_pHeadSlotEntry);
}

long CQzArrayData::GetNextEntry(POSITION* pPos, const char** ppszName, CQzSlot** ppSlot)
{
    if (!pPos || !*pPos) {
        QZ_ASSERT_TEXT("GetNextAssoc without a position");
        return qzGenericError;
    }
    // The position moves to the successor before the slot is handed out, and becomes null after
    // the last entry. The entry just returned may therefore be removed during the walk, but the
    // one the position now names may not.
    SQzArrayEntry* pEntry = reinterpret_cast<SQzArrayEntry*>(*pPos);
    *pPos = reinterpret_cast<POSITION>(pEntry->m_pNext);
    // Array elements have no names, so the name is reported as null.
    if (ppszName)
        *ppszName = nullptr;
    if (ppSlot)
        *ppSlot = pEntry->m_pSlot;
    return qzSuccess;
}

long CQzArrayData::GetNextAssoc(POSITION* pPos, CQzString*, CQzSlot** ppSlot)
{
    // The string argument is ignored and stays as the caller passed it.
    return GetNextEntry(pPos, nullptr, ppSlot);
}
