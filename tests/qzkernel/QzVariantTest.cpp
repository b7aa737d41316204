/*
 * Checks the variant type numbers, the layout, and the ownership rules of VariantInit,
 * VariantClear and VariantCopy. Ownership is observed through CQzForeignObject's reference count
 * and through separate text pointers. A variant must hold a valid type before it is cleared or
 * used as a copy target, since its old content is released according to that type.
 */
#include <gtest/gtest.h>

#include <cwchar>

#include "QzForeignObject.h"
#include "qzkernel/platform/QzVariant.h"

TEST(QzVariant, TypeNumbersAndLayout)
{
    struct {
        VARTYPE vt;
        unsigned n;
    } numbers[] = {{VT_EMPTY, 0},  {VT_NULL, 1},     {VT_I2, 2},      {VT_I4, 3},
                   {VT_R4, 4},     {VT_R8, 5},       {VT_CY, 6},      {VT_DATE, 7},
                   {VT_BSTR, 8},   {VT_DISPATCH, 9}, {VT_ERROR, 10},  {VT_BOOL, 11},
                   {VT_VARIANT, 12}, {VT_UNKNOWN, 13}, {VT_I1, 16},   {VT_UI1, 17},
                   {VT_UI2, 18},   {VT_ARRAY, 0x2000}, {VT_BYREF, 0x4000}};
    for (const auto& c : numbers)
        EXPECT_EQ(c.n, c.vt);
    EXPECT_EQ(-1, VARIANT_TRUE);
    EXPECT_EQ(4u, sizeof(VARIANT{}.lVal));
    // The value starts after the type number and the reserved words, which together take 8 bytes.
    EXPECT_EQ(8u, offsetof(VARIANT, lVal));
}

TEST(QzVariant, InitThenClearOfScalarsAndReferences)
{
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = 9;
    // Init only resets the type and releases nothing, so it suits fresh storage; on a variant that
    // owns text it would lose that text.
    VariantInit(&v);
    EXPECT_EQ(VT_EMPTY, v.vt);

    decltype(v.lVal) n = 5;
    v.vt = VT_BYREF | VT_I4;
    v.plVal = &n;
    EXPECT_EQ(S_OK, VariantClear(&v));  // a reference owns nothing
    EXPECT_EQ(VT_EMPTY, v.vt);
    EXPECT_EQ(5, n);
}

TEST(QzVariant, ClearFreesTheTextAndReleasesTheObject)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(L"text");
    EXPECT_EQ(S_OK, VariantClear(&v));  // the sanitizer build catches a BSTR left behind
    EXPECT_EQ(VT_EMPTY, v.vt);

    CQzForeignObject obj;
    for (VARTYPE vt : {VT_DISPATCH, VT_UNKNOWN}) {
        // Hands the variant one reference, which the clear gives back, so the count returns to 0.
        // Storing through pdispVal serves both types because the object pointers share the same
        // union storage.
        obj.AddRef();
        v.vt = vt;
        v.pdispVal = &obj;
        EXPECT_EQ(S_OK, VariantClear(&v));
        EXPECT_EQ(0u, obj.Refs());
    }
    v.vt = VT_DISPATCH;
    v.pdispVal = nullptr;
    EXPECT_EQ(S_OK, VariantClear(&v));
}

TEST(QzVariant, ClearRefusesTypesItDoesNotKnow)
{
    for (VARTYPE vt : {VARTYPE(VT_VARIANT), VARTYPE(VT_ARRAY | VT_UI1), VARTYPE(VT_DECIMAL),
                       VARTYPE(0x0fff)}) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        EXPECT_EQ(DISP_E_BADVARTYPE, VariantClear(&v));
        // A refused clear leaves the type as it was, so the caller can still see what the variant
        // claimed to hold.
        EXPECT_EQ(vt, v.vt);
    }
    EXPECT_EQ(E_INVALIDARG, VariantClear(nullptr));
}

TEST(QzVariant, CopyDuplicatesTheTextAndTakesAnObjectReference)
{
    VARIANT src, dst;
    VariantInit(&src);
    VariantInit(&dst);
    src.vt = VT_BSTR;
    src.bstrVal = SysAllocString(L"abc");
    dst.vt = VT_BSTR;
    dst.bstrVal = SysAllocString(L"old");  // cleared by the copy
    ASSERT_EQ(S_OK, VariantCopy(&dst, &src));
    // Each variant owns its own text, so both must be cleared.
    EXPECT_NE(src.bstrVal, dst.bstrVal);
    EXPECT_EQ(0, std::wcscmp(L"abc", dst.bstrVal));
    VariantClear(&src);
    VariantClear(&dst);

    CQzForeignObject obj;
    obj.AddRef();
    src.vt = VT_DISPATCH;
    src.pdispVal = &obj;
    ASSERT_EQ(S_OK, VariantCopy(&dst, &src));
    // One reference for src and one for dst; each clear below gives back its own.
    EXPECT_EQ(2u, obj.Refs());
    VariantClear(&dst);
    VariantClear(&src);
    EXPECT_EQ(0u, obj.Refs());

    src.vt = VT_VARIANT;
    EXPECT_EQ(DISP_E_BADVARTYPE, VariantCopy(&dst, &src));
}
