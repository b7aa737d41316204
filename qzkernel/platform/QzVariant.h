// The automation value (VARIANT): a type number and one value, with the standard type
// numbers. A VARIANT owns its text or its object reference unless it holds a reference
// (VT_BYREF), which points at a value owned elsewhere.
#pragma once

#include <cstdint>

#include "qzkernel/QzTypes.h"
#include "qzkernel/platform/QzAutomationDate.h"
#include "qzkernel/platform/QzBstr.h"
#include "qzkernel/platform/QzUnknown.h"

#ifdef _WIN32
// VARIANT and its functions are the system's own (OLE automation).
#include <oleauto.h>
#else

class IDispatch;
struct SAFEARRAY;  // safe arrays are not built by this layer; the type only names the member

typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
typedef int32_t SCODE;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// A currency value: a 64-bit integer scaled by 10000.
struct CY {
    int64_t int64;
};

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0fff,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        BYTE bVal;
        short iVal;
        int32_t lVal;  // 32-bit, as the platform's LONG member
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        char cVal;
        unsigned short uiVal;
        uint32_t ulVal;
        int64_t llVal;
        uint64_t ullVal;
        int32_t intVal;
        uint32_t uintVal;
        BYTE* pbVal;
        short* piVal;
        unsigned short* puiVal;
        int32_t* plVal;
        float* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        void* byref;
    };
};
typedef VARIANT VARIANTARG;

// Makes v VT_EMPTY without looking at what it held.
void VariantInit(VARIANT* pv);
// Releases what v owns (its BSTR, its object reference) and makes it VT_EMPTY. A reference
// (VT_BYREF) owns nothing. Answers DISP_E_BADVARTYPE, leaving v as it is, for a type it does
// not know or a by-value safe array, which this layer never creates.
HRESULT VariantClear(VARIANT* pv);
// Makes pDest a copy of pSrc (a new BSTR, a new object reference) after clearing pDest.
HRESULT VariantCopy(VARIANT* pDest, const VARIANT* pSrc);

#endif
