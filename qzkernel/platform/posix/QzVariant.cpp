/*
 * Provides the basic VARIANT operations. Copying first clears the destination, then duplicates
 * strings and adds a reference to objects, so both records can later be cleared independently.
 */
#include "qzkernel/platform/QzVariant.h"

#include "qzkernel/platform/QzDispatch.h"

namespace {

// The by-value types whose value lives inside the VARIANT record.
bool IsKnownValueType(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8:
    case VT_CY: case VT_DATE: case VT_BSTR: case VT_DISPATCH: case VT_ERROR:
    case VT_BOOL: case VT_UNKNOWN: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4:
    case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

// Any type with VT_BYREF passes. Such a record owns nothing: the exact comparisons elsewhere
// neither free nor duplicate what it points to.
bool IsValidType(VARTYPE vt)
{
    return (vt & VT_BYREF) != 0 || IsKnownValueType(vt);
}

// The object a by-value VARIANT holds a reference on, or null.
IUnknown* OwnedObject(const VARIANT& v)
{
    if (v.vt == VT_DISPATCH)
        return v.pdispVal;
    if (v.vt == VT_UNKNOWN)
        return v.punkVal;
    return nullptr;
}

}  // namespace

void VariantInit(VARIANT* pv)
{
    pv->vt = VT_EMPTY;
    pv->wReserved1 = pv->wReserved2 = pv->wReserved3 = 0;
    pv->ullVal = 0;
}

HRESULT VariantClear(VARIANT* pv)
{
    if (!pv)
        return E_INVALIDARG;
    if (!IsValidType(pv->vt))
        return DISP_E_BADVARTYPE;
    if (pv->vt == VT_BSTR)
        SysFreeString(pv->bstrVal);
    if (IUnknown* pUnk = OwnedObject(*pv))
        pUnk->Release();
    // Resetting the record makes a second clear harmless.
    VariantInit(pv);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* pDest, const VARIANT* pSrc)
{
    if (!pDest || !pSrc)
        return E_INVALIDARG;
    // Without this test, clearing the destination would free the source's own value.
    if (pDest == pSrc)
        return S_OK;
    // Checked before the clear, so a bad source leaves the destination unchanged.
    if (!IsValidType(pSrc->vt))
        return DISP_E_BADVARTYPE;
    HRESULT hr = VariantClear(pDest);
    if (FAILED(hr))
        return hr;
    VARIANT copy = *pSrc;
    if (pSrc->vt == VT_BSTR && pSrc->bstrVal) {
        // The stored length is used, which keeps embedded null characters. If allocation fails,
        // the destination stays empty.
        copy.bstrVal = SysAllocStringLen(pSrc->bstrVal, SysStringLen(pSrc->bstrVal));
        if (!copy.bstrVal)
            return E_OUTOFMEMORY;
    }
    if (IUnknown* pUnk = OwnedObject(copy))
        pUnk->AddRef();
    *pDest = copy;
    return S_OK;
}
