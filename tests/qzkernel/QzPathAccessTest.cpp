/*
 * Exercises reading and writing nested frames and arrays through dotted paths. A path is split at
 * its dots, a component of digits alone selects an array index, and other components name frame
 * slots. Setters and operator[] build the levels they lack, while getters, Lookup and Remove
 * report a code and create nothing. Frames and arrays are handles on shared, reference-counted
 * data, so several tests fetch a level into a second handle and inspect it there. Setters return
 * most failures as codes, whereas operator[] throws a CQzException pointer that the caller must
 * Delete.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/QzTestUtil.h"
#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzPath.h"

namespace {

// Applies operator[] to the path and returns the code of the exception it throws, or qzSuccess if
// it throws none. On success the path now exists in c, because operator[] creates missing levels.
long ThrownBy(CQzCollection& c, const char* pszPath)
{
    try {
        c[pszPath];
    } catch (CQzException* e) {
        long nCode = e->GetCode();
        e->Delete();
        return nCode;
    }
    return qzSuccess;
}

}  // namespace

TEST(QzPathAccess, SetterCreatesEveryLevel)
{
    CQzFrame frame;
    EXPECT_EQ(frame.SetLong("a.b.c", 5), qzSuccess);
    long n = 0;
    EXPECT_EQ(frame.GetLong("a.b.c", &n), qzSuccess);
    EXPECT_EQ(n, 5);
    // The count covers direct entries only: the top frame holds just "a", however deep the path
    // below it goes.
    EXPECT_EQ(frame.GetCount(), 1);
    CQzFrame a, b;
    EXPECT_EQ(frame.GetFrame("a", &a), qzSuccess);
    EXPECT_EQ(a.GetFrame("b", &b), qzSuccess);
    EXPECT_EQ(b.GetCount(), 1);
}

TEST(QzPathAccess, IndexComponentCreatesAnArrayGrownWithBoolZero)
{
    // Index 2 in a new array gives a count of 3. Slots 0 and 1 are filled with Bool 0, which is
    // why CheckFalseAt succeeds on them rather than reporting a type mismatch.
    CQzFrame frame;
    EXPECT_EQ(frame.SetString("list.2", "third"), qzSuccess);
    CQzArray list;
    ASSERT_EQ(frame.GetArray("list", &list), qzSuccess);
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.CheckFalseAt(0), qzSuccess);
    EXPECT_EQ(list.CheckFalseAt(1), qzSuccess);
    CQzString s;
    EXPECT_EQ(list.GetAt(2, &s), qzSuccess);
    EXPECT_STREQ(s, "third");

    // The kind of each new level follows from the component after it: "orders" is followed by 0
    // and becomes an array, its element 0 is followed by a name and becomes a frame, and so on.
    // Element 0 of "lines" is only filler and stays Bool 0.
    EXPECT_EQ(frame.SetLong("orders.0.lines.1.qty", 4), qzSuccess);
    long n = 0;
    EXPECT_EQ(frame.GetLong("orders.0.lines.1.qty", &n), qzSuccess);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(frame.CheckFalse("orders.0.lines.0"), qzSuccess);
}

TEST(QzPathAccess, ScalarOnTheWayIsReplacedOnlyBySetters)
{
    CQzFrame frame;
    frame.SetLong("x", 1);
    // Reading, looking up or removing below a Long fails with qzPathError and leaves the Long as
    // it was.
    long n = 0;
    EXPECT_EQ(frame.GetLong("x.y", &n), qzPathError);
    EXPECT_EQ(frame.Lookup("x.y", nullptr), qzPathError);
    EXPECT_EQ(frame.Remove("x.y"), qzPathError);
    EXPECT_EQ(frame.GetLong("x", &n), qzSuccess);
    EXPECT_EQ(n, 1);

    // A setter discards the scalar in its way: x changes from Long 1 to a frame holding y. The
    // next setter does the same one level down, turning y from Long 2 into an array because "0" is
    // an index.
    EXPECT_EQ(frame.SetLong("x.y", 2), qzSuccess);
    EXPECT_EQ(frame.GetFrame("x", nullptr), qzSuccess);
    EXPECT_EQ(frame.GetLong("x.y", &n), qzSuccess);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(frame.SetLong("x.y.0", 3), qzSuccess);
    EXPECT_EQ(frame.GetArray("x.y", nullptr), qzSuccess);
}

TEST(QzPathAccess, SyntaxAndKindErrors)
{
    CQzFrame frame;
    frame.SetEmptyFrame("a");
    frame.SetEmptyArray("arr");
    frame.SetLong("arr.0", 1);
    // nSet doubles as the code expected from operator[], since both create missing levels and
    // reject the same paths. A bare index at the top of a frame gives qzInvalidSlotName, while a
    // wrong kind of component further down gives qzPathError.
    struct {
        const char* pszPath;
        long nGet;
        long nSet;
    } cases[] = {
        {nullptr, qzPathError, qzPathError},
        {"a..b", qzPathError, qzPathError},
        {".a", qzPathError, qzPathError},
        {".", qzPathError, qzPathError},
        {"3", qzInvalidSlotName, qzInvalidSlotName},
        {"007.x", qzInvalidSlotName, qzInvalidSlotName},
        {"a.3", qzPathError, qzPathError},       // a frame level followed by an index
        {"arr.x", qzPathError, qzPathError},     // an array level followed by a name
        {"arr.-1", qzPathError, qzPathError},
        {"missing.b", qzPathError, qzSuccess},
        {"a.missing", qzPathError, qzSuccess},
    };
    // The getter has to run before the setter: "missing.b" must first be absent with qzPathError
    // and is then created by SetLong. The rows share one frame, so what a row creates remains for
    // the later ones.
    for (const auto& c : cases) {
        const char* pszShown = c.pszPath ? c.pszPath : "(null)";
        long n = 0;
        EXPECT_EQ(frame.GetLong(c.pszPath, &n), c.nGet) << pszShown;
        EXPECT_EQ(frame.SetLong(c.pszPath, 9), c.nSet) << pszShown;
        EXPECT_EQ(ThrownBy(frame, c.pszPath), c.nSet) << pszShown;
    }
    EXPECT_EQ(frame.GetCount(), 3);  // a, arr and the created "missing"
}

TEST(QzPathAccess, ComponentLengthLimit)
{
    // The limit applies to one component, not to the whole path: 1023 characters pass and 1024
    // fail, yet "a." followed by 1023 characters, 1025 in total, is accepted.
    CQzFrame frame;
    std::string fits(1023, 'c');
    std::string tooLong(1024, 'c');
    EXPECT_EQ(frame.SetLong(fits.c_str(), 1), qzSuccess);
    EXPECT_EQ(frame.SetLong(("a." + fits).c_str(), 1), qzSuccess);
    EXPECT_EQ(frame.SetLong(tooLong.c_str(), 1), qzPathError);
    EXPECT_EQ(frame.SetLong(("b." + tooLong).c_str(), 1), qzPathError);
    // The two entries are the long name and "a". There is no "b", so the overlong second component
    // was detected before the first level was created.
    EXPECT_EQ(frame.GetCount(), 2);  // a malformed path creates nothing

    // A long path made of many short components.
    std::string deep = "d";
    // Builds 301 components, hence 300 nested frames below the top one with the Long in the
    // innermost.
    for (int i = 0; i < 300; ++i)
        deep += ".d";
    EXPECT_EQ(frame.SetLong(deep.c_str(), 3), qzSuccess);
    long n = 0;
    EXPECT_EQ(frame.GetLong(deep.c_str(), &n), qzSuccess);
    EXPECT_EQ(n, 3);
}

TEST(QzPathAccess, TrailingDotNamesTheEmptySlot)
{
    // A dot at the end still separates two components, the second being empty. "a." therefore
    // addresses a slot with an empty name inside frame "a", unlike "a..b" or ".a", which are
    // rejected.
    CQzFrame frame;
    EXPECT_EQ(frame.SetString("a.", "empty name"), qzSuccess);
    CQzFrame a;
    ASSERT_EQ(frame.GetFrame("a", &a), qzSuccess);
    CQzString s;
    EXPECT_EQ(a.GetString("", &s), qzSuccess);
    EXPECT_STREQ(s, "empty name");
    EXPECT_EQ(frame.SetLong("", 4), qzSuccess);
    EXPECT_EQ(frame.GetLong("", nullptr), qzSuccess);
}

TEST(QzPathAccess, ProtocolPrefixesAreOrdinaryCharacters)
{
    // Only a component made wholly of digits counts as an index, so "1*pltinfo" is a valid frame
    // name even though it starts with one. Spaces, asterisks and dollar signs are kept as part of
    // the name, so the same spelling is needed to read the value back.
    CQzFrame frame;
    EXPECT_EQ(frame.SetString("1*pltinfo.1*plt", "Linux"), qzSuccess);
    EXPECT_EQ(frame.SetLong("**a$x. b ", 1), qzSuccess);
    EXPECT_EQ(frame.GetString("1*pltinfo.1*plt", nullptr), qzSuccess);
    EXPECT_EQ(frame.GetLong("**a$x. b ", nullptr), qzSuccess);
}

TEST(QzPathAccess, NullOutputTestsExistenceAndType)
{
    // With a null output the getter still resolves the path and checks the type. The three results
    // tell a String apart from a slot of another type and from a missing entry.
    CQzFrame frame;
    frame.SetString("name", "n");
    frame.SetLong("number", 1);
    EXPECT_EQ(frame.GetString("name", nullptr), qzSuccess);
    EXPECT_EQ(frame.GetString("number", nullptr), qzTypeMismatch);
    EXPECT_EQ(frame.GetString("absent", nullptr), qzPathError);
}

TEST(QzPathAccess, GettersNeverThrowNorRemove)
{
    CQzFrame frame;
    frame["undefined"];  // an entry that was created and never set
    // The value 5 is a marker: a getter that fails must leave the caller's variable untouched.
    long n = 5;
    EXPECT_EQ(frame.GetLong("undefined", &n), qzTypeMismatch);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(frame.GetCount(), 1);
    EXPECT_EQ(frame.CheckTrue("undefined"), qzTypeMismatch);
}

TEST(QzPathAccess, RemoveAndLookup)
{
    CQzFrame frame;
    frame.SetLong("a.b", 1);
    frame.SetLong("a.c", 2);
    // Lookup hands out a pointer to the slot inside the frame, so it is read before Remove takes
    // that slot away.
    CQzSlot* pSlot = nullptr;
    EXPECT_EQ(frame.Lookup("a.b", &pSlot), qzSuccess);
    EXPECT_EQ(pSlot->GetLong(), 1);
    EXPECT_EQ(frame.Remove("a.b"), qzSuccess);
    EXPECT_EQ(frame.Lookup("a", nullptr), qzSuccess);
    EXPECT_EQ(frame.Lookup("a.b", nullptr), qzPathError);
    EXPECT_EQ(frame.Lookup("a.c", nullptr), qzSuccess);

    // None of these failures may leave a partial path behind, which the two counts confirm: one
    // entry at the top, and only "c" inside "a".
    EXPECT_EQ(frame.Remove("x.y.z"), qzPathError);
    EXPECT_EQ(frame.Lookup("a.c.d", nullptr), qzPathError);
    EXPECT_EQ(frame.Lookup("a.q.0", nullptr), qzPathError);
    EXPECT_EQ(frame.GetCount(), 1);
    CQzFrame a;
    frame.GetFrame("a", &a);
    EXPECT_EQ(a.GetCount(), 1);

    // Setting index 4 gives five elements. Removing index 1 closes the gap and leaves four, so
    // later elements move down by one.
    frame.SetLong("list.4", 4);
    EXPECT_EQ(frame.Remove("list.1"), qzSuccess);
    CQzArray list;
    frame.GetArray("list", &list);
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(frame.Remove("list.9"), qzPathError);
    EXPECT_EQ(frame.Remove("a"), qzSuccess);
    EXPECT_EQ(a.GetCount(), 1);  // a handle still shares what the frame dropped
}

TEST(QzPathAccess, OperatorBracketCreatesAnUndefinedSlot)
{
    CQzFrame frame;
    // The returned reference is the stored slot itself, so SetDouble through it is visible to
    // GetDouble, and a second operator[] with the same path yields the same address.
    CQzSlot& slot = frame["a.b"];
    EXPECT_EQ(slot.GetType(), qzSlotUndefined);
    slot.SetDouble(2.5);
    double d = 0;
    EXPECT_EQ(frame.GetDouble("a.b", &d), qzSuccess);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(&frame["a.b"], &slot);
}

TEST(QzPathAccess, SplitPaths)
{
    CQzArray components;
    components.Add(1L);  // replaced by the parse
    ASSERT_EQ(CQzCollection::ParsePath("order.lines.3.", components), qzSuccess);
    ASSERT_EQ(components.GetCount(), 4);
    // The index arrives as the text "3", not as a number, and the trailing dot adds an empty
    // fourth component.
    const char* expected[] = {"order", "lines", "3", ""};
    for (long i = 0; i < 4; ++i) {
        CQzString s;
        EXPECT_EQ(components.GetAt(i, &s), qzSuccess);
        EXPECT_STREQ(s, expected[i]);
    }
    // A failed parse empties the output array: components held four entries before these calls and
    // holds none afterwards.
    EXPECT_EQ(CQzCollection::ParsePath("a..b", components), qzPathError);
    EXPECT_EQ(CQzCollection::ParsePath(nullptr, components), qzPathError);
    EXPECT_EQ(components.GetCount(), 0);

    CQzFrame frame;
    ASSERT_EQ(CQzCollection::ParsePath("order.lines.3.qty", components), qzSuccess);
    // operator[] also takes components that are already split and creates levels as the text form
    // does. The value can then be read through the ordinary dotted path.
    frame[components].SetLong(7);
    long n = 0;
    EXPECT_EQ(frame.GetLong("order.lines.3.qty", &n), qzSuccess);
    EXPECT_EQ(n, 7);

    // Components must be Strings, even where they stand for an index, so Long 3 is refused
    // although the text "3" is accepted above.
    CQzArray bad;
    bad.Add("order");
    bad.Add(3L);  // not a String
    long nCode = qzSuccess;
    try {
        frame[bad];
    } catch (CQzException* e) {
        nCode = e->GetCode();
        e->Delete();
    }
    EXPECT_EQ(nCode, qzPathError);
    // An array with no components addresses nothing and is refused with the same code.
    CQzArray none;
    try {
        frame[none];
    } catch (CQzException* e) {
        nCode = e->GetCode();
        e->Delete();
    }
    EXPECT_EQ(nCode, qzPathError);
}

TEST(QzPathAccess, ArraysAreAddressedByPathToo)
{
    // With an array as the root the rule for the first component is reversed: an index is needed,
    // and a name or a negative number gives qzInvalidSlotName. Setting "2.name" creates elements 0
    // to 2, with a frame at 2.
    CQzArray array;
    EXPECT_EQ(array.SetString("2.name", "n"), qzSuccess);
    EXPECT_EQ(array.GetCount(), 3);
    EXPECT_EQ(array.GetString("2.name", nullptr), qzSuccess);
    EXPECT_EQ(array.SetLong("x", 1), qzInvalidSlotName);
    EXPECT_EQ(array.GetLong("-1", nullptr), qzInvalidSlotName);
    EXPECT_EQ(array.CheckFalse("0"), qzSuccess);
    EXPECT_EQ(array.Remove("0"), qzSuccess);
    EXPECT_EQ(array.GetCount(), 2);
}

TEST(QzPathAccess, HandleWithoutDataGivesGenericError)
{
    CQzArray array;
    // Constructing a frame handle from an array handle leaves it without data. Path operations on
    // it then report qzGenericError before the path matters.
    CQzFrame frame(array);
    ASSERT_EQ(frame.GetData(), nullptr);
    EXPECT_EQ(frame.SetLong("a", 1), qzGenericError);
    EXPECT_EQ(frame.GetLong("a", nullptr), qzGenericError);
    EXPECT_EQ(frame.Lookup("a", nullptr), qzGenericError);
    EXPECT_EQ(frame.Remove("a"), qzGenericError);
    EXPECT_EQ(ThrownBy(frame, "a"), qzGenericError);
}

TEST(QzPathAccess, LongOutside32BitsCreatesNothing)
{
    // The values below need more than 32 bits, so the test makes sense only where long is wide
    // enough to hold them.
    QZ_SKIP_UNLESS_LONG_HOLDS_64_BITS();
    CQzFrame frame;
    EXPECT_EQ(frame.SetLong("a.b", QzTestLong(0x100000000)), qzInvalidParameter);
    // "a" is absent, so the value's range was checked before the path's levels were created. The
    // array calls likewise leave no filler elements behind.
    EXPECT_EQ(frame.GetCount(), 0);
    CQzArray array;
    EXPECT_EQ(array.Add(QzTestLong(-0x100000000)), qzInvalidParameter);
    EXPECT_EQ(array.SetAt(3, QzTestLong(0x7fffffffff)), qzInvalidParameter);
    EXPECT_EQ(array.GetCount(), 0);
}

TEST(QzPathAccess, TrueFalseAndEmptyCollections)
{
    CQzFrame frame;
    EXPECT_EQ(frame.SetTrue("t"), qzSuccess);
    EXPECT_EQ(frame.SetFalse("f"), qzSuccess);
    frame.SetLong("n", 1);
    // A Bool holding the opposite value gives qzPathError, the same code as a missing entry.
    // Callers of CheckTrue and CheckFalse therefore cannot tell the two apart without Lookup,
    // while a slot of another type gives qzTypeMismatch.
    struct {
        const char* pszPath;
        long nTrue, nFalse;
    } cases[] = {{"t", qzSuccess, qzPathError},
                 {"f", qzPathError, qzSuccess},
                 {"n", qzTypeMismatch, qzTypeMismatch},
                 {"absent", qzPathError, qzPathError},
                 {"7", qzInvalidSlotName, qzInvalidSlotName}};
    for (const auto& c : cases) {
        EXPECT_EQ(frame.CheckTrue(c.pszPath), c.nTrue) << c.pszPath;
        EXPECT_EQ(frame.CheckFalse(c.pszPath), c.nFalse) << c.pszPath;
    }
    EXPECT_EQ(frame.Lookup("absent", nullptr), qzPathError);

    // The Long at "n" is replaced by the empty frame.
    EXPECT_EQ(frame.SetEmptyFrame("n"), qzSuccess);
    EXPECT_EQ(frame.GetFrame("n", nullptr), qzSuccess);
    EXPECT_EQ(frame.SetEmptyArray("sub.list"), qzSuccess);
    CQzArray list;
    ASSERT_EQ(frame.GetArray("sub.list", &list), qzSuccess);
    EXPECT_EQ(list.GetCount(), 0);

    // The list is empty, so writing index 1 first adds a false at 0. Later, index 3 on two
    // elements adds a filler at 2, giving the count of 4.
    EXPECT_EQ(list.SetTrueAt(1), qzSuccess);
    EXPECT_EQ(list.CheckFalseAt(0), qzSuccess);
    EXPECT_EQ(list.CheckTrueAt(1), qzSuccess);
    EXPECT_EQ(list.CheckTrueAt(2), qzPathError);
    EXPECT_EQ(list.SetFalseAt(1), qzSuccess);
    EXPECT_EQ(list.CheckTrueAt(1), qzPathError);
    EXPECT_EQ(list.SetEmptyFrameAt(3), qzSuccess);
    EXPECT_EQ(list.SetEmptyArrayAt(0), qzSuccess);
    EXPECT_EQ(list.GetCount(), 4);
    // The casts choose the GetAt overload, as a bare nullptr would not say which type to test for.
    EXPECT_EQ(list.GetAt(3, static_cast<CQzFrame*>(nullptr)), qzSuccess);
    EXPECT_EQ(list.GetAt(0, static_cast<CQzArray*>(nullptr)), qzSuccess);
    EXPECT_EQ(list.CheckTrueAt(0), qzTypeMismatch);
}

// One table drives every value type through path set and get and the four per-index forms.
class QzAccessorFamily : public ::testing::Test {
public:
    // One row per value type. The entries are plain function pointers, to which only lambdas
    // without captures convert, so the fixture is passed as an argument instead of being captured.
    struct SCase {
        const char* pszType;
        long nType;
        long (*setPath)(CQzFrame&, const char*, QzAccessorFamily&);
        long (*getPath)(CQzFrame&, const char*, QzAccessorFamily&);
        long (*setAt)(CQzArray&, long, QzAccessorFamily&);
        long (*insertAt)(CQzArray&, long, QzAccessorFamily&);
        long (*add)(CQzArray&, QzAccessorFamily&);
        long (*getAt)(CQzArray&, long, QzAccessorFamily&);
    };

    // Values shared by the setter and the comparison of a row. The handle types are compared by
    // their data pointers, so both sides must refer to these same objects.
    CQzDateTime m_date{2026, 12, 21, 7, 5, 0};
    CQzBuffer m_buffer{"\x01\x02\x03", 3};
    CQzFrame m_frame;
    CQzArray m_array;
    CQzFileRef m_ref{"/tmp/family/x.bin", "x.bin", FALSE};
    int m_nTarget = 0;
    // Set inside the getter lambdas, because the value read is a local there and the test body
    // cannot see it. It is reset before each successful read so that an earlier match cannot carry
    // over.
    bool m_bMatched = false;
};

// VALUE and MATCH are expanded inside the lambdas, so they may refer to the fixture as t, and
// MATCH also to the value just read as out. Rows with plain constants never use t, hence
// maybe_unused.
#define QZ_FAMILY_CASE(NAME, TYPE, SLOT_TYPE, VALUE, OUT_T, MATCH)                              \
    SCase                                                                                       \
    {                                                                                           \
        NAME, SLOT_TYPE,                                                                        \
            [](CQzFrame& f, const char* p, [[maybe_unused]] QzAccessorFamily& t) { return f.Set##TYPE(p, VALUE); }, \
            [](CQzFrame& f, const char* p, [[maybe_unused]] QzAccessorFamily& t) {                               \
                OUT_T out{};                                                                    \
                long n = f.Get##TYPE(p, &out);                                                  \
                t.m_bMatched = (MATCH);                                                         \
                return n;                                                                       \
            },                                                                                  \
            [](CQzArray& a, long i, [[maybe_unused]] QzAccessorFamily& t) { return a.SetAt(i, VALUE); },         \
            [](CQzArray& a, long i, [[maybe_unused]] QzAccessorFamily& t) { return a.InsertAt(i, VALUE); },      \
            [](CQzArray& a, [[maybe_unused]] QzAccessorFamily& t) { return a.Add(VALUE); },                      \
            [](CQzArray& a, long i, [[maybe_unused]] QzAccessorFamily& t) {                                      \
                OUT_T out{};                                                                    \
                long n = a.GetAt(i, &out);                                                      \
                t.m_bMatched = (MATCH);                                                         \
                return n;                                                                       \
            }                                                                                   \
    }

TEST_F(QzAccessorFamily, EveryTypeRoundTripsThroughEveryForm)
{
    // Bool is stored as 7 and read back as 1, so the slot normalises it. Buff, Frame, Array and
    // FileRef match on data pointers, which proves that slots share the data instead of
    // duplicating it.
    const SCase cases[] = {
        QZ_FAMILY_CASE("String", String, qzSlotString, CQzString("text"), CQzString,
                       out == "text"),
        QZ_FAMILY_CASE("Byte", Byte, qzSlotByte, static_cast<BYTE>(200), BYTE, out == 200),
        QZ_FAMILY_CASE("Short", Short, qzSlotShort, static_cast<short>(-5), short, out == -5),
        QZ_FAMILY_CASE("Bool", Bool, qzSlotBool, static_cast<BOOL>(7), BOOL, out == 1),
        QZ_FAMILY_CASE("Long", Long, qzSlotLong, 4711L, long, out == 4711),
        QZ_FAMILY_CASE("Float", Float, qzSlotFloat, 12.5f, float, out == 12.5f),
        QZ_FAMILY_CASE("Double", Double, qzSlotDouble, 12345.678, double, out == 12345.678),
        QZ_FAMILY_CASE("Date", Date, qzSlotDate, t.m_date, CQzDateTime,
                       out.Compare(t.m_date) == 0),
        QZ_FAMILY_CASE("Buff", Buff, qzSlotBuff, t.m_buffer, CQzBuffer,
                       out.GetBuffData() == t.m_buffer.GetBuffData()),
        QZ_FAMILY_CASE("Frame", Frame, qzSlotFrame, t.m_frame, CQzFrame,
                       out.GetData() == t.m_frame.GetData()),
        QZ_FAMILY_CASE("Array", Array, qzSlotArray, t.m_array, CQzArray,
                       out.GetData() == t.m_array.GetData()),
        QZ_FAMILY_CASE("FileRef", FileRef, qzSlotFileRef, t.m_ref, CQzFileRef,
                       out.GetFileRefData() == t.m_ref.GetFileRefData()),
        QZ_FAMILY_CASE("Pointer", Pointer, qzSlotPointer, static_cast<void*>(&t.m_nTarget),
                       void*, out == &t.m_nTarget),
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszType);
        CQzFrame frame;
        ASSERT_EQ(c.setPath(frame, "a.b", *this), qzSuccess);
        m_bMatched = false;
        EXPECT_EQ(c.getPath(frame, "a.b", *this), qzSuccess);
        EXPECT_TRUE(m_bMatched);
        EXPECT_EQ(frame["a.b"].GetType(), c.nType);
        EXPECT_EQ(c.getPath(frame, "a.none", *this), qzPathError);

        CQzArray array;
        ASSERT_EQ(c.setAt(array, 2, *this), qzSuccess);    // grows: Bool 0, Bool 0, value
        ASSERT_EQ(c.insertAt(array, 0, *this), qzSuccess); // value, Bool 0, Bool 0, value
        ASSERT_EQ(c.add(array, *this), qzSuccess);         // ..., value
        // InsertAt does not grow the array as SetAt does: index 9 on five elements is refused, and
        // the count stays at 5.
        EXPECT_EQ(c.insertAt(array, 9, *this), qzPathError);
        ASSERT_EQ(array.GetCount(), 5);
        // These are the positions of the real values: 0 was inserted, 3 was set at 2 and then
        // pushed along by the insertion, and 4 was added.
        for (long i : {0L, 3L, 4L}) {
            m_bMatched = false;
            EXPECT_EQ(c.getAt(array, i, *this), qzSuccess) << i;
            EXPECT_TRUE(m_bMatched) << i;
        }
        // Element 1 is a Bool 0 filler, so reading it succeeds for the Bool row alone.
        long nExpectedMismatch = c.nType == qzSlotBool ? qzSuccess : qzTypeMismatch;
        EXPECT_EQ(c.getAt(array, 1, *this), nExpectedMismatch);
        EXPECT_EQ(c.getAt(array, 5, *this), qzPathError);
        EXPECT_EQ(c.getAt(array, -1, *this), qzPathError);

        CQzFrame wrong;
        wrong.SetString("a", "text");
        // The String row is left out because its getter would rightly succeed on this slot.
        if (c.nType != qzSlotString) {
            EXPECT_EQ(c.getPath(wrong, "a", *this), qzTypeMismatch);
        }
    }
}

#undef QZ_FAMILY_CASE

TEST(QzPathAccess, TextAndSlotForms)
{
    CQzFrame frame;
    EXPECT_EQ(frame.SetString("narrow", "n"), qzSuccess);
    EXPECT_EQ(frame.SetString("wide", L"w"), qzSuccess);
    EXPECT_EQ(frame.SetSlot("copy", frame["narrow"]), qzSuccess);
    CQzString s;
    EXPECT_EQ(frame.GetString("wide", &s), qzSuccess);
    EXPECT_STREQ(s, "w");
    EXPECT_EQ(frame.GetString("copy", &s), qzSuccess);
    // Equal data pointers show that SetSlot copied a reference to the string and not its
    // characters.
    EXPECT_EQ(s.GetStringData(), frame["narrow"].GetString().GetStringData());

    CQzArray array;
    EXPECT_EQ(array.Add("n"), qzSuccess);
    EXPECT_EQ(array.Add(L"w"), qzSuccess);
    EXPECT_EQ(array.InsertAt(0, L"first"), qzSuccess);
    EXPECT_EQ(array.SetAt(5, "far"), qzSuccess);
    EXPECT_EQ(array.Add(frame["narrow"]), qzSuccess);
    EXPECT_EQ(array.InsertAt(1, frame["wide"]), qzSuccess);
    EXPECT_EQ(array.SetAt(0, frame["copy"]), qzSuccess);
    // Traced through the calls: n, w; then first, n, w; index 5 adds two fillers and far; Add
    // appends n; inserting at 1 gives first, w, n, w, filler, filler, far, n; and SetAt replaces
    // first with n. The null entries mark the Bool fillers, which hold no text.
    const char* expected[] = {"n", "w", "n", "w", nullptr, nullptr, "far", "n"};
    ASSERT_EQ(array.GetCount(), 8);
    for (long i = 0; i < 8; ++i) {
        if (!expected[i])
            continue;
        EXPECT_EQ(array.GetAt(i, &s), qzSuccess) << i;
        EXPECT_STREQ(s, expected[i]) << i;
    }

    CQzSlot undefined;
    long nCode = qzSuccess;
    try {
        frame.SetSlot("bad", undefined);
    } catch (CQzException* e) {
        nCode = e->GetCode();
        e->Delete();
    }
    EXPECT_EQ(nCode, qzWrongUserType);  // the slot setter's exception reaches the caller
}

// Frames inside arrays inside frames, shared from several handles and slots, are all freed
// with the last reference (the sanitizer build reports any leak).
TEST(QzPathAccess, NestedSharedCollectionsAreFreed)
{
    // Declared outside the inner scope so that one nested frame outlives the other handles.
    CQzFrame keep;
    {
        CQzFrame top;
        for (long i = 0; i < 5; ++i) {
            // Each + adds a component after a dot, so the first round gives
            // "orders.0.lines.0.item".
            CQzPath path = CQzPath("orders") + i + "lines" + 0L + "item";
            ASSERT_EQ(top.SetString(path, "widget"), qzSuccess);
        }
        CQzArray orders;
        ASSERT_EQ(top.GetArray("orders", &orders), qzSuccess);
        CQzFrame second;
        orders.GetAt(1, &second);
        keep = second;
        // Cross-links the collections: other refers to orders and top, top refers to second twice
        // over, and orders lists second again. No link leads back to an owner, since a cycle would
        // keep reference counts from reaching zero.
        CQzFrame other;
        other.SetArray("shared", orders);
        other.SetFrame("back", top);
        top.SetFrame("again", second);
        orders.Add(second);
    }
    CQzString s;
    EXPECT_EQ(keep.GetString("lines.0.item", &s), qzSuccess);
    EXPECT_STREQ(s, "widget");
    // Only keep still refers to the frame. A higher count would mean that one of the dropped slots
    // or handles had not released it.
    EXPECT_EQ(keep.GetData()->GetRefCount(), 1);
}

// Reading a nested collection into the handle that holds its parent drops the parent while
// the read is under way.
TEST(QzPathAccess, DescendingIntoTheSameHandle)
{
    CQzFrame cursor;
    cursor.SetLong("a.b.0.c", 9);
    // cursor is the only holder of the root, so storing "a" in it releases the root and the slot
    // being read. The child needs its own reference before that happens.
    ASSERT_EQ(cursor.GetFrame("a", &cursor), qzSuccess);
    CQzArray list;
    ASSERT_EQ(cursor.GetArray("b", &list), qzSuccess);
    // Gives cursor fresh data, leaving list as the holder of the array while its element is read.
    cursor = CQzFrame();
    ASSERT_EQ(list.GetAt(0, &cursor), qzSuccess);
    long n = 0;
    EXPECT_EQ(cursor.GetLong("c", &n), qzSuccess);
    EXPECT_EQ(n, 9);

    // The same case for arrays: after the read, nested is the inner array, so index 0 now yields 5
    // and no longer an array.
    CQzArray nested;
    nested.SetEmptyArrayAt(0);
    nested.ElementAt(0).GetArray().Add(5L);
    ASSERT_EQ(nested.GetAt(0, &nested), qzSuccess);
    EXPECT_EQ(nested.GetAt(0, &n), qzSuccess);
    EXPECT_EQ(n, 5);
}
