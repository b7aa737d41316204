/*
 * Tests CQzArray, whose elements are slots in linked entries, with a cursor that gives later
 * accesses a nearby starting point. Numbers and Strings build arrays, Texts turns one into a list
 * that can be compared whole, and Thrown turns an exception into a return code. Tests that need
 * the head, tail, cursor or step counter reach through the handle to its data object with
 * ArrayData. The rest check bounds, growth, removal, replacement, sharing and enumeration through
 * the public calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qzkernel/QzArray.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzFrame.h"

namespace {

// The cast is unchecked, so the handle must really hold array data; one constructed from a frame
// does not qualify.
CQzArrayData* ArrayData(const CQzArray& array)
{
    return static_cast<CQzArrayData*>(array.GetData());
}

// The array's elements as texts: Strings as themselves, every other value by its Format
// text, Undefined as "?".
std::vector<std::string> Texts(CQzArray& array)
{
    std::vector<std::string> texts;
    // Reading the elements can move the array's cursor, so tests that check the cursor do so
    // before calling this.
    for (long i = 0; i < array.GetCount(); ++i) {
        CQzSlot* pSlot = nullptr;
        EXPECT_EQ(array.LookupAt(i, &pSlot), qzSuccess);
        CQzString s;
        pSlot->Format(s);
        texts.push_back(pSlot->GetType() == qzSlotUndefined ? "?" : static_cast<const char*>(s));
    }
    return texts;
}

CQzArray Strings(const std::vector<std::string>& values)
{
    CQzArray array;
    for (const std::string& v : values)
        EXPECT_EQ(array.Add(v.c_str()), qzSuccess);
    return array;
}

CQzArray Numbers(long nCount)
{
    CQzArray array;
    // Each value equals its original index, so a list taken after a removal shows directly which
    // elements are left.
    for (long i = 0; i < nCount; ++i)
        EXPECT_EQ(array.Add(i), qzSuccess);
    return array;
}

// ElementAt reports failure by throwing a pointer. The code has to be read before Delete releases
// the exception. Without a throw the result is qzSuccess, and the array may have grown.
long Thrown(CQzArray& array, long nIndex)
{
    try {
        array.ElementAt(nIndex);
    } catch (CQzException* e) {
        long nCode = e->GetCode();
        e->Delete();
        return nCode;
    }
    return qzSuccess;
}

typedef std::vector<std::string> Texts_t;

}  // namespace

TEST(QzArray, ElementAtGrowsWithBoolZero)
{
    CQzArray array;
    // Asking an empty array for index 5 makes six elements: 0 to 4 are fillers that format as
    // "nil", while the requested one stays Undefined and shows as "?".
    CQzSlot& slot = array.ElementAt(5);
    EXPECT_EQ(slot.GetType(), qzSlotUndefined);
    EXPECT_EQ(array.GetCount(), 6);
    EXPECT_EQ(Texts(array), (Texts_t{"nil", "nil", "nil", "nil", "nil", "?"}));
    // A second request finds the existing element and must not create another.
    EXPECT_EQ(&array.ElementAt(5), &slot);
    EXPECT_EQ(Thrown(array, -1), qzPathError);
    // Two limits apply. An index above QZ_ARRAY_MAX_INDEX is a bad path, while QZ_ARRAY_MAX_SIZE
    // is a valid index that would need one element more than the array may hold.
    EXPECT_EQ(Thrown(array, QZ_ARRAY_MAX_INDEX + 1), qzPathError);
    // Growth is bounded: a far index is refused at once instead of filling memory.
    EXPECT_EQ(Thrown(array, QZ_ARRAY_MAX_SIZE), qzOutOfMemory);
    EXPECT_EQ(array.SetSize(QZ_ARRAY_MAX_SIZE + 1), qzOutOfMemory);
    CQzFrame frame;
    // The same size limit has to hold when a frame path creates the array.
    EXPECT_EQ(frame.SetLong("a.2147483646", 1), qzOutOfMemory);
    // None of the refused requests may have added elements.
    EXPECT_EQ(array.GetCount(), 6);
}

TEST(QzArray, SetSize)
{
    CQzArray array;
    EXPECT_EQ(array.SetSize(3), qzSuccess);
    EXPECT_EQ(Texts(array), (Texts_t{"nil", "nil", "nil"}));
    EXPECT_EQ(array.SetSize(3), qzSuccess);
    array.SetAt(0, "first");
    // Shrinking cuts from the end, so element 0 survives.
    EXPECT_EQ(array.SetSize(1), qzSuccess);
    EXPECT_EQ(Texts(array), Texts_t{"first"});
    EXPECT_EQ(array.SetSize(-1), qzGenericError);
    EXPECT_EQ(array.SetSize(0), qzSuccess);
    EXPECT_EQ(array.GetCount(), 0);
    // An emptied array must drop its head and cursor, or the next access would start from an entry
    // that no longer exists.
    EXPECT_EQ(ArrayData(array)->m_pHeadSlotEntry, nullptr);
    EXPECT_EQ(ArrayData(array)->m_nCurrentIndex, -1);
}

TEST(QzArray, LookupAtNeverGrows)
{
    CQzArray array = Numbers(3);
    CQzSlot marker;
    CQzSlot* pSlot = &marker;
    // The indexes are one below the start, the first past the end and one far beyond. The marker
    // shows that a failed lookup leaves the caller's pointer alone.
    for (long nIndex : {-1L, 3L, 100L}) {
        EXPECT_EQ(array.LookupAt(nIndex, &pSlot), qzPathError) << nIndex;
        EXPECT_EQ(pSlot, &marker);
    }
    EXPECT_EQ(array.LookupAt(2, &pSlot), qzSuccess);
    EXPECT_EQ(pSlot->GetLong(), 2);
    EXPECT_EQ(array.GetCount(), 3);
}

TEST(QzArray, InsertAt)
{
    CQzArray array = Strings({"a", "b"});
    EXPECT_EQ(array.InsertAt(2, "end"), qzSuccess);  // at the count: appends
    // The count is now 3, so 4 lies past the end. InsertAt refuses the gap, where ElementAt would
    // fill it.
    EXPECT_EQ(array.InsertAt(4, "far"), qzPathError);
    EXPECT_EQ(array.InsertAt(-1, "neg"), qzPathError);
    EXPECT_EQ(array.InsertAt(0, "head"), qzSuccess);
    // The array is head, a, b, end at this point, so the new element goes in front of "b".
    EXPECT_EQ(array.InsertAt(2, "mid"), qzSuccess);
    EXPECT_EQ(ArrayData(array)->m_nCurrentIndex, 2);  // the cursor is the new element
    EXPECT_STREQ(ArrayData(array)->m_pCurrentSlotEntry->m_pSlot->GetString(), "mid");
    EXPECT_EQ(Texts(array), (Texts_t{"head", "a", "mid", "b", "end"}));

    CQzArray empty;
    EXPECT_EQ(empty.InsertAt(0, 5L), qzSuccess);
    // The second insert at 0 must move the head, which puts 4 before 5.
    EXPECT_EQ(empty.InsertAt(0, 4L), qzSuccess);
    EXPECT_EQ(Texts(empty), (Texts_t{"4", "5"}));
}

TEST(QzArray, RemoveAtOneAndRanges)
{
    // Each case starts from 0 to 9. A range is cut at the end, so {8, 5} removes only 8 and 9. A
    // start outside the array succeeds and removes nothing, even {-1, 3}, which would overlap the
    // first elements. A count below 1 is an error.
    struct {
        long nStart, nCount, nResult;
        Texts_t expected;
    } cases[] = {
        {2, 5, qzSuccess, {"0", "1", "7", "8", "9"}},
        {8, 5, qzSuccess, {"0", "1", "2", "3", "4", "5", "6", "7"}},
        {0, 100, qzSuccess, {}},
        {9, 1, qzSuccess, {"0", "1", "2", "3", "4", "5", "6", "7", "8"}},
        {-1, 3, qzSuccess, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {10, 3, qzSuccess, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {2, 0, qzInvalidParameter, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {2, -4, qzInvalidParameter, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
    };
    for (const auto& c : cases) {
        CQzArray array = Numbers(10);
        EXPECT_EQ(array.RemoveAt(c.nStart, c.nCount), c.nResult) << c.nStart << "," << c.nCount;
        EXPECT_EQ(Texts(array), c.expected) << c.nStart << "," << c.nCount;
    }
    CQzArray array = Numbers(3);
    EXPECT_EQ(array.RemoveAt(1), qzSuccess);
    // Unlike the range form, removing a single element reports an index outside the array. Only
    // two elements are left, so 2 is already too far.
    EXPECT_EQ(array.RemoveAt(2), qzPathError);
    EXPECT_EQ(array.RemoveAt(-1), qzPathError);
    EXPECT_EQ(Texts(array), (Texts_t{"0", "2"}));
}

TEST(QzArray, Replace)
{
    // Positions are clamped rather than refused. In the fourth case first 5 becomes 1, the last
    // element of the target, so "b" is replaced; source start -3 becomes 0 and its count 99
    // becomes 2, giving a, x, y. A negative count removes nothing, so "x" goes in before index 1.
    struct {
        Texts_t target;
        long nFirst, nCount;
        Texts_t source;
        long nSrcFirst, nSrcCount;
        Texts_t expected;
    } cases[] = {
        {{"a", "b", "c", "d"}, 1, 2, {"x", "y", "z"}, 0, 3, {"a", "x", "y", "z", "d"}},
        {{"a", "b", "c", "d"}, 0, 3, {"x", "y", "z"}, 0, 1, {"x", "d"}},
        {{"a", "b", "c", "d"}, 1, 1, {"x", "y", "z"}, 1, 1, {"a", "y", "c", "d"}},
        {{"a", "b"}, 5, 9, {"x", "y"}, -3, 99, {"a", "x", "y"}},       // clamped to the ends
        {{}, 0, 0, {"x", "y"}, 0, 2, {"x", "y"}},                      // an empty target grows
        {{"a", "b", "c"}, 0, 2, {}, 0, 5, {"c"}},                      // an empty source removes
        {{"a", "b", "c"}, 1, -5, {"x"}, 0, 1, {"a", "x", "b", "c"}},   // negative count inserts
    };
    for (const auto& c : cases) {
        CQzArray target = Strings(c.target);
        CQzArray source = Strings(c.source);
        EXPECT_EQ(target.Replace(c.nFirst, c.nCount, source, c.nSrcFirst, c.nSrcCount), qzSuccess);
        EXPECT_EQ(Texts(target), c.expected);
        // The source must come through unchanged.
        EXPECT_EQ(Texts(source), c.source);
    }
}

TEST(QzArray, ReplaceFromItselfReadsTheOriginalRange)
{
    CQzArray array = Strings({"a", "b", "c", "d"});
    // The source range b, c, d has to be read before "a" is removed. Read afterwards, index 1
    // would already be "c" and only two elements would follow.
    EXPECT_EQ(array.Replace(0, 1, array, 1, 3), qzSuccess);
    EXPECT_EQ(Texts(array), (Texts_t{"b", "c", "d", "b", "c", "d"}));
}

TEST(QzArray, ReplaceSharesPayloads)
{
    CQzFrame frame;
    CQzArray source;
    source.Add(frame);
    CQzArray target = Strings({"a"});
    EXPECT_EQ(target.Replace(0, 1, source, 0, 1), qzSuccess);
    CQzFrame got;
    ASSERT_EQ(target.GetAt(0, &got), qzSuccess);
    // The same data pointer shows that the slot refers to the original frame data and not to a
    // deep copy.
    EXPECT_EQ(got.GetData(), frame.GetData());

    CQzFrame notArray;
    // An array handle constructed from a frame has no array data, so Replace must fail with it on
    // either side.
    CQzArray invalid(notArray);
    EXPECT_EQ(target.Replace(0, 1, invalid, 0, 1), qzGenericError);
    EXPECT_EQ(invalid.Replace(0, 1, target, 0, 1), qzGenericError);
}

// Walking the indexes in order, forwards or backwards, follows one link per access.
TEST(QzArray, SequentialWalksTakeOneStepPerAccess)
{
    const long n = 1000;
    CQzArray array = Numbers(n);
    CQzArrayData* pData = ArrayData(array);
    unsigned long nBefore = pData->GetLinkSteps();
    long nValue = 0;
    for (long i = 0; i < n; ++i) {
        ASSERT_EQ(array.GetAt(i, &nValue), qzSuccess);
        ASSERT_EQ(nValue, i);
    }
    for (long i = n - 1; i >= 0; --i) {
        ASSERT_EQ(array.GetAt(i, &nValue), qzSuccess);
        ASSERT_EQ(nValue, i);
    }
    // The two walks make 2000 accesses and may follow 2000 links at most. Starting from the head
    // each time would cost 499500 for the forward walk alone.
    EXPECT_LE(pData->GetLinkSteps() - nBefore, static_cast<unsigned long>(2 * n));

    // A jump goes from the nearest of head, tail and cursor.
    array.GetAt(500, &nValue);
    nBefore = pData->GetLinkSteps();
    array.GetAt(990, &nValue);
    // Index 990 is 9 links from the tail at 999, but 490 from the cursor at 500.
    EXPECT_EQ(pData->GetLinkSteps() - nBefore, 9u);
    nBefore = pData->GetLinkSteps();
    array.GetAt(3, &nValue);
    // Index 3 is 3 links from the head, but 987 from the cursor, which now stands at 990.
    EXPECT_EQ(pData->GetLinkSteps() - nBefore, 3u);
}

TEST(QzArray, CursorFollowsRemovals)
{
    CQzArray array = Numbers(5);
    CQzArrayData* pData = ArrayData(array);
    EXPECT_EQ(array.RemoveAt(2), qzSuccess);
    // The cursor keeps its index and moves to the element that slid into the gap, whose value is
    // 3.
    EXPECT_EQ(pData->m_nCurrentIndex, 2);
    EXPECT_EQ(pData->m_pCurrentSlotEntry->m_pSlot->GetLong(), 3);
    EXPECT_EQ(array.RemoveAt(3), qzSuccess);  // the tail: the cursor becomes the new tail
    EXPECT_EQ(pData->m_nCurrentIndex, 2);
    EXPECT_EQ(pData->m_pCurrentSlotEntry, pData->m_pTailSlotEntry);
    EXPECT_EQ(Texts(array), (Texts_t{"0", "1", "3"}));
    long n = 0;
    EXPECT_EQ(array.GetAt(1, &n), qzSuccess);
    EXPECT_EQ(n, 1);
}

TEST(QzArray, IndexNamesOnly)
{
    struct {
        const char* pszName;
        BOOL bValid;
        long nIndex;
    } cases[] = {{"12", TRUE, 12}, {"007", TRUE, 7}, {"0", TRUE, 0}, {"a12", FALSE, -1},
                 {"", FALSE, -1},  {"-1", FALSE, -1}, {"1a", FALSE, -1}, {" 1", FALSE, -1}};
    CQzArray array;
    for (const auto& c : cases) {
        // Starting again at -1 keeps an index from an earlier case from passing as this one's
        // result.
        long nIndex = -1;
        EXPECT_EQ(array.CheckName(c.pszName, &nIndex), c.bValid) << c.pszName;
        EXPECT_EQ(nIndex, c.nIndex) << c.pszName;
        EXPECT_EQ(CQzArray::IsValidName(c.pszName), c.bValid) << c.pszName;
    }
    EXPECT_EQ(array.GetKind(), qzKindArray);
    EXPECT_EQ(array.CheckKind(2), qzSuccess);
    EXPECT_EQ(array.CheckKind(1), qzTypeMismatch);
}

TEST(QzArray, IsIndex)
{
    long n = -1;
    EXPECT_TRUE(QzIsIndex("007", &n));
    EXPECT_EQ(n, 7);
    // The output pointer may be null when only the yes or no answer is wanted.
    EXPECT_TRUE(QzIsIndex("0", nullptr));
    for (const char* psz : {"", "-1", "1a", "+1", " 1", "1 "})
        EXPECT_FALSE(QzIsIndex(psz, &n)) << psz;
    EXPECT_FALSE(QzIsIndex(nullptr, &n));
    // The value is still the 7 from "007", so refused texts do not write to the output.
    EXPECT_EQ(n, 7);
}

TEST(QzArray, HandleWithoutData)
{
    CQzFrame frame;
    // The constructor accepts the frame but records a type mismatch. The calls that follow must
    // then answer with the generic error instead of touching missing data.
    CQzArray array(frame);
    EXPECT_EQ(array.GetError(), qzTypeMismatch);
    CQzSlot* pSlot = nullptr;
    EXPECT_EQ(array.LookupAt(0, &pSlot), qzGenericError);
    EXPECT_EQ(array.SetSize(2), qzGenericError);
    EXPECT_EQ(array.RemoveAt(0), qzGenericError);
    EXPECT_EQ(array.RemoveAt(0, 2), qzGenericError);
    EXPECT_EQ(array.Add(1L), qzGenericError);
    EXPECT_EQ(array.SetAt(0, 1L), qzGenericError);
    EXPECT_EQ(array.InsertAt(0, 1L), qzGenericError);
    long n = 0;
    EXPECT_EQ(array.GetAt(0, &n), qzGenericError);
    // ElementAt returns a reference and has no return code, so it throws the same error.
    EXPECT_EQ(Thrown(array, 0), qzGenericError);
}

TEST(QzArray, HandlesShareOneData)
{
    CQzArray first;
    CQzArray second = first;
    // Copying a handle does not copy the elements, so an addition through one handle is visible
    // through the other.
    second.Add("seen");
    EXPECT_EQ(first.GetCount(), 1);
    CQzArray third;
    third = first;
    // The three handles now count as three references to one data object; third has let go of the
    // data it started with.
    EXPECT_EQ(first.GetData()->GetRefCount(), 3);
    CQzArray& self = third;
    // Assigning a handle to itself must leave the reference count at 3.
    third = self;
    EXPECT_EQ(first.GetData()->GetRefCount(), 3);
}

TEST(QzArray, EnumerationIsInIndexOrder)
{
    CQzArray array = Strings({"x", "y", "z"});
    CQzCollectionData* pData = array.GetData();
    CQzString sName("untouched");
    std::vector<std::string> seen;
    // The position is advanced by each call and becomes null after the last element, which ends
    // the loop.
    for (POSITION pos = pData->GetStartPosition(); pos;) {
        CQzSlot* pSlot = nullptr;
        EXPECT_EQ(pData->GetNextAssoc(&pos, &sName, &pSlot), qzSuccess);
        seen.push_back(static_cast<const char*>(pSlot->GetString()));
    }
    EXPECT_EQ(seen, (Texts_t{"x", "y", "z"}));
    // Array elements have no names, so GetNextAssoc leaves the caller's string as it was.
    EXPECT_STREQ(sName, "untouched");
    seen.clear();
    for (POSITION pos = pData->GetStartPosition(); pos;) {
        const char* pszName = "untouched";
        CQzSlot* pSlot = nullptr;
        EXPECT_EQ(pData->GetNextEntry(&pos, &pszName, &pSlot), qzSuccess);
        // GetNextEntry differs here: it overwrites the name pointer with null.
        EXPECT_EQ(pszName, nullptr);
        seen.push_back(static_cast<const char*>(pSlot->GetString()));
    }
    EXPECT_EQ(seen, (Texts_t{"x", "y", "z"}));
}
