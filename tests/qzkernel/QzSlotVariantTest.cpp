/*
 * Checks the conversion between slots and COM VARIANTs in both directions, including what each
 * side holds after a refusal. Scalars and texts go through tables of a setter and a check, while
 * frames, arrays and file references travel as COM objects that must lead back to the same shared
 * data. Most tests reuse the fixture's slot, and those for SetVariant first load it with a String
 * so that a released value shows. Tests that change process-wide state, namely the class registry
 * and the locale, put it back before they end.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <functional>
#include <limits>
#include <string>

#include "common/platform/QzTestPlatform.h"
#include "QzForeignObject.h"
#include "common/QzTestUtil.h"
#include "qzkernel/QzComObjects.h"
#include "qzkernel/QzKernel.h"
#include "qzkernel/platform/QzClassRegistry.h"

namespace {

// The code starts at 0 and the texts empty, which is also what a test sees when nothing was
// thrown.
struct SQzThrown {
    long nCode = 0;
    std::string message;
    std::string reason;
};

// Runs fn, which must throw a CQzException*, and returns what it carried.
SQzThrown Thrown(const std::function<void()>& fn)
{
    SQzThrown t;
    try {
        fn();
        // This records a failure without leaving the function, so the caller still gets a record
        // and its own comparisons run too.
        ADD_FAILURE() << "nothing was thrown";
    } catch (CQzException* e) {
        t.nCode = e->GetCode();
        // Building a std::string from a null pointer is undefined, so a missing text becomes an
        // empty one.
        t.message = e->GetMessage() ? e->GetMessage() : "";
        t.reason = e->GetReason() ? e->GetReason() : "";
        e->Delete();
    }
    return t;
}

// Cases such as "null BSTR" and the null references set nothing but the type, so they count on the
// value union being zero after VariantInit.
VARIANT Make(VARTYPE vt)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}

// A reference to the value held by v: every member of the value union starts at its first
// byte, so one address serves every type.
VARIANT RefTo(VARIANT& v)
{
    // The result borrows the storage of v, so v must stay alive and in place for as long as the
    // reference is used.
    VARIANT r = Make(static_cast<VARTYPE>(v.vt | VT_BYREF));
    r.byref = &v.bVal;
    return r;
}

VARIANT RefToVariant(VARIANT* pv)
{
    VARIANT r = Make(VT_BYREF | VT_VARIANT);
    r.pvarVal = pv;
    return r;
}

// VARIANT dates count days from 30 December 1899. The 45351.75 in the table is 29 February 2024
// plus three quarters of a day, so 18:00. Below zero the fraction still counts forward within its
// day: -1.25 is day -1, 29 December 1899, at 06:00.
void ExpectDate(const CQzDateTime& want, const CQzSlot& slot)
{
    // The type is asserted first because GetDate throws on a slot of another type. A failed
    // assertion leaves just this helper, not the calling test.
    ASSERT_EQ(qzSlotDate, slot.GetType());
    EXPECT_EQ(0, want.Compare(slot.GetDate())) << slot.GetDate().Format();
}

// One row of the conversion table. std::function is needed rather than a plain pointer because the
// BSTR row captures the fixture.
struct ToSlotCase {
    const char* pszName;
    std::function<VARIANT()> make;  // a by-value VARIANT (its text owned by the case)
    std::function<void(const CQzSlot&)> check;
};

class QzSlotVariantTest : public testing::Test {
protected:
    // SysFreeString accepts null, so tests that never allocate the text need no special case.
    void TearDown() override { SysFreeString(m_bstr); }

    // The slot under test starts as a String, so that a refusal shows its release.
    CQzSlot& FreshSlot()
    {
        m_slot.SetString("old");
        return m_slot;
    }

    // Call this at most once per test: each call overwrites m_bstr, and TearDown frees just the
    // last string.
    std::vector<ToSlotCase> ToSlotCases()
    {
        m_bstr = SysAllocString(L"wide text");
        return {
            {"UI1", [] { VARIANT v = Make(VT_UI1); v.bVal = 200; return v; },
             [](const CQzSlot& s) {
                 // Each check asserts the type before reading, since a read of the wrong type
                 // would throw instead of reporting a plain mismatch.
                 ASSERT_EQ(qzSlotByte, s.GetType());
                 EXPECT_EQ(200, s.GetByte());
             }},
            {"I2", [] { VARIANT v = Make(VT_I2); v.iVal = -300; return v; },
             [](const CQzSlot& s) {
                 ASSERT_EQ(qzSlotShort, s.GetType());
                 EXPECT_EQ(-300, s.GetShort());
             }},
            {"I4", [] { VARIANT v = Make(VT_I4); v.lVal = INT32_MIN; return v; },
             [](const CQzSlot& s) {
                 ASSERT_EQ(qzSlotLong, s.GetType());
                 EXPECT_EQ(INT32_MIN, s.GetLong());
             }},
            {"R4", [] { VARIANT v = Make(VT_R4); v.fltVal = 0.1f; return v; },
             [](const CQzSlot& s) {
                 ASSERT_EQ(qzSlotFloat, s.GetType());
                 EXPECT_EQ(0.1f, s.GetFloat());
             }},
            {"R8", [] { VARIANT v = Make(VT_R8); v.dblVal = -2.5e300; return v; },
             [](const CQzSlot& s) {
                 ASSERT_EQ(qzSlotDouble, s.GetType());
                 EXPECT_EQ(-2.5e300, s.GetDouble());
             }},
            {"BOOL true", [] { VARIANT v = Make(VT_BOOL); v.boolVal = VARIANT_TRUE; return v; },
             [](const CQzSlot& s) {
                 ASSERT_EQ(qzSlotBool, s.GetType());
                 EXPECT_EQ(1, s.GetBool());
             }},
            // Only -1 is true: a Bool of 1 is false.
            {"BOOL 1", [] { VARIANT v = Make(VT_BOOL); v.boolVal = 1; return v; },
             [](const CQzSlot& s) {
                 ASSERT_EQ(qzSlotBool, s.GetType());
                 EXPECT_EQ(0, s.GetBool());
             }},
            {"DATE", [] { VARIANT v = Make(VT_DATE); v.date = 45351.75; return v; },
             [](const CQzSlot& s) { ExpectDate(CQzDateTime(2024, 2, 29, 18, 0, 0), s); }},
            {"DATE before day 0", [] { VARIANT v = Make(VT_DATE); v.date = -1.25; return v; },
             [](const CQzSlot& s) { ExpectDate(CQzDateTime(1899, 12, 29, 6, 0, 0), s); }},
            {"BSTR", [this] { VARIANT v = Make(VT_BSTR); v.bstrVal = m_bstr; return v; },
             [](const CQzSlot& s) {
                 ASSERT_EQ(qzSlotString, s.GetType());
                 EXPECT_STREQ("wide text", s.GetString());
             }},
            {"null BSTR", [] { return Make(VT_BSTR); },
             [](const CQzSlot& s) {
                 // A null BSTR counts as a text of length zero, so the slot becomes a String and
                 // not Undefined.
                 ASSERT_EQ(qzSlotString, s.GetType());
                 EXPECT_STREQ("", s.GetString());
             }},
        };
    }

    CQzSlot m_slot;
    // Owned by the fixture. The VARIANTs built from it merely borrow it, so they must not be
    // passed to VariantClear, which would free it a first time before TearDown does.
    BSTR m_bstr = nullptr;
};

}  // namespace

TEST_F(QzSlotVariantTest, EveryValueTypeByValueAndByReference)
{
    // Each value goes in four ways: directly, by typed reference, through a reference to its
    // VARIANT, and through a reference to that reference. All four must pass the same check.
    for (const ToSlotCase& c : ToSlotCases()) {
        SCOPED_TRACE(c.pszName);
        // The later VARIANTs hold pointers to this one and to each other, so they all live in the
        // same loop body.
        VARIANT v = c.make();
        FreshSlot().SetVariant(v);
        c.check(m_slot);

        VARIANT r = RefTo(v);
        FreshSlot().SetVariant(r);
        c.check(m_slot);

        // A reference to a VARIANT is followed to the value it holds, through several levels.
        VARIANT rv = RefToVariant(&v);
        FreshSlot().SetVariant(rv);
        c.check(m_slot);
        VARIANT rrv = RefToVariant(&rv);
        FreshSlot().SetVariant(rrv);
        c.check(m_slot);
    }
}

TEST_F(QzSlotVariantTest, ReferenceToAnUnsignedShortIsTakenAsAShort)
{
    // The 16 bits are kept and read as signed: 65535 is 0xFFFF, which as a Short is -1. By value
    // the same type is refused, as the table of refused types shows.
    unsigned short n = 65535;
    VARIANT r = Make(VT_BYREF | VT_UI2);
    r.puiVal = &n;
    FreshSlot().SetVariant(r);
    ASSERT_EQ(qzSlotShort, m_slot.GetType());
    EXPECT_EQ(-1, m_slot.GetShort());
}

TEST_F(QzSlotVariantTest, ReferenceToAVariantHoldingLong7GivesLong7)
{
    VARIANT v = Make(VT_I4);
    v.lVal = 7;
    // The slot must take the type of the inner value, so GetLong works without any conversion by
    // the caller.
    VARIANT r = RefToVariant(&v);
    FreshSlot().SetVariant(r);
    EXPECT_EQ(7, m_slot.GetLong());
}

TEST_F(QzSlotVariantTest, RefusedTypesLeaveTheSlotUndefined)
{
    // Two messages share one code. Which types get which message is fixed by the table and follows
    // no simple rule: an array of VT_UI1 is "not supported", while an array of VT_I4 is "unknown".
    const char* kNotSupported = "Type not supported in a VARIANT";
    const char* kUnknown = "Unknown type in a VARIANT";
    struct {
        VARTYPE vt;
        const char* pszMessage;
    } cases[] = {
        {VT_NULL, kNotSupported},           {VT_CY, kNotSupported},
        {VT_ERROR, kNotSupported},          {VT_VARIANT, kNotSupported},
        {VT_BYREF | VT_CY, kNotSupported},  {VT_BYREF | VT_ERROR, kNotSupported},
        {VT_BYREF, kNotSupported},          {VT_ARRAY | VT_UI1, kNotSupported},
        {VT_EMPTY, kUnknown},               {VT_UI2, kUnknown},
        {VT_I1, kUnknown},                  {VT_UI4, kUnknown},
        {VT_I8, kUnknown},                  {VT_INT, kUnknown},
        {VT_DECIMAL, kUnknown},             {VT_BYREF | VT_I1, kUnknown},
        {VT_ARRAY | VT_I4, kUnknown},       {VT_BYREF | VT_ARRAY | VT_UI1, kUnknown},
        {0x0fff, kUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vt);
        // Gives the by-reference types a real address, so that they are refused for their type and
        // not for a null reference, which has its own code and message.
        int32_t nTarget = 0;
        VARIANT v = Make(c.vt);
        v.byref = &nTarget;
        for (VARIANT* pv : {&v}) {
            // The slot holds a String just before the call, so finding it Undefined proves that
            // the old value is released even when the new one is refused.
            SQzThrown t = Thrown([&] { FreshSlot().SetVariant(*pv); });
            EXPECT_EQ(qzSlotTypeNotSupported, t.nCode);
            EXPECT_EQ(c.pszMessage, t.message);
            EXPECT_EQ(qzSlotUndefined, m_slot.GetType());
        }
        // The same answer through a reference to the VARIANT.
        VARIANT r = RefToVariant(&v);
        // The outer reference is followed first and the inner type judged afterwards, so the
        // message is that of the inner VARIANT.
        EXPECT_EQ(c.pszMessage, Thrown([&] { FreshSlot().SetVariant(r); }).message);
    }
}

TEST_F(QzSlotVariantTest, MalformedVariantsAreRefusedNotFollowed)
{
    // A null reference to a value.
    for (VARTYPE vt : {VT_UI1, VT_I2, VT_UI2, VT_I4, VT_R4, VT_R8, VT_BOOL, VT_DATE, VT_BSTR,
                       VT_DISPATCH, VT_UNKNOWN, VT_VARIANT}) {
        SCOPED_TRACE(vt);
        // Just the type is set, so the pointer stays null. These types are all accepted by
        // reference, VT_UI2 included, so the null pointer is what gets reported.
        VARIANT r = Make(static_cast<VARTYPE>(VT_BYREF | vt));
        SQzThrown t = Thrown([&] { FreshSlot().SetVariant(r); });
        EXPECT_EQ(qzInvalidParameter, t.nCode);
        EXPECT_EQ("NULL reference in a VARIANT", t.message);
        EXPECT_EQ(qzSlotUndefined, m_slot.GetType());
    }
    // A reference to a VARIANT that refers to itself.
    VARIANT loop = Make(VT_BYREF | VT_VARIANT);
    // Following this without a limit would never end. It has to come back as an unsupported type.
    loop.pvarVal = &loop;
    EXPECT_EQ(qzSlotTypeNotSupported, Thrown([&] { FreshSlot().SetVariant(loop); }).nCode);
    // Dates the calendar cannot hold.
    for (DATE d : {std::numeric_limits<double>::quiet_NaN(), 1e18, -657435.0}) {
        // NaN fails every ordered comparison, 1e18 days lies far beyond year 9999, and -657435 is
        // one day before 1 January 100, where the VARIANT date range begins.
        VARIANT v = Make(VT_DATE);
        v.date = d;
        SQzThrown t = Thrown([&] { FreshSlot().SetVariant(v); });
        EXPECT_EQ(qzInvalidParameter, t.nCode);
        EXPECT_EQ("Invalid date in a VARIANT", t.message);
        EXPECT_EQ(qzSlotUndefined, m_slot.GetType());
    }
}

TEST_F(QzSlotVariantTest, NullObjectsAreRefused)
{
    IDispatch* pNull = nullptr;
    IUnknown* pNullUnk = nullptr;
    // The first two hold a null object pointer. The other two hold a valid address at which a null
    // object pointer is stored, so they pass the null reference check and fail one step later,
    // with qzGenericError instead of qzInvalidParameter.
    VARIANT cases[] = {Make(VT_DISPATCH), Make(VT_UNKNOWN), Make(VT_BYREF | VT_DISPATCH),
                       Make(VT_BYREF | VT_UNKNOWN)};
    cases[2].ppdispVal = &pNull;
    cases[3].ppunkVal = &pNullUnk;
    for (const VARIANT& v : cases) {
        SCOPED_TRACE(v.vt);
        SQzThrown t = Thrown([&] { FreshSlot().SetVariant(v); });
        EXPECT_EQ(qzGenericError, t.nCode);
        EXPECT_EQ("NULL Dispatch/Unknown in a VARIANT", t.message);
        EXPECT_EQ(qzSlotUndefined, m_slot.GetType());
    }
}

TEST_F(QzSlotVariantTest, ForeignObjectsAreRefusedAndLeftWithTheirReferences)
{
    // One that answers none of the three interfaces, and some that claim one of them without
    // being one of the kit's classes.
    std::vector<std::vector<IID>> claims = {
        {}, {IID_IQzFrame}, {IID_IQzArray}, {IID_IQzFileRef},
        {IID_IQzFrame, IID_IQzArray, IID_IQzFileRef}};
    for (const auto& claim : claims) {
        // The object lives on the stack and the test takes no reference of its own. Whatever
        // SetVariant acquires while probing for interfaces must be given back before it throws, or
        // the count would not return to 0.
        CQzForeignObject obj(claim);
        IDispatch* pDisp = &obj;
        // The same object is offered as a dispatch pointer, as an unknown pointer and through a
        // reference, and each route must end in the same refusal.
        VARIANT forms[] = {Make(VT_DISPATCH), Make(VT_UNKNOWN), Make(VT_BYREF | VT_DISPATCH)};
        forms[0].pdispVal = &obj;
        forms[1].punkVal = &obj;
        forms[2].ppdispVal = &pDisp;
        for (const VARIANT& v : forms) {
            SQzThrown t = Thrown([&] { FreshSlot().SetVariant(v); });
            EXPECT_EQ(qzGenericError, t.nCode);
            EXPECT_EQ("Unhandled Dispatch in a VARIANT", t.message);
            EXPECT_EQ(qzSlotUndefined, m_slot.GetType());
            EXPECT_EQ(0u, obj.Refs());  // every interface asked for was released
        }
    }
}

TEST_F(QzSlotVariantTest, ScalarsAndTextsToVariant)
{
    // Each row fills the slot and then checks the VARIANT made from it. The loop below also sends
    // every VARIANT back into a second slot.
    struct {
        const char* pszName;
        std::function<void(CQzSlot&)> set;
        std::function<void(const VARIANT&)> check;
    } cases[] = {
        {"String", [](CQzSlot& s) { s.SetString("abc"); },
         [](const VARIANT& v) {
             ASSERT_EQ(VT_BSTR, v.vt);
             EXPECT_EQ(3u, SysStringLen(v.bstrVal));
             EXPECT_EQ(0, std::wcscmp(L"abc", v.bstrVal));
         }},
        {"empty String", [](CQzSlot& s) { s.SetString(""); },
         [](const VARIANT& v) {
             ASSERT_EQ(VT_BSTR, v.vt);
             // An empty text gives an allocated string of length 0, not a null pointer.
             ASSERT_NE(nullptr, v.bstrVal);
             EXPECT_EQ(0u, SysStringLen(v.bstrVal));
         }},
        {"Byte", [](CQzSlot& s) { s.SetByte(255); },
         [](const VARIANT& v) {
             ASSERT_EQ(VT_UI1, v.vt);
             EXPECT_EQ(255, v.bVal);
         }},
        {"Short", [](CQzSlot& s) { s.SetShort(-32768); },
         [](const VARIANT& v) {
             ASSERT_EQ(VT_I2, v.vt);
             EXPECT_EQ(-32768, v.iVal);
         }},
        {"Bool", [](CQzSlot& s) { s.SetBool(5); },
         [](const VARIANT& v) {
             ASSERT_EQ(VT_BOOL, v.vt);
             // The stored 1 has to become VARIANT_TRUE, which is -1. A VARIANT Bool of 1 would be
             // read back as false and break the round trip.
             EXPECT_EQ(VARIANT_TRUE, v.boolVal);
         }},
        {"Bool false", [](CQzSlot& s) { s.SetFalse(); },
         [](const VARIANT& v) {
             ASSERT_EQ(VT_BOOL, v.vt);
             EXPECT_EQ(VARIANT_FALSE, v.boolVal);
         }},
        {"Long", [](CQzSlot& s) { s.SetLong(-2147483647L - 1); },
         [](const VARIANT& v) {
             ASSERT_EQ(VT_I4, v.vt);
             EXPECT_EQ(INT32_MIN, v.lVal);
         }},
        {"Float", [](CQzSlot& s) { s.SetFloat(0.1f); },
         [](const VARIANT& v) {
             ASSERT_EQ(VT_R4, v.vt);
             EXPECT_EQ(0.1f, v.fltVal);
         }},
        {"Double", [](CQzSlot& s) { s.SetDouble(0.1); },
         [](const VARIANT& v) {
             ASSERT_EQ(VT_R8, v.vt);
             EXPECT_EQ(0.1, v.dblVal);
         }},
        {"Date", [](CQzSlot& s) { s.SetDate(CQzDateTime(1899, 12, 29, 18, 0, 0)); },
         [](const VARIANT& v) {
             ASSERT_EQ(VT_DATE, v.vt);
             // 18:00 on 29 December 1899 is day -1 with a fraction of 0.75, written as -1.75.
             // Plain arithmetic on days would give -0.25 instead.
             EXPECT_DOUBLE_EQ(-1.75, v.date);
         }},
        {"Date 1600", [](CQzSlot& s) { s.SetDate(CQzDateTime(1600, 2, 29, 0, 0, 1)); },
         [](const VARIANT& v) {
             ASSERT_EQ(VT_DATE, v.vt);
             // 29 February 1600 is day -109512, and one second is 1/86400 of a day. Below zero the
             // time is subtracted, so the later moment has the smaller number.
             EXPECT_DOUBLE_EQ(-109512.0 - 1.0 / 86400, v.date);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        c.set(m_slot);
        VARIANT v = m_slot.GetVariant();
        c.check(v);
        // Back again, the slot gets the same value.
        CQzSlot back;
        back.SetVariant(v);
        // Compare throws when the types differ, so a 0 here confirms the type as well as the
        // value.
        EXPECT_EQ(0, back.Compare(m_slot));
        // The VARIANT belongs to the caller, and clearing it frees the text it may carry. It has
        // to come after the checks that read it.
        EXPECT_EQ(S_OK, VariantClear(&v));
    }
}

TEST_F(QzSlotVariantTest, SlotsWithoutAVariantFormAreRefusedAndKept)
{
    // The slots refused here hold a buffer, a pointer and a date with month 13. SetDate accepts
    // that date, and it is the conversion that turns it down.
    CQzBuffer buff;
    int nTarget = 0;
    struct {
        std::function<void(CQzSlot&)> set;
        long nCode;
        const char* pszMessage;
        const char* pszReason;
    } cases[] = {
        {[&](CQzSlot& s) { s.SetBuff(buff); }, qzTypeMismatch, "Type mismatch",
         "Cannot convert a Buff to a Variant"},
        {[&](CQzSlot& s) { s.SetPointer(&nTarget); }, qzTypeMismatch, "Type mismatch",
         "Cannot convert a undefined slot value to a Variant"},
        {[](CQzSlot& s) { s.SetDate(CQzDateTime(2024, 13, 1, 0, 0, 0)); }, qzInvalidParameter,
         "Invalid date in a slot", "Cannot convert a Date to a Variant"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszReason);
        c.set(m_slot);
        // Remembered because a failed GetVariant must leave the slot as it was, whereas a refused
        // SetVariant empties it.
        long nType = m_slot.GetType();
        SQzThrown t = Thrown([&] { m_slot.GetVariant(); });
        EXPECT_EQ(c.nCode, t.nCode);
        EXPECT_EQ(c.pszMessage, t.message);
        EXPECT_EQ(c.pszReason, t.reason);
        EXPECT_EQ(nType, m_slot.GetType());
    }
}

TEST_F(QzSlotVariantTest, AMissingSlotIsRemovedFromItsFrameAsByEveryRead)
{
    CQzFrame f;
    f.SetLong("kept", 1);
    // Refers to an entry inside f. The failing read removes that entry, so the reference is dead
    // from then on.
    CQzSlot& missing = f["missing"];
    EXPECT_EQ(2, f.GetCount());
    SQzThrown t = Thrown([&] { missing.GetVariant(); });
    EXPECT_EQ(qzPathError, t.nCode);
    EXPECT_EQ("A slot is missing", t.message);
    EXPECT_EQ(1, f.GetCount());
}

namespace {

// The data a slot holds for the three shared kinds, to show that two slots share it.
const void* SharedData(const CQzSlot& slot)
{
    // File references keep their data apart from the collections, so they need their own accessor.
    // The address serves for comparing identity and is not meant to be read through.
    if (slot.GetType() == qzSlotFileRef)
        return slot.GetFileRef().GetFileRefData();
    return slot.GetCollectionData();
}

}  // namespace

TEST_F(QzSlotVariantTest, FramesArraysAndFileRefsTravelAsObjectsSharingTheirData)
{
    QzTempDir dir;
    CQzFrame frame;
    frame.SetLong("a", 1);
    CQzArray array;
    array.Add(5L);
    CQzFileRef ref(dir.File("f.dat").c_str(), "f.dat", FALSE);
    struct {
        const char* pszName;
        std::function<void(CQzSlot&)> set;
        long nType;
    } cases[] = {
        {"Frame", [&](CQzSlot& s) { s.SetFrame(frame); }, qzSlotFrame},
        {"Array", [&](CQzSlot& s) { s.SetArray(array); }, qzSlotArray},
        {"File Ref", [&](CQzSlot& s) { s.SetFileRef(ref); }, qzSlotFileRef},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        c.set(m_slot);
        VARIANT v = m_slot.GetVariant();
        ASSERT_EQ(VT_DISPATCH, v.vt);
        ASSERT_NE(nullptr, v.pdispVal);

        // The by-reference forms need the address of a variable that holds the object pointer,
        // hence the local pDisp and pUnk.
        IDispatch* pDisp = v.pdispVal;
        // This and the next two VARIANTs borrow the single reference held by v. Only v is cleared
        // at the end, since clearing the others as well would release the object too often.
        VARIANT unk = Make(VT_UNKNOWN);
        unk.punkVal = v.pdispVal;
        VARIANT ref2 = Make(VT_BYREF | VT_DISPATCH);
        ref2.ppdispVal = &pDisp;
        IUnknown* pUnk = pDisp;
        VARIANT unkRef = Make(VT_BYREF | VT_UNKNOWN);
        unkRef.ppunkVal = &pUnk;
        for (const VARIANT* pv : {&v, &unk, &ref2, &unkRef}) {
            CQzSlot back;
            back.SetVariant(*pv);
            EXPECT_EQ(c.nType, back.GetType());
            EXPECT_EQ(0, back.Compare(m_slot));
            // Needed besides Compare because two file references with the same path compare equal
            // even when their data is separate.
            EXPECT_EQ(SharedData(m_slot), SharedData(back));
        }
        // The object keeps the data alive after the slot lets it go.
        const void* pData = SharedData(m_slot);
        m_slot.SetLong(0);
        CQzSlot back;
        back.SetVariant(v);
        EXPECT_EQ(pData, SharedData(back));
        EXPECT_EQ(S_OK, VariantClear(&v));
    }
}

TEST_F(QzSlotVariantTest, AFrameThatWentToAVariantAndBackIsTheVeryFrame)
{
    CQzFrame frame;
    frame.SetString("name", "first");
    m_slot.SetFrame(frame);
    VARIANT v = m_slot.GetVariant();
    CQzSlot back;
    back.SetVariant(v);
    // From here on back has to hold the frame by its own reference, as the COM object no longer
    // does.
    VariantClear(&v);

    // A second handle on the same data. Overwriting "name" and adding "added" must both appear in
    // the original, which then counts 2 entries.
    CQzFrame seen = back.GetFrame();
    seen.SetString("name", "changed");
    seen.SetLong("added", 2);
    CQzString s;
    EXPECT_EQ(qzSuccess, frame.GetString("name", &s));
    EXPECT_STREQ("changed", s);
    EXPECT_EQ(2, frame.GetCount());
}

TEST_F(QzSlotVariantTest, ObjectsThatCannotBeCreatedAreACOMError)
{
    QzTempDir dir;
    CQzFrame frame;
    CQzArray array;
    CQzFileRef ref(dir.File("g.dat").c_str(), "g.dat", FALSE);
    struct {
        CLSID clsid;
        std::function<void(CQzSlot&)> set;
        const char* pszReason;
    } cases[] = {
        {CLSID_QzComFrame, [&](CQzSlot& s) { s.SetFrame(frame); },
         "Cannot create a new instance of an COM Frame"},
        {CLSID_QzComArray, [&](CQzSlot& s) { s.SetArray(array); },
         "Cannot create a new instance of an COM Array"},
        {CLSID_QzComFileRef, [&](CQzSlot& s) { s.SetFileRef(ref); },
         "Cannot create a new instance of an COM FileRef"},
    };
    // Static, so the creation function below can use it without a capture. It claims all three
    // interfaces, so a query for any of them succeeds and the refusal must come from recognising
    // the class.
    static CQzForeignObject s_impostor({IID_IQzFrame, IID_IQzArray, IID_IQzFileRef});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszReason);
        c.set(m_slot);
        // With the class revoked the object cannot be created, so the conversion has to fail with
        // the reason for its own kind.
        ASSERT_EQ(S_OK, QzRevokeClass(c.clsid));
        SQzThrown t = Thrown([&] { m_slot.GetVariant(); });
        EXPECT_EQ(qzCOMError, t.nCode);
        EXPECT_EQ("COM Error", t.message);
        EXPECT_EQ(c.pszReason, t.reason);

        // Another class registered under the identifier is not taken for ours.
        QzRegisterClass(c.clsid, [](REFIID riid, void** ppv) {
            return s_impostor.QueryInterface(riid, ppv);
        });
        EXPECT_EQ(qzCOMError, Thrown([&] { m_slot.GetVariant(); }).nCode);
        // The impostor handed out a reference when it was created, and the refusal must release
        // it.
        EXPECT_EQ(0u, s_impostor.Refs());
        // Puts the kit's own classes back. The registry outlives this test, so later conversions
        // would otherwise fail or reach the impostor.
        QzRegisterComObjects();
        VARIANT v = m_slot.GetVariant();
        EXPECT_EQ(VT_DISPATCH, v.vt);
        VariantClear(&v);
    }
}

TEST(QzComObjects, AnswerTheirOwnInterfaceOnly)
{
    struct {
        CLSID clsid;
        IID iid;
        IID other;
    } cases[] = {
        {CLSID_QzComFrame, IID_IQzFrame, IID_IQzArray},
        {CLSID_QzComArray, IID_IQzArray, IID_IQzFileRef},
        {CLSID_QzComFileRef, IID_IQzFileRef, IID_IQzFrame},
    };
    // Each class is asked for its own interface, for that of another class and for IDispatch.
    for (const auto& c : cases) {
        void* pv = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, c.iid, &pv));
        IUnknown* pUnk = static_cast<IUnknown*>(pv);
        // Starts as a non-null value to show that a failed QueryInterface sets the result to null,
        // as COM requires.
        void* pOther = reinterpret_cast<void*>(1);
        EXPECT_EQ(E_NOINTERFACE, pUnk->QueryInterface(c.other, &pOther));
        EXPECT_EQ(nullptr, pOther);
        void* pDisp = nullptr;
        ASSERT_EQ(S_OK, pUnk->QueryInterface(IID_IDispatch, &pDisp));
        // The object's own interface and IDispatch share one address.
        EXPECT_EQ(pv, pDisp);
        // Creation gave one reference and the IDispatch query a second, so the two releases return
        // 1 and then 0.
        EXPECT_EQ(1u, static_cast<IUnknown*>(pDisp)->Release());
        EXPECT_EQ(0u, pUnk->Release());  // the sanitizer build sees the object freed
    }
}

TEST(QzVariantAccessors, PathAndIndexSettersStoreTheConvertedValue)
{
    VARIANT seven = Make(VT_I4);
    seven.lVal = 7;
    CQzFrame f;
    // f is empty, so the path itself has to bring "a" and "list" into being and grow the list up
    // to index 2.
    ASSERT_EQ(qzSuccess, f.SetVariant("a.list.2", seven));
    long n = 0;
    EXPECT_EQ(qzSuccess, f.GetLong("a.list.2", &n));
    EXPECT_EQ(7, n);
    // An empty step between two dots is a path error, while a bare number at the top of a frame is
    // refused as a name.
    EXPECT_EQ(qzPathError, f.SetVariant("a..b", seven));
    EXPECT_EQ(qzInvalidSlotName, f.SetVariant("3", seven));

    CQzArray a;
    ASSERT_EQ(qzSuccess, a.SetAt(2, seven));  // grows with Bool 0 elements
    EXPECT_EQ(3, a.GetCount());
    BSTR bstr = SysAllocString(L"first");
    VARIANT text = Make(VT_BSTR);
    text.bstrVal = bstr;
    // Inserting at the front moves the others up by one: the 7 goes from index 2 to index 3, and
    // the array now has four elements.
    ASSERT_EQ(qzSuccess, a.InsertAt(0, text));
    VARIANT frame = f["a"].GetVariant();
    ASSERT_EQ(qzSuccess, a.Add(frame));
    EXPECT_EQ(5, a.GetCount());
    // Insertion does not grow the array to reach a distant index as SetAt does: with five
    // elements, index 9 is an error.
    EXPECT_EQ(qzPathError, a.InsertAt(9, seven));

    CQzString s;
    EXPECT_EQ(qzSuccess, a.GetAt(0, &s));
    EXPECT_STREQ("first", s);
    EXPECT_EQ(qzSuccess, a.GetAt(3, &n));
    CQzFrame shared;
    EXPECT_EQ(qzSuccess, a.GetAt(4, &shared));
    // The frame reached the array through a VARIANT without being copied, so both handles show the
    // same data.
    EXPECT_EQ(f["a"].GetCollectionData(), shared.GetData());
    VariantClear(&frame);
    // The VARIANT called text borrowed this string and is never cleared, so it is freed once,
    // here.
    SysFreeString(bstr);
}

TEST(QzVariantAccessors, ARefusedVariantReachesTheCallerAsTheSlotsException)
{
    // Path problems come back as return codes, but a refused VARIANT comes out of the same
    // accessors as an exception. Callers have to be ready for both.
    VARIANT empty = Make(VT_EMPTY);
    CQzFrame f;
    CQzArray a;
    for (const std::function<void()>& fn : std::vector<std::function<void()>>{
             [&] { f.SetVariant("x", empty); }, [&] { a.SetAt(0, empty); },
             [&] { a.InsertAt(0, empty); }, [&] { a.Add(empty); }}) {
        SQzThrown t = Thrown(fn);
        EXPECT_EQ(qzSlotTypeNotSupported, t.nCode);
        EXPECT_EQ("Unknown type in a VARIANT", t.message);
    }
}

TEST(QzSlotVariantText, TextsGoThroughTheLocaleBothWays)
{
    const char* pszOld = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because the string returned by setlocale may be overwritten by the next call
    // that changes the locale.
    std::string old = pszOld ? pszOld : "C";
    ASSERT_TRUE(QzTestSetUtf8Locale());
    CQzSlot slot;
    // In UTF-8 the bytes c3 a9 are U+00E9 and e2 82 ac are U+20AC, so these 10 bytes become 7 wide
    // characters and must turn into the same 10 bytes on the way back.
    slot.SetString("h\xc3\xa9llo \xe2\x82\xac");
    VARIANT v = slot.GetVariant();
    ASSERT_EQ(VT_BSTR, v.vt);
    EXPECT_EQ(0, std::wcscmp(L"h\u00e9llo \u20ac", v.bstrVal));
    CQzSlot back;
    back.SetVariant(v);
    EXPECT_STREQ("h\xc3\xa9llo \xe2\x82\xac", back.GetString());
    VariantClear(&v);

    // Bytes that are no text in the locale are marked, not dropped with the rest.
    slot.SetString("ok\xff");
    // The byte ff cannot occur in UTF-8. It becomes the replacement character U+FFFD, and the "ok"
    // before it is kept.
    v = slot.GetVariant();
    EXPECT_EQ(0, std::wcscmp(L"ok\uFFFD", v.bstrVal));
    VariantClear(&v);
    // The locale applies to the whole process, so the tests that follow need the former one back.
    std::setlocale(LC_ALL, old.c_str());
}
