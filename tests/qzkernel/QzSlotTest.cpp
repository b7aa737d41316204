/*
 * Exercises the value slot through its setters, getters, Compare and Format, and checks both the
 * results and what a failed call leaves behind. Failures arrive as exceptions thrown by pointer.
 * Catch turns them into plain records, so a test can go on to look at the slot, its holder or a
 * reference count afterwards. Many tests hold a second handle on the same text, buffer or frame
 * and read its count to see when the slot takes and drops its share. Others keep a reference to a
 * slot inside a frame or array, which a failing read may remove.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "common/QzTestUtil.h"
#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzSlot.h"

namespace {

// Holds copies of the exception's texts, so they stay readable after the exception itself is
// deleted.
struct SThrown {
    long nCode = qzSuccess;
    std::string message;
    std::string reason;
};

// Runs fn and returns what it threw (code 0 when it threw nothing).
template <typename Fn>
SThrown Catch(Fn fn)
{
    SThrown t;
    try {
        fn();
    } catch (CQzException* e) {
        t.nCode = e->GetCode();
        t.message = e->GetMessage();
        t.reason = e->GetReason();
        // The exception came as a pointer, so the handler has to dispose of it, and only after the
        // three fields are copied out.
        e->Delete();
    }
    return t;
}

std::string Text(const CQzSlot& slot)
{
    // The starting text makes a Format that writes nothing visible: the result would be "stale"
    // instead of the empty string some cases expect.
    CQzString s("stale");
    slot.Format(s);
    return static_cast<const char*>(s);
}

}  // namespace

TEST(QzSlot, BoolIsStoredAsZeroOrOne)
{
    CQzSlot slot;
    // Nonzero input is normalised, so 5 reads back as 1.
    slot.SetBool(5);
    EXPECT_EQ(slot.GetBool(), 1);
    EXPECT_EQ(Text(slot), "true");
    EXPECT_EQ(slot.SetFalse(), qzSuccess);
    EXPECT_EQ(slot.GetBool(), 0);
    EXPECT_EQ(Text(slot), "nil");
    EXPECT_EQ(slot.CheckFalse(), qzSuccess);
    // The code tells a wrong value from a wrong type: a Bool holding the other value gives
    // qzPathError, while a Long gives qzTypeMismatch, even a Long of 1.
    EXPECT_EQ(slot.CheckTrue(), qzPathError);
    slot.SetTrue();
    EXPECT_EQ(slot.CheckTrue(), qzSuccess);
    EXPECT_EQ(slot.CheckFalse(), qzPathError);
    slot.SetLong(1);
    EXPECT_EQ(slot.CheckTrue(), qzTypeMismatch);
    EXPECT_EQ(slot.CheckFalse(), qzTypeMismatch);
}

TEST(QzSlot, FloatKeepsFloatPrecisionThroughCopies)
{
    CQzSlot slot;
    slot.SetFloat(0.1f);
    // A Float is not widened on request. Reading it as a Double throws, and the slot keeps its
    // value for the GetFloat that follows.
    SThrown t = Catch([&] { slot.GetDouble(); });
    EXPECT_EQ(t.nCode, qzTypeMismatch);
    EXPECT_EQ(t.message, "Type mismatch when reading a slot");
    EXPECT_EQ(t.reason, "Wanted a Double got Float");
    EXPECT_EQ(slot.GetFloat(), 0.1f);
    CQzSlot copy(slot);
    EXPECT_EQ(copy.GetType(), qzSlotFloat);
    EXPECT_EQ(copy.GetFloat(), 0.1f);
    CQzSlot assigned;
    assigned = slot;
    EXPECT_EQ(assigned.GetFloat(), 0.1f);
}

TEST(QzSlot, MismatchReasonNamesWantedAndHeldTypes)
{
    // The readers capture nothing, so they convert to plain function pointers and one table can
    // drive them all.
    struct {
        void (*read)(const CQzSlot&);
        const char* pszReason;
    } cases[] = {
        {[](const CQzSlot& s) { s.GetLong(); }, "Wanted a Long got String"},
        {[](const CQzSlot& s) { s.GetArray(); }, "Wanted an Array got String"},
        {[](const CQzSlot& s) { s.GetBool(); }, "Wanted a BOOL got String"},
        {[](const CQzSlot& s) { s.GetFileRef(); }, "Wanted a File Ref got String"},
        {[](const CQzSlot& s) { s.GetPointer(); }, "Wanted a Pointer got String"},
    };
    CQzSlot slot;
    slot.SetString("text");
    for (const auto& c : cases) {
        SThrown t = Catch([&] { c.read(slot); });
        EXPECT_EQ(t.nCode, qzTypeMismatch) << c.pszReason;
        EXPECT_EQ(t.reason, c.pszReason);
    }
    // Five refused reads must not have disturbed the text.
    EXPECT_STREQ(slot.GetString(), "text");
}

TEST(QzSlot, MissingSlotReadRemovesItsEntry)
{
    CQzFrame frame;
    frame.SetLong("kept", 1);
    // Indexing by an unknown name adds an Undefined entry at once, which is why the count is
    // already 2. The reference points at that entry, so it must not be used after the failing read
    // has removed it.
    CQzSlot& missing = frame["missing"];
    EXPECT_EQ(frame.GetCount(), 2);
    SThrown t = Catch([&] { missing.GetString(); });
    EXPECT_EQ(t.nCode, qzPathError);
    EXPECT_EQ(t.message, "A slot is missing");
    EXPECT_EQ(frame.GetCount(), 1);
    EXPECT_EQ(frame.Lookup("missing", nullptr), qzPathError);
    EXPECT_EQ(frame.GetLong("kept", nullptr), qzSuccess);
}

TEST(QzSlot, MissingSlotReadRemovesItsArrayElementByPosition)
{
    CQzArray array;
    array.Add(10L);
    CQzSlot& missing = array.ElementAt(2);  // index 1 is Bool 0, index 2 Undefined
    // This element lands at index 3, behind the missing one. The read must remove index 2 wherever
    // it now stands and let 30 move down from 3 to 2. The test relies on the reference surviving
    // this Add.
    array.Add(30L);
    ASSERT_EQ(array.GetCount(), 4);
    EXPECT_EQ(Catch([&] { missing.GetLong(); }).nCode, qzPathError);
    ASSERT_EQ(array.GetCount(), 3);
    long n = 0;
    EXPECT_EQ(array.GetAt(2, &n), qzSuccess);
    EXPECT_EQ(n, 30);
    // The filler at index 1 is still there, so just the Undefined element went.
    EXPECT_EQ(array.CheckFalseAt(1), qzSuccess);
}

TEST(QzSlot, MissingFreeStandingSlotOnlyThrows)
{
    CQzSlot slot;
    // With no frame or array around it there is no entry to remove, so the slot simply stays
    // Undefined.
    EXPECT_EQ(Catch([&] { slot.GetDate(); }).nCode, qzPathError);
    EXPECT_EQ(slot.GetType(), qzSlotUndefined);
}

TEST(QzSlot, AssigningUndefinedLeavesTargetUndefinedAndReleased)
{
    CQzString text("shared text");
    CQzSlot target;
    target.SetString(text);
    // One reference belongs to the local handle and one to the slot.
    EXPECT_EQ(text.GetStringData()->m_nRefs, 2);
    CQzSlot undefined;
    // The target gives up its old value even though the assignment fails: its text count drops
    // from 2 to 1 and it ends Undefined.
    SThrown t = Catch([&] { target = undefined; });
    EXPECT_EQ(t.nCode, qzWrongUserType);
    EXPECT_EQ(t.message, "Undefined source in assignation");
    EXPECT_EQ(target.GetType(), qzSlotUndefined);
    EXPECT_EQ(text.GetStringData()->m_nRefs, 1);
}

TEST(QzSlot, SourceInErrorIsRefused)
{
    CQzSlot undefined;
    CQzSlot broken(undefined);  // copying an Undefined slot fails into the error code
    EXPECT_EQ(broken.GetError(), qzWrongUserType);
    CQzSlot target;
    target.SetLong(4);
    // Here the refusal comes before the target is touched, so 4 survives, unlike an assignment
    // from an Undefined slot without an error.
    SThrown t = Catch([&] { target = broken; });
    EXPECT_EQ(t.nCode, qzGenericError);
    EXPECT_EQ(t.message, "Error in a variant");
    EXPECT_EQ(target.GetLong(), 4);
}

TEST(QzSlot, LongOutside32BitsIsRefusedAndValueKept)
{
    QZ_SKIP_UNLESS_LONG_HOLDS_64_BITS();
    CQzSlot slot;
    slot.SetLong(-7);
    // 0x80000000 is 2147483648, one above the 32-bit maximum, and -0x80000001 is -2147483649, one
    // below the minimum. INT32_MIN itself is accepted further down.
    EXPECT_EQ(Catch([&] { slot.SetLong(0x80000000L); }).nCode, qzInvalidParameter);
    EXPECT_EQ(Catch([&] { slot.SetLong(-0x80000001L); }).nCode, qzInvalidParameter);
    EXPECT_EQ(slot.GetLong(), -7);
    slot.SetLong(INT32_MIN);
    EXPECT_EQ(slot.GetLong(), INT32_MIN);
}

TEST(QzSlot, SharedPayloadsTakeOneReferencePerSlot)
{
    CQzString text("abc");
    CQzBuffer buffer("xyz", 3);
    CQzFrame frame;
    {
        // The inner scope destroys both slots before the final counts are read.
        CQzSlot a;
        a.SetString(text);
        CQzSlot b(a);
        // The local handle, a and b hold one reference each; copying a slot shares the text
        // instead of duplicating it.
        EXPECT_EQ(text.GetStringData()->m_nRefs, 3);
        EXPECT_EQ(b.GetString().GetStringData(), text.GetStringData());
        // Storing another kind of value drops the reference to the text. The same happens to b at
        // SetFrame.
        a.SetBuff(buffer);
        EXPECT_EQ(buffer.GetBuffData()->m_nRefCount, 2);
        EXPECT_EQ(a.GetBuff().GetBuffData(), buffer.GetBuffData());
        b.SetFrame(frame);
        EXPECT_EQ(frame.GetData()->GetRefCount(), 2);
        // The write goes through the handle returned by the slot and shows up in the local frame,
        // because both refer to the same data.
        b.GetFrame().SetLong("seen", 1);
        EXPECT_EQ(frame.GetCount(), 1);
    }
    EXPECT_EQ(text.GetStringData()->m_nRefs, 1);
    EXPECT_EQ(buffer.GetBuffData()->m_nRefCount, 1);
    EXPECT_EQ(frame.GetData()->GetRefCount(), 1);
}

TEST(QzSlot, SettersFromHandlesWithoutDataFailAndLeaveUndefined)
{
    CQzArray array;
    CQzFrame notFrame(array);  // a frame handle refuses array data and ends without data
    ASSERT_EQ(notFrame.GetData(), nullptr);
    CQzSlot slot;
    slot.SetLong(1);
    // The Long is already gone when the setter fails, so the slot ends Undefined. An out-of-range
    // SetLong, by contrast, keeps the old value.
    SThrown t = Catch([&] { slot.SetFrame(notFrame); });
    EXPECT_EQ(t.nCode, qzGenericError);
    EXPECT_EQ(t.message, "Error in a slot");
    EXPECT_EQ(slot.GetType(), qzSlotUndefined);
}

// The value assigned may live inside a collection that only the target keeps alive.
TEST(QzSlot, AssigningFromInsideItsOwnValueIsSafe)
{
    // Once the inner scope closes, this slot is the sole holder of the frame and of the text
    // inside it.
    CQzSlot outer;
    {
        CQzFrame frame;
        frame.SetString("x", "inner text");
        outer.SetFrame(frame);
    }
    CQzSlot* pInner = nullptr;
    ASSERT_EQ(outer.GetFrame().Lookup("x", &pInner), qzSuccess);
    // pInner points into the frame that this assignment releases. The new value has to be secured
    // before the old one is let go, or the source would be read after it was freed. pInner is not
    // usable afterwards.
    outer = *pInner;
    EXPECT_STREQ(outer.GetString(), "inner text");

    const char* pszOwn = outer.GetString();  // the slot's own text, held only by the slot
    outer.SetString(pszOwn);
    EXPECT_STREQ(outer.GetString(), "inner text");
}

TEST(QzSlot, TypeNamesAndTags)
{
    // The numbers 1, 17 and -1 stand for no type: they get a fallback name but a null tag.
    // EXPECT_STREQ treats two null pointers as equal, so the null tags can be checked in the same
    // loop.
    struct {
        long nType;
        const char* pszName;
        const char* pszTag;
    } cases[] = {
        {qzSlotString, "String", "STR"}, {1, "Unknown type", nullptr},
        {qzSlotByte, "Byte", "BYT"},     {qzSlotShort, "Short", "SHR"},
        {qzSlotBool, "Bool", "BOO"},     {qzSlotLong, "Long", "LNG"},
        {qzSlotFloat, "Float", "FLT"},   {qzSlotDouble, "Double", "DBL"},
        {qzSlotDate, "Date", "DAT"},     {qzSlotBuff, "Buff", "BUF"},
        {qzSlotFrame, "Frame", "FRA"},   {qzSlotArray, "Array", "ARR"},
        {qzSlotUndefined, "Undefined", "UND"}, {qzSlotWinCEException, "WinCE Exception", "EXC"},
        {qzSlotFileRef, "File Ref", "FRF"}, {qzSlotPointer, "Pointer", "PTR"},
        {qzSlotLong64, "Long64", "L64"}, {17, "Unknown type", nullptr},
        {-1, "Unknown type", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(CQzSlot::TypeName(c.nType), c.pszName) << c.nType;
        EXPECT_STREQ(CQzSlot::TypeTag(c.nType), c.pszTag) << c.nType;
    }
    CQzSlot slot;
    slot.SetString("s");
    EXPECT_STREQ(slot.GetTypeTag(), "STR");
    EXPECT_STREQ(slot.GetTypeName(), "String");
}

TEST(QzSlot, FormatOfEveryType)
{
    CQzFrame frame;
    CQzArray array;
    struct {
        // A function pointer cannot capture, so the shared frame and array are passed in as
        // arguments.
        void (*set)(CQzSlot&, CQzFrame&, CQzArray&);
        const char* pszText;
    } cases[] = {
        {[](CQzSlot& s, CQzFrame&, CQzArray&) { s.SetString("hello"); }, "hello"},
        {[](CQzSlot& s, CQzFrame&, CQzArray&) { s.SetString(L"wide"); }, "wide"},
        {[](CQzSlot& s, CQzFrame&, CQzArray&) { s.SetByte(200); }, "200"},
        {[](CQzSlot& s, CQzFrame&, CQzArray&) { s.SetShort(-5); }, "-5"},
        {[](CQzSlot& s, CQzFrame&, CQzArray&) { s.SetLong(-2147483647L - 1); }, "-2147483648"},
        {[](CQzSlot& s, CQzFrame&, CQzArray&) { s.SetFloat(12.5f); }, "12.500000"},
        {[](CQzSlot& s, CQzFrame&, CQzArray&) { s.SetDouble(12345.678); }, "12345.678000"},
        {[](CQzSlot& s, CQzFrame&, CQzArray&) { s.SetDate(CQzDateTime(2026, 12, 21, 7, 5, 0)); },
         "12/21/2026 07:05:00"},
        {[](CQzSlot& s, CQzFrame& f, CQzArray&) { s.SetFrame(f); }, "[FRAME]"},
        {[](CQzSlot& s, CQzFrame&, CQzArray& a) { s.SetArray(a); }, "[ARRAY]"},
        {[](CQzSlot& s, CQzFrame&, CQzArray&) { s.SetPointer(reinterpret_cast<void*>(0xbeef)); }, "beef"},
        {[](CQzSlot& s, CQzFrame&, CQzArray&) { s.SetBuff(CQzBuffer("ab", 2)); }, ""},
        {[](CQzSlot& s, CQzFrame&, CQzArray&) { s.SetFileRef(CQzFileRef("/tmp/none/a.txt", "a.txt", TRUE)); },
         "/tmp/none/a.txt, a.txt, named, autodelete"},
        {[](CQzSlot& s, CQzFrame&, CQzArray&) { s.SetFileRef(CQzFileRef("/p", "n", FALSE)); },
         "/p, n, named, not autodelete"},
        {[](CQzSlot&, CQzFrame&, CQzArray&) {}, ""},
    };
    for (const auto& c : cases) {
        // Each case needs a new slot, since the last one sets nothing and expects an Undefined
        // slot to format as empty text.
        CQzSlot slot;
        c.set(slot, frame, array);
        EXPECT_EQ(Text(slot), c.pszText);
    }
}

TEST(QzSlot, CompareOrdersValuesOfOneType)
{
    auto longs = [](long a, long b) {
        CQzSlot x, y;
        x.SetLong(a);
        y.SetLong(b);
        return x.Compare(y);
    };
    EXPECT_EQ(longs(-3, 2), -1);
    EXPECT_EQ(longs(2, 2), 0);
    EXPECT_EQ(longs(7, -7), 1);

    CQzSlot a, b;
    a.SetString("abc");
    b.SetString("abd");
    EXPECT_LT(a.Compare(b), 0);
    EXPECT_GT(b.Compare(a), 0);

    // NaN is neither less nor greater than 1.0, so Compare reports 0. A result of 0 between
    // Doubles is therefore no proof that they are equal.
    a.SetDouble(NAN);
    b.SetDouble(1.0);
    EXPECT_EQ(a.Compare(b), 0);
    a.SetDouble(0.5);
    EXPECT_EQ(a.Compare(b), -1);
    EXPECT_EQ(b.Compare(a), 1);

    a.SetDate(CQzDateTime(2026, 1, 2, 3, 4, 5));
    b.SetDate(CQzDateTime(2026, 1, 2, 3, 4, 6));
    EXPECT_EQ(a.Compare(b), -1);

    // Pointers compare as unsigned words.
    a.SetPointer(reinterpret_cast<void*>(~uintptr_t(0)));
    // Taken as a signed word, the all-ones pointer would be -1 and sort below this one.
    b.SetPointer(reinterpret_cast<void*>(1));
    EXPECT_EQ(a.Compare(b), 1);

    // File references are compared by path. Two paths under one name differ, while one path under
    // two names gives 0.
    a.SetFileRef(CQzFileRef("/x/one", "same", FALSE));
    b.SetFileRef(CQzFileRef("/x/two", "same", FALSE));
    EXPECT_NE(a.Compare(b), 0);
    b.SetFileRef(CQzFileRef("/x/one", "other", FALSE));
    EXPECT_EQ(a.Compare(b), 0);
}

TEST(QzSlot, CollectionsCompareByIdentity)
{
    CQzFrame one, two;
    one.SetLong("n", 1);
    two.SetLong("n", 1);
    CQzSlot a, b;
    a.SetFrame(one);
    b.SetFrame(two);
    // The frames have equal contents but separate data, and the result is 1 in both directions.
    // For collections it means "not the same one" and gives no order to sort by.
    EXPECT_EQ(a.Compare(b), 1);
    EXPECT_EQ(b.Compare(a), 1);
    b.SetFrame(one);
    EXPECT_EQ(a.Compare(b), 0);
}

TEST(QzSlot, CompareFailures)
{
    CQzSlot a, b;
    a.SetLong(1);
    b.SetShort(1);
    SThrown t = Catch([&] { a.Compare(b); });
    EXPECT_EQ(t.nCode, qzTypeMismatch);
    EXPECT_EQ(t.message, "Trying to compare two values of different types (different class)");
    EXPECT_EQ(t.reason, "One of the values is of type Long and the other of class Short.");

    CQzSlot u, v;
    // Both slots have the same type, so they get past the type check and fail later, with a
    // different code and message.
    t = Catch([&] { u.Compare(v); });
    EXPECT_EQ(t.nCode, qzGenericError);
    EXPECT_EQ(t.message, "Failed to compare two values");
    EXPECT_EQ(t.reason, "Unsupported type Undefined");
}

TEST(QzSlot, AutodeleteFileGoesWithTheLastSlot)
{
    QzTempDir dir;
    std::string path = dir.File("carried.txt");
    QzWriteFileBytes(path, "data");
    {
        CQzFrame frame;
        frame["file"].SetFileRef(CQzFileRef(path.c_str(), "carried.txt", TRUE));
        CQzFileRef ref;
        ASSERT_EQ(frame.GetFileRef("file", &ref), qzSuccess);
        EXPECT_STREQ(ref.GetPath(), path.c_str());
        // The copy and ref still hold the file reference after the frame is emptied, so the file
        // must still be readable.
        CQzSlot copy(frame["file"]);
        frame.RemoveAll();
        EXPECT_EQ(QzReadFileBytes(path), "data");
    }
    // The frame, ref and copy are gone by now, and the empty read shows that the file went with
    // them.
    EXPECT_EQ(QzReadFileBytes(path), "");
}
