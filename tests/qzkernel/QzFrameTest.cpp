/*
 * Exercises the hashed name table behind CQzFrame, both through the handle's own calls and
 * directly through the CQzFrameData it points to. The order tests fill a frame, walk it and
 * compare names, so a change in hashing or chaining shows up as a different list. Other tests
 * follow reference counts, the allocation of tables and blocks, and the error given for bad input.
 * Errors arrive either as returned codes or as CQzException pointers, which the catching test must
 * give back with Delete. Each test builds its own frames.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzFrame.h"

namespace {

// The cast is unchecked, so the handle's data must be of the frame kind. A handle without data
// yields null, which the callers here dereference, so pass only frames that were built
// successfully.
CQzFrameData* FrameData(const CQzFrame& frame)
{
    return static_cast<CQzFrameData*>(frame.GetData());
}

// GetNextAssoc moves pos on to the following entry and sets it to null after the last, which ends
// the loop. An empty frame starts at null and gives an empty list.
std::vector<std::string> Names(const CQzFrame& frame)
{
    std::vector<std::string> names;
    CQzString sName;
    for (POSITION pos = frame.GetStartPosition(); pos;) {
        CQzSlot* pSlot = nullptr;
        EXPECT_EQ(frame.GetNextAssoc(pos, sName, pSlot), qzSuccess);
        // sName is refilled on each round, so its text is copied out before the next call.
        names.push_back(static_cast<const char*>(sName));
    }
    return names;
}

// Inserts in the order given, which matters because a later name goes ahead of earlier ones in its
// bucket. The value 1 is a filler; callers compare names only.
CQzFrame FrameWith(const std::vector<std::string>& names, unsigned long nBuckets = 113)
{
    CQzFrame frame(nBuckets, 10);
    for (const std::string& name : names)
        EXPECT_EQ(frame.SetLong(name.c_str(), 1), qzSuccess);
    return frame;
}

// Counts allocations rather than entries: ten live entries in a block of ten give 1.
int BlockCount(const CQzFrame& frame)
{
    int n = 0;
    for (SQzFrameBlock* p = FrameData(frame)->m_pBlocks; p; p = p->m_pNext)
        ++n;
    return n;
}

}  // namespace

// The handle reports the sizes it was asked for, while the data reports those in force. A bucket
// count under 23 becomes 113 and a block size under 10 becomes 10, so {22, 9} gives 113 and 10
// while {23, 10} stays.
TEST(QzFrame, SizesBelowTheMinimumsAreReplaced)
{
    struct {
        unsigned long nHash, nBlock, nDataHash, nDataBlock;
    } cases[] = {
        {5, 3, 113, 10}, {23, 10, 23, 10}, {22, 9, 113, 10}, {1000, 50, 1000, 50},
    };
    for (const auto& c : cases) {
        CQzFrame frame(c.nHash, c.nBlock);
        ASSERT_TRUE(frame.IsValid());
        EXPECT_EQ(frame.GetHashTableSize(), c.nHash);
        EXPECT_EQ(frame.GetBlockSize(), c.nBlock);
        EXPECT_EQ(FrameData(frame)->GetHashTableSize(), c.nDataHash);
        EXPECT_EQ(FrameData(frame)->GetBlockSize(), c.nDataBlock);
    }
    CQzFrame defaults;
    EXPECT_EQ(FrameData(defaults)->GetHashTableSize(), 113u);
    EXPECT_EQ(FrameData(defaults)->GetBlockSize(), 10u);
}

// A count one past the maximum is not replaced as a small one is. The handle keeps an error and no
// data, and a later SetLong reports qzGenericError.
TEST(QzFrame, OversizedBucketCountIsRefused)
{
    CQzFrame frame(QZ_FRAME_MAX_HASH_SIZE + 1, 10);
    EXPECT_EQ(frame.GetError(), qzInvalidParameter);
    EXPECT_EQ(frame.GetData(), nullptr);
    EXPECT_EQ(frame.SetLong("a", 1), qzGenericError);
}

// A name made of digits alone reads as an index, leading zeros included. One other character makes
// it valid, as in "-1" or " 7", and the empty name is accepted too. IsValidName and CheckName must
// agree.
TEST(QzFrame, NamesThatAreIndexTextsAreRefused)
{
    struct {
        const char* pszName;
        BOOL bValid;
    } cases[] = {{"", TRUE}, {"a12", TRUE}, {"-1", TRUE}, {"1*plt", TRUE}, {" 7", TRUE},
                 {"007", FALSE}, {"12", FALSE}, {"0", FALSE}};
    CQzFrame frame;
    for (const auto& c : cases) {
        EXPECT_EQ(CQzFrame::IsValidName(c.pszName), c.bValid) << c.pszName;
        EXPECT_EQ(frame.CheckName(c.pszName, nullptr), c.bValid) << c.pszName;
    }
    EXPECT_EQ(frame.GetKind(), qzKindFrame);
    EXPECT_EQ(frame.CheckKind(1), qzSuccess);
    EXPECT_EQ(frame.CheckKind(2), qzTypeMismatch);
}

// Each step multiplies the running value by 33 and adds the next byte, modulo 2^32. For "abc": 97,
// then 97*33+98 = 3299, then 3299*33+99 = 108966. The bytes c3 a9 count as -61 and -87, giving
// -61*33-87 = -2100, which is stored as 4294965196.
TEST(QzFrame, HashIsSignedByteTimes33)
{
    EXPECT_EQ(CQzFrameData::HashName(""), 0u);
    EXPECT_EQ(CQzFrameData::HashName("a"), 97u);
    EXPECT_EQ(CQzFrameData::HashName("abc"), 108966u);
    EXPECT_EQ(CQzFrameData::HashName("customer"), 2693147954u);  // wraps around 32 bits
    EXPECT_EQ(CQzFrameData::HashName("\xc3\xa9"), 4294965196u);  // bytes above 127 count negative
}

// The enumeration order is what the serialized form carries: ascending buckets, newest
// first within a bucket.
TEST(QzFrame, EnumerationOrderFollowsBucketsThenNewestFirst)
{
    // The bucket is the hash modulo the bucket count. "a" is 97 and "ck" is 99*33+107 = 3374,
    // which leaves 97 modulo 113, so they collide and the later one comes first. With 23 buckets
    // they part, 5 against 16, and "a" collides with the bytes c3 a9 instead.
    struct {
        std::vector<std::string> inserted;
        unsigned long nBuckets;
        std::vector<std::string> expected;
    } cases[] = {
        {{"a", "b"}, 113, {"a", "b"}},
        {{"b", "a"}, 113, {"a", "b"}},
        {{"a", "ck"}, 113, {"ck", "a"}},  // same bucket 97
        {{"ck", "a"}, 113, {"a", "ck"}},
        // "\xc3\xa9" shares bucket 63 with "amount" only when its bytes count as signed.
        {{"\xc3\xa9", "amount", "a", "ck", "b", "\xc3\xbc"}, 113,
         {"amount", "\xc3\xa9", "\xc3\xbc", "ck", "a", "b"}},
        {{"\xc3\xa9", "amount", "a", "ck", "b", "\xc3\xbc"}, 23,
         {"\xc3\xbc", "amount", "a", "\xc3\xa9", "b", "ck"}},
        {{"customer", "order_id", "priority", "amount", "currency", "created", "express", "note",
          "weight", "code", "qty", "lines", "address", "blob", "tag1", "tag2"},
         113,
         {"lines", "priority", "express", "address", "tag1", "tag2", "note", "code", "amount",
          "weight", "blob", "order_id", "customer", "created", "currency", "qty"}},
    };
    for (const auto& c : cases) {
        CQzFrame frame = FrameWith(c.inserted, c.nBuckets);
        EXPECT_EQ(Names(frame), c.expected);
        CQzArray names;
        ASSERT_EQ(frame.GetNames(names), qzSuccess);
        ASSERT_EQ(names.GetCount(), static_cast<long>(c.expected.size()));
        for (size_t i = 0; i < c.expected.size(); ++i) {
            CQzString s;
            ASSERT_EQ(names.GetAt(static_cast<long>(i), &s), qzSuccess);
            EXPECT_STREQ(s, c.expected[i].c_str());
        }
    }
}

// Against a model of the table (buckets ascending, newest first within one), on tables whose
// buckets span several words of the occupancy bits, with names on both sides of the length
// kept inside an entry, and with removals that empty buckets between full ones.
TEST(QzFrame, EnumerationAndSlotsFollowTheModelOnWideTables)
{
    for (unsigned long nBuckets : {113UL, 1000UL}) {
        CQzFrame frame(nBuckets, 10);
        std::vector<std::pair<std::string, CQzSlot*>> live;  // in insertion order
        for (int i = 0; i < 300; ++i) {
            std::string name = "n" + std::to_string(i) + std::string(static_cast<size_t>(i % 40), 'x');
            CQzSlot* pSlot = nullptr;
            // With a null slot pointer SetAt creates the entry without assigning a value and hands
            // back its slot, which is filled in place and remembered for the address check below.
            ASSERT_EQ(frame.GetData()->SetAt(name.c_str(), 0, &pSlot), qzSuccess);
            pSlot->SetLong(i);
            live.push_back({name, pSlot});
            if (i % 3 == 2) {
                // Every third pass removes the entry before the newest: number 1 at i = 2, number
                // 4 at i = 5. The model drops the same element, so 200 of the 300 names stay,
                // still in order of age.
                ASSERT_EQ(frame.Remove(live[live.size() - 2].first.c_str()), qzSuccess);
                live.erase(live.end() - 2);
            }
        }
        // The second member is live.size() - i, so a plain ascending sort puts the newer of two
        // names in one bucket first. Subtracting it from live.size() again gives back the index.
        std::vector<std::pair<unsigned long, size_t>> order;  // bucket, newest first
        for (size_t i = 0; i < live.size(); ++i)
            order.push_back({CQzFrameData::HashName(live[i].first.c_str()) % nBuckets, live.size() - i});
        std::sort(order.begin(), order.end());
        std::vector<std::string> expected;
        for (const auto& o : order)
            expected.push_back(live[live.size() - o.second].first);
        EXPECT_EQ(Names(frame), expected) << nBuckets << " buckets";
        // A slot stays where it was for as long as its entry lives.
        for (const auto& entry : live) {
            CQzSlot* pFound = nullptr;
            ASSERT_EQ(frame.GetData()->Lookup(entry.first.c_str(), 0, &pFound), qzSuccess);
            EXPECT_EQ(pFound, entry.second) << entry.first;
        }
        // From here on the slot pointers kept in live belong to removed entries and must not be
        // followed.
        frame.RemoveAll();
        EXPECT_EQ(frame.GetStartPosition(), nullptr);
    }
}

// Storing under an existing name overwrites the value and adds no entry, so three calls leave two:
// "Abc" with 1 and "abc" with 3.
TEST(QzFrame, NamesAreCaseSensitiveAndUnique)
{
    CQzFrame frame;
    frame.SetLong("Abc", 1);
    frame.SetLong("abc", 2);
    frame.SetLong("abc", 3);
    EXPECT_EQ(frame.GetCount(), 2);
    long n = 0;
    EXPECT_EQ(frame.GetLong("Abc", &n), qzSuccess);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(frame.GetLong("abc", &n), qzSuccess);
    EXPECT_EQ(n, 3);
}

// SetAt and RemoveKey must cut the name before they search, not just when storing it. Otherwise
// the second SetAt would add a duplicate, and RemoveKey with 1500 characters would miss the entry
// kept under 1023.
TEST(QzFrame, LongNamesAreCutTo1023Characters)
{
    std::string longName(1500, 'n');
    CQzFrame frame;
    CQzSlot value;
    value.SetLong(7);
    CQzSlot* pValue = &value;
    ASSERT_EQ(frame.GetData()->SetAt(longName.c_str(), 0, &pValue), qzSuccess);
    EXPECT_EQ(Names(frame), std::vector<std::string>{std::string(1023, 'n')});
    // The long name and its cut form name the same entry.
    ASSERT_EQ(frame.GetData()->SetAt(longName.c_str(), 0, &pValue), qzSuccess);
    EXPECT_EQ(frame.GetCount(), 1);
    CQzSlot* pFound = nullptr;
    EXPECT_EQ(frame.GetData()->Lookup(std::string(1023, 'n').c_str(), 0, &pFound), qzSuccess);
    EXPECT_EQ(frame.GetData()->RemoveKey(longName.c_str(), 0), qzSuccess);
    EXPECT_EQ(frame.GetCount(), 0);
}

// The first insertion allocates the hash table, and the removal of the last entry frees it
// together with the blocks. Code that reaches into the data must therefore expect a null
// m_pHashTable in an empty frame.
TEST(QzFrame, TableAndBlocksComeAndGoWithTheEntries)
{
    CQzFrame frame;
    EXPECT_EQ(FrameData(frame)->m_pHashTable, nullptr);
    frame.SetLong("a", 1);
    EXPECT_NE(FrameData(frame)->m_pHashTable, nullptr);
    EXPECT_EQ(frame.Remove("a"), qzSuccess);
    EXPECT_EQ(FrameData(frame)->m_pHashTable, nullptr);
    EXPECT_EQ(BlockCount(frame), 0);
    frame.SetLong("b", 2);
    EXPECT_NE(FrameData(frame)->m_pHashTable, nullptr);

    // Entries are recycled through the free list: a removal and an insertion take no block.
    for (int i = 0; i < 9; ++i)
        frame.SetLong(("k" + std::to_string(i)).c_str(), i);
    // "b" and k0 to k8 make ten entries, exactly one block. "again" takes the place k3 gave up,
    // and only the eleventh live entry needs a second block.
    EXPECT_EQ(BlockCount(frame), 1);
    frame.Remove("k3");
    frame.SetLong("again", 1);
    EXPECT_EQ(BlockCount(frame), 1);
    frame.SetLong("eleventh", 1);
    EXPECT_EQ(BlockCount(frame), 2);

    frame.RemoveAll();
    EXPECT_EQ(frame.GetCount(), 0);
    EXPECT_EQ(FrameData(frame)->m_pHashTable, nullptr);
    EXPECT_EQ(BlockCount(frame), 0);
    EXPECT_EQ(frame.GetStartPosition(), nullptr);
}

// GetNextAssoc has already moved pos past the entry it returns, so that entry may go. The walk
// runs x (bucket 7), zz (80), ck and a (both 97), b (98); removing ck must leave pos valid on a in
// the same chain. When b empties the frame, pos is already null.
TEST(QzFrame, RemovingTheEntryJustReturnedKeepsTheWalkGoing)
{
    CQzFrame frame = FrameWith({"a", "ck", "b", "zz", "x"});
    std::vector<std::string> seen;
    CQzString sName;
    for (POSITION pos = frame.GetStartPosition(); pos;) {
        CQzSlot* pSlot = nullptr;
        frame.GetNextAssoc(pos, sName, pSlot);
        seen.push_back(static_cast<const char*>(sName));
        EXPECT_EQ(frame.Remove(sName), qzSuccess);
    }
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(frame.GetCount(), 0);
}

namespace {

// nStopAfter is the visit at which Visit asks for a stop. The default -1 matches no count, so the
// walk runs to its end.
struct SVisits {
    std::vector<std::string> names;
    long nStopAfter = -1;
};

// Returns qzPathError while it wants to go on, which shows that ForEach does not take that code as
// a reason to stop. pUser must point to an SVisits, as the cast is unchecked.
long Visit(CQzSlot* pSlot, const char* pszName, void* pUser)
{
    SVisits* pVisits = static_cast<SVisits*>(pUser);
    EXPECT_NE(pSlot, nullptr);
    pVisits->names.push_back(pszName);
    return static_cast<long>(pVisits->names.size()) == pVisits->nStopAfter ? qzBreakOperation
                                                                            : qzPathError;
}

}  // namespace

// A stop by the callback still returns qzSuccess, so the result does not tell it from a full walk.
// "ck" comes before "a" because it entered bucket 97 later.
TEST(QzFrame, ForEachVisitsInOrderAndStopsOnBreak)
{
    CQzFrame frame = FrameWith({"b", "a", "ck"});
    SVisits all;
    EXPECT_EQ(frame.ForEach(Visit, &all), qzSuccess);
    EXPECT_EQ(all.names, (std::vector<std::string>{"ck", "a", "b"}));

    SVisits first;
    first.nStopAfter = 1;
    EXPECT_EQ(frame.ForEach(Visit, &first), qzSuccess);
    EXPECT_EQ(first.names.size(), 1u);

    EXPECT_EQ(frame.ForEach(nullptr, &all), qzInvalidParameter);
    CQzFrame empty;
    SVisits none;
    EXPECT_EQ(empty.ForEach(Visit, &none), qzSuccess);
    EXPECT_TRUE(none.names.empty());
    CQzArray array;
    // The array's data is refused, so this handle has none at all. That differs from an empty
    // frame, where ForEach succeeds without a visit.
    CQzFrame noData(array);
    EXPECT_EQ(noData.ForEach(Visit, &none), qzGenericError);
    EXPECT_EQ(noData.GetNames(array), qzGenericError);
    EXPECT_EQ(noData.GetStartPosition(), nullptr);
}

// Appending to the four numbers would give a count of 6. "x" falls in bucket 7 and "y" in bucket
// 8, hence their order.
TEST(QzFrame, GetNamesReplacesWhatTheArrayHeld)
{
    CQzArray names;
    for (long i = 0; i < 4; ++i)
        names.Add(i);
    CQzFrame frame = FrameWith({"x", "y"});
    ASSERT_EQ(frame.GetNames(names), qzSuccess);
    ASSERT_EQ(names.GetCount(), 2);
    CQzString s;
    EXPECT_EQ(names.GetAt(0, &s), qzSuccess);
    EXPECT_STREQ(s, "x");
    EXPECT_EQ(names.GetAt(1, &s), qzSuccess);
    EXPECT_STREQ(s, "y");
}

// Copying a handle adds a reference to the same data and copies no entries, so a name added
// through one handle shows in the other.
TEST(QzFrame, HandlesShareOneData)
{
    CQzFrame first;
    CQzFrame copy(first);
    copy.SetLong("added", 1);
    EXPECT_EQ(first.GetCount(), 1);
    EXPECT_EQ(copy.GetCount(), 1);
    EXPECT_EQ(first.GetData()->GetRefCount(), 2);

    CQzFrame& self = first;
    // Source and target share one data here, so the assignment must leave the count at 2 and must
    // not free the data on the way.
    first = self;
    EXPECT_EQ(first.GetData()->GetRefCount(), 2);

    CQzFrame other(31, 12);
    // other drops the data it was built with and takes over first's sizes too, so 31 becomes 113.
    other = first;
    EXPECT_EQ(other.GetData(), first.GetData());
    EXPECT_EQ(other.GetHashTableSize(), 113u);
    EXPECT_EQ(first.GetData()->GetRefCount(), 3);

    CQzFrame fromCollection(static_cast<const CQzCollection&>(first));
    EXPECT_EQ(fromCollection.GetData(), first.GetData());
    EXPECT_EQ(fromCollection.GetErrorText(), "");
}

// The refusal takes two forms: the constructor records qzTypeMismatch and leaves the handle
// without data, while an assignment throws. The final count of 1 shows that no refused attempt
// kept a reference to the array's data.
TEST(QzFrame, HandleOfOneKindRefusesDataOfTheOther)
{
    CQzArray array;
    array.Add(1L);
    CQzFrame frame(array);
    EXPECT_EQ(frame.GetError(), qzTypeMismatch);
    EXPECT_EQ(frame.GetData(), nullptr);
    EXPECT_EQ(frame.GetCount(), 0);
    EXPECT_EQ(frame.GetFileDirectory(), nullptr);

    CQzFrame target;
    long nCode = qzSuccess;
    try {
        target = static_cast<const CQzCollection&>(array);
    } catch (CQzException* e) {
        nCode = e->GetCode();
        // The exception is thrown by pointer, so the handler has to release it.
        e->Delete();
    }
    EXPECT_EQ(nCode, qzTypeMismatch);
    EXPECT_NE(target.GetData(), array.GetData());
    // Through a base reference too.
    CQzCollection& base = target;
    nCode = qzSuccess;
    try {
        base = array;
    } catch (CQzException* e) {
        nCode = e->GetCode();
        e->Delete();
    }
    EXPECT_EQ(nCode, qzTypeMismatch);
    EXPECT_EQ(array.GetData()->GetRefCount(), 1);
}

// Storing a payload shares it and raises its count from 1 to 2. The inner scope ends the only
// handle to the frame, and that last release must give back one reference for each entry.
TEST(QzFrame, LastReleaseFreesEveryPayload)
{
    CQzString text("shared text");
    CQzBuffer bytes("abc", 3);
    CQzFrame inner;
    {
        CQzFrame frame;
        frame.SetString("s", text);
        frame.SetBuff("b", bytes);
        frame.SetFrame("f", inner);
        EXPECT_EQ(text.GetStringData()->m_nRefs, 2);
        EXPECT_EQ(bytes.GetBuffData()->m_nRefCount, 2);
        EXPECT_EQ(inner.GetData()->GetRefCount(), 2);
    }
    EXPECT_EQ(text.GetStringData()->m_nRefs, 1);
    EXPECT_EQ(bytes.GetBuffData()->m_nRefCount, 1);
    EXPECT_EQ(inner.GetData()->GetRefCount(), 1);
}

// A directory may have 259 characters, 260 with the terminator. A refused value, too long or null,
// leaves the former one in place.
TEST(QzFrame, FileDirectory)
{
    CQzFrame frame;
    EXPECT_STREQ(frame.GetFileDirectory(), ".");
    EXPECT_EQ(frame.SetFileDirectory("/tmp/received"), qzSuccess);
    EXPECT_STREQ(frame.GetFileDirectory(), "/tmp/received");
    CQzFrame shared(frame);
    EXPECT_STREQ(shared.GetFileDirectory(), "/tmp/received");

    std::string fits(259, 'd');
    EXPECT_EQ(frame.SetFileDirectory(fits.c_str()), qzSuccess);
    EXPECT_STREQ(frame.GetFileDirectory(), fits.c_str());
    EXPECT_EQ(frame.SetFileDirectory(std::string(260, 'e').c_str()), qzInvalidParameter);
    EXPECT_EQ(frame.SetFileDirectory(nullptr), qzInvalidParameter);
    EXPECT_STREQ(frame.GetFileDirectory(), fits.c_str());

    CQzArray array;
    CQzFrame noData(array);
    EXPECT_EQ(noData.SetFileDirectory("/x"), qzGenericError);
}

// Removing "absent" is tried before the first insertion, when there is no hash table, and again
// with one in place.
TEST(QzFrame, DataOperationsRefuseNullNames)
{
    CQzFrame frame;
    CQzSlot* pSlot = nullptr;
    EXPECT_EQ(frame.GetData()->SetAt(nullptr, 0, &pSlot), qzPathError);
    EXPECT_EQ(frame.GetData()->Lookup(nullptr, 0, &pSlot), qzPathError);
    EXPECT_EQ(frame.GetData()->RemoveKey(nullptr, 0), qzPathError);
    EXPECT_EQ(frame.GetData()->RemoveKey("absent", 0), qzPathError);
    frame.SetLong("a", 1);
    EXPECT_EQ(frame.GetData()->RemoveKey("absent", 0), qzPathError);
    EXPECT_EQ(frame.GetCount(), 1);
}

// A failed assignment into a new entry takes the entry away again.
TEST(QzFrame, FailedAssignmentLeavesNoEntry)
{
    CQzFrame frame;
    // This slot was never given a value, so assigning from it throws. As the new entry was the
    // only one, taking it away frees the hash table as well.
    CQzSlot undefined;
    CQzSlot* pValue = &undefined;
    long nCode = qzSuccess;
    try {
        frame.GetData()->SetAt("x", 0, &pValue);
    } catch (CQzException* e) {
        nCode = e->GetCode();
        e->Delete();
    }
    EXPECT_EQ(nCode, qzWrongUserType);
    EXPECT_EQ(frame.GetCount(), 0);
    EXPECT_EQ(FrameData(frame)->m_pHashTable, nullptr);
}

// The walk that hands out the stored names goes through the same entries, in the same order,
// as the one that copies them, for a small frame, a bucketed one and an indexed one.
TEST(QzFrame, WalkByStoredNamesMatchesTheCopyingWalk)
{
    for (int nCount : {0, 3, 8, 9, 40, 600}) {
        std::vector<std::string> names;
        for (int i = 0; i < nCount; ++i)
            names.push_back("n" + std::to_string(i * 7919));
        CQzFrame frame = FrameWith(names, 23);
        CQzCollectionData* pData = frame.GetData();
        // Two separate positions go over the same data in step and must match after each round.
        // With no entries the loop does not run, and posStored is null from the start.
        POSITION posCopy = pData->GetStartPosition();
        POSITION posStored = pData->GetStartPosition();
        int nSeen = 0;
        while (posCopy) {
            CQzString sName;
            CQzSlot* pCopySlot = nullptr;
            const char* pszName = nullptr;
            CQzSlot* pStoredSlot = nullptr;
            ASSERT_EQ(pData->GetNextAssoc(&posCopy, &sName, &pCopySlot), qzSuccess);
            // pszName points at the name held in the entry, so it is good only while that entry
            // lives; sName holds a copy.
            ASSERT_EQ(pData->GetNextEntry(&posStored, &pszName, &pStoredSlot), qzSuccess);
            ASSERT_NE(pszName, nullptr);
            EXPECT_STREQ(pszName, static_cast<const char*>(sName));
            EXPECT_EQ(pStoredSlot, pCopySlot);
            EXPECT_EQ(posStored, posCopy);
            ++nSeen;
        }
        EXPECT_EQ(posStored, nullptr);
        EXPECT_EQ(nSeen, nCount);
    }
}

TEST(QzFrame, WalkByStoredNamesGivesTheCutName)
{
    CQzFrame frame;
    CQzSlot* pSlot = nullptr;
    ASSERT_EQ(frame.GetData()->SetAt(std::string(1500, 'q').c_str(), 0, &pSlot), qzSuccess);
    POSITION pos = frame.GetStartPosition();
    const char* pszName = nullptr;
    // The slot argument may be null when only the name is wanted.
    ASSERT_EQ(frame.GetData()->GetNextEntry(&pos, &pszName, nullptr), qzSuccess);
    EXPECT_EQ(std::string(pszName), std::string(1023, 'q'));
    EXPECT_EQ(pos, nullptr);
}
