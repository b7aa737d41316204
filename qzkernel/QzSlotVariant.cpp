// The conversions between a slot and an automation value (VARIANT). Frames, arrays and file
// references travel as automation objects that share the slot's data.
#include <new>

#include "qzkernel/QzComObjects.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzSlot.h"
#include "qzkernel/platform/QzClassRegistry.h"

namespace {

// A chain of VT_BYREF|VT_VARIANT longer than this is refused rather than followed without end.
const int kMaxVariantDepth = 16;

// Serves types that are known but have no slot form, and chains of references that have grown too
// long. Being noreturn, it can end a case of the switch in StoreVariant without a return.
[[noreturn]] void ThrowNotSupported()
{
    QzThrowException(qzSlotTypeNotSupported, "Type not supported in a VARIANT", nullptr);
}

// Throws the same code as ThrowNotSupported, so a caller that must tell the two apart has just the
// message text to go by.
[[noreturn]] void ThrowUnknownType()
{
    QzThrowException(qzSlotTypeNotSupported, "Unknown type in a VARIANT", nullptr);
}

// Covers an object that answers to none of the three interfaces as well as one that answers but is
// not of our class. The code is qzGenericError here, not qzSlotTypeNotSupported.
[[noreturn]] void ThrowUnhandledDispatch()
{
    QzThrowException(qzGenericError, "Unhandled Dispatch in a VARIANT", nullptr);
}

// The value a by-reference VARIANT points at; a null reference is refused.
template <typename T>
const T& Referenced(const T* p)
{
    // Just the reference itself is tested; what it leads to may still be null. A null BSTR behind
    // pbstrVal goes on to StoreText and becomes an empty text, while a null interface behind
    // ppdispVal is refused by StoreObject.
    if (!p)
        QzThrowException(qzInvalidParameter, "NULL reference in a VARIANT", nullptr);
    return *p;
}

// Holds one interface reference and gives it back however the scope is left.
class CQzInterfaceHold {
public:
    // Takes over a reference the caller already owns and adds none, which fits the counted
    // pointers that QueryInterface and CoCreateInstance hand out.
    explicit CQzInterfaceHold(IUnknown* p) : m_p(p) {}
    // A copy would release the same reference a second time.
    CQzInterfaceHold(const CQzInterfaceHold&) = delete;
    CQzInterfaceHold& operator=(const CQzInterfaceHold&) = delete;
    ~CQzInterfaceHold()
    {
        if (m_p)
            m_p->Release();
    }
    IUnknown* Get() const { return m_p; }
    // Afterwards the destructor finds null and releases nothing, so the reference must already
    // have another owner or be taken from the result.
    IUnknown* Detach()
    {
        IUnknown* p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    IUnknown* m_p;
};

// One of our automation classes behind an interface pointer, or null. Every interface of an
// automation object starts with IUnknown, so the run-time check starts from there.
template <class TObject>
TObject* OurObject(IUnknown* pUnk)
{
    return dynamic_cast<TObject*>(pUnk);
}

// Asks pUnk for iid. When it answers, stores the handle its object wraps and returns true;
// an answer from an object that is not ours is refused.
template <class TObject, typename TStore>
bool StoreWrapped(IUnknown* pUnk, REFIID iid, TStore store)
{
    void* pv = nullptr;
    // False means "not this kind of object" and lets StoreObject try the next interface.
    if (FAILED(pUnk->QueryInterface(iid, &pv)) || !pv)
        return false;
    // QueryInterface added a reference that must be given back even when the class check or store
    // throws. The slot receives the wrapped handle, not this interface.
    CQzInterfaceHold hold(static_cast<IUnknown*>(pv));
    TObject* pObject = OurObject<TObject>(hold.Get());
    if (!pObject)
        ThrowUnhandledDispatch();
    store(pObject->Handle());
    return true;
}

// Tries frame, array and file reference in turn. The first interface that is answered decides,
// since StoreWrapped throws for a foreign object instead of letting the next one be tried. The
// caller's own reference to pUnk is left alone.
void StoreObject(CQzSlot& slot, IUnknown* pUnk)
{
    if (!pUnk)
        QzThrowException(qzGenericError, "NULL Dispatch/Unknown in a VARIANT", nullptr);
    if (StoreWrapped<CQzComFrame>(pUnk, IID_IQzFrame,
                                  [&](const CQzFrame& f) { slot.SetFrame(f); }))
        return;
    if (StoreWrapped<CQzComArray>(pUnk, IID_IQzArray,
                                  [&](const CQzArray& a) { slot.SetArray(a); }))
        return;
    if (StoreWrapped<CQzComFileRef>(pUnk, IID_IQzFileRef,
                                    [&](const CQzFileRef& r) { slot.SetFileRef(r); }))
        return;
    ThrowUnhandledDispatch();
}

void StoreDate(CQzSlot& slot, DATE date)
{
    SYSTEMTIME st;
    if (!VariantTimeToSystemTime(date, &st))
        QzThrowException(qzInvalidParameter, "Invalid date in a VARIANT", nullptr);
    slot.SetDate(CQzDateTime(st));
}

void StoreText(CQzSlot& slot, BSTR bstr)
{
    // By COM convention a null BSTR equals an empty text, so it is stored as one rather than
    // refused.
    slot.SetString(bstr ? static_cast<const wchar_t*>(bstr) : L"");
}

// Dispatches on the exact value of vt, so a by-reference form needs a case of its own, and a tag
// that is not listed, such as VT_EMPTY or a by-value VT_UI2, ends in ThrowUnknownType. nDepth is
// the number of nested VARIANTs already followed.
void StoreVariant(CQzSlot& slot, const VARIANT& v, int nDepth)
{
    switch (v.vt) {
    case VT_UI1: slot.SetByte(v.bVal); return;
    case VT_BYREF | VT_UI1: slot.SetByte(Referenced(v.pbVal)); return;
    case VT_I2: slot.SetShort(v.iVal); return;
    case VT_BYREF | VT_I2: slot.SetShort(Referenced(v.piVal)); return;
    // The 16 bits are kept but read as signed: 65535 is stored as -1 and 40000 as -25536.
    case VT_BYREF | VT_UI2: slot.SetShort(static_cast<short>(Referenced(v.puiVal))); return;
    case VT_I4: slot.SetLong(v.lVal); return;
    case VT_BYREF | VT_I4: slot.SetLong(Referenced(v.plVal)); return;
    case VT_R4: slot.SetFloat(v.fltVal); return;
    case VT_BYREF | VT_R4: slot.SetFloat(Referenced(v.pfltVal)); return;
    case VT_R8: slot.SetDouble(v.dblVal); return;
    case VT_BYREF | VT_R8: slot.SetDouble(Referenced(v.pdblVal)); return;
    // VARIANT_TRUE is -1 and the test is for equality, so another number, 1 included, is stored as
    // false.
    case VT_BOOL: slot.SetBool(v.boolVal == VARIANT_TRUE); return;
    case VT_BYREF | VT_BOOL: slot.SetBool(Referenced(v.pboolVal) == VARIANT_TRUE); return;
    case VT_DATE: StoreDate(slot, v.date); return;
    case VT_BYREF | VT_DATE: StoreDate(slot, Referenced(v.pdate)); return;
    case VT_BSTR: StoreText(slot, v.bstrVal); return;
    case VT_BYREF | VT_BSTR: StoreText(slot, Referenced(v.pbstrVal)); return;
    case VT_DISPATCH: StoreObject(slot, v.pdispVal); return;
    case VT_BYREF | VT_DISPATCH: StoreObject(slot, Referenced(v.ppdispVal)); return;
    case VT_UNKNOWN: StoreObject(slot, v.punkVal); return;
    case VT_BYREF | VT_UNKNOWN: StoreObject(slot, Referenced(v.ppunkVal)); return;
    case VT_BYREF | VT_VARIANT:
        // SetVariant starts at depth 0, so 16 references are followed, at depths 0 to 15, and a
        // 17th is refused. This also stops a VARIANT that refers to itself.
        if (nDepth >= kMaxVariantDepth)
            ThrowNotSupported();
        StoreVariant(slot, Referenced(v.pvarVal), nDepth + 1);
        return;
    case VT_NULL: case VT_CY: case VT_ERROR: case VT_VARIANT: case VT_BYREF | VT_CY:
    case VT_BYREF | VT_ERROR: case VT_BYREF: case VT_ARRAY | VT_UI1:
        ThrowNotSupported();
    default:
        ThrowUnknownType();
    }
}

// Sets the tag alone; the caller must fill the union member that belongs to vt before passing the
// VARIANT on.
VARIANT MakeVariant(VARTYPE vt)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}

VARIANT TextVariant(const CQzString& s)
{
    VARIANT v = MakeVariant(VT_BSTR);
    v.bstrVal = QzBstrFromMultiByte(s);
    // On failure v holds a null text, so nothing is left to free. Otherwise the BSTR belongs to
    // whoever receives the VARIANT and goes with VariantClear.
    if (!v.bstrVal)
        QzThrowException(qzOutOfMemory, "Out of memory while converting a string to a variant",
                         nullptr);
    return v;
}

VARIANT DateVariant(const CQzDateTime& t)
{
    SYSTEMTIME st = t;
    VARIANT v = MakeVariant(VT_DATE);
    if (!SystemTimeToVariantTime(&st, &v.date))
        QzThrowException(qzInvalidParameter, "Invalid date in a slot",
                         "Cannot convert a Date to a Variant");
    return v;
}

// A new automation object of class TObject sharing the data of h, as a VT_DISPATCH.
template <class TObject, class THandle>
VARIANT ObjectVariant(const THandle& h, REFCLSID clsid, REFIID iid, const char* pszReason)
{
    void* pv = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &pv);
    if (FAILED(hr) || !pv)
        QzThrowException(qzCOMError, "COM Error", pszReason);
    CQzInterfaceHold hold(static_cast<IUnknown*>(pv));
    // The registry may hold another class under our identifier.
    TObject* pObject = OurObject<TObject>(hold.Get());
    if (!pObject)
        QzThrowException(qzCOMError, "COM Error", pszReason);
    pObject->Handle() = h;
    VARIANT v = MakeVariant(VT_DISPATCH);
    v.pdispVal = pObject;
    // The VARIANT now owns the reference that CoCreateInstance returned. Without this call the
    // holder would release it on return and pdispVal could point at a destroyed object.
    hold.Detach();
    return v;
}

[[noreturn]] void ThrowCannotConvert(const char* pszReason)
{
    QzThrowException(qzTypeMismatch, "Type mismatch", pszReason);
}

}  // namespace

// The old value is released before the conversion, so it does not come back when StoreVariant
// throws.
CQzSlot& CQzSlot::SetVariant(const VARIANT& v)
{
    ReleaseValue();
    StoreVariant(*this, v, 0);
    return *this;
}

// The result may own a BSTR or an interface reference, so the caller must end it with
// VariantClear. Reading a frame, array or file reference creates a new automation object on each
// call.
VARIANT CQzSlot::GetVariant() const
{
    PrepareRead(m_nType);  // the missing-slot check of every typed read
    VARIANT v;
    switch (m_nType) {
    case qzSlotString: return TextVariant(GetString());
    case qzSlotByte: v = MakeVariant(VT_UI1); v.bVal = GetByte(); return v;
    case qzSlotShort: v = MakeVariant(VT_I2); v.iVal = GetShort(); return v;
    case qzSlotBool:
        v = MakeVariant(VT_BOOL);
        v.boolVal = GetBool() ? VARIANT_TRUE : VARIANT_FALSE;
        return v;
    // VT_I4 carries 32 bits while long is wider on some platforms, hence the cast.
    // QzSlotValue<long>::Validate refuses numbers outside that range.
    case qzSlotLong: v = MakeVariant(VT_I4); v.lVal = static_cast<int32_t>(GetLong()); return v;
    case qzSlotFloat: v = MakeVariant(VT_R4); v.fltVal = GetFloat(); return v;
    case qzSlotDouble: v = MakeVariant(VT_R8); v.dblVal = GetDouble(); return v;
    case qzSlotDate: return DateVariant(GetDate());
    case qzSlotFrame:
        return ObjectVariant<CQzComFrame>(GetFrame(), CLSID_QzComFrame, IID_IQzFrame,
                                          "Cannot create a new instance of an COM Frame");
    case qzSlotArray:
        return ObjectVariant<CQzComArray>(GetArray(), CLSID_QzComArray, IID_IQzArray,
                                          "Cannot create a new instance of an COM Array");
    case qzSlotFileRef:
        return ObjectVariant<CQzComFileRef>(GetFileRef(), CLSID_QzComFileRef, IID_IQzFileRef,
                                            "Cannot create a new instance of an COM FileRef");
    case qzSlotBuff: ThrowCannotConvert("Cannot convert a Buff to a Variant");
    default: ThrowCannotConvert("Cannot convert a undefined slot value to a Variant");
    }
}
