/*
 * Holds one typed value as a type code plus one value word, and keeps the reference counts and
 * owned copies behind that word in balance. Setters of payloads first obtain a new reference or
 * copy, then hand it to Store, which releases the old value and takes over the new one; a setter
 * that cannot get its payload leaves the slot Undefined and throws. Typed reads first pass the
 * check in PrepareRead, which also has the owning collection drop the entry of an Undefined slot.
 * SharePayload and ReleasePayload mirror each other by type, so a new payload type needs a case in
 * both.
 */
#include "qzkernel/QzSlot.h"

#include <cstring>
#include <new>

#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzCollectionData.h"
#include "qzkernel/QzConv.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzInterlocked.h"
#include "qzkernel/QzPool.h"

namespace {

struct SQzSlotTypeInfo {
    const char* pszName;
    const char* pszTag;
    const char* pszExpected;
};

// Indexed by the type code itself, so the order must follow QzSlotType: row 5 is Long. Row 1 fills
// a number the enum does not use; without it each later name would shift by one.
const SQzSlotTypeInfo s_typeInfo[] = {
    {"String", "STR", "a String"},
    {"Unknown type", nullptr, ""},
    {"Byte", "BYT", "a Byte"},
    {"Short", "SHR", "a Short"},
    {"Bool", "BOO", "a BOOL"},
    {"Long", "LNG", "a Long"},
    {"Float", "FLT", "a Float"},
    {"Double", "DBL", "a Double"},
    {"Date", "DAT", "a Date"},
    {"Buff", "BUF", "a Buff"},
    {"Frame", "FRA", "a Frame"},
    {"Array", "ARR", "an Array"},
    {"Undefined", "UND", ""},
    {"WinCE Exception", "EXC", ""},
    {"File Ref", "FRF", "a File Ref"},
    {"Pointer", "PTR", "a Pointer"},
    {"Long64", "L64", ""},
};
const SQzSlotTypeInfo s_unknownType = {"Unknown type", nullptr, ""};

const SQzSlotTypeInfo& TypeInfo(long nType)
{
    // Codes 0 to 16 have a row; -1 or 17 gets the fallback row instead of a read outside the
    // table.
    if (nType < 0 || nType >= static_cast<long>(sizeof(s_typeInfo) / sizeof(s_typeInfo[0])))
        return s_unknownType;
    return s_typeInfo[nType];
}

// Drops one reference held on a handle-managed payload, by the handle's own release rule: the
// temporary handle takes a reference, the slot's own is given up, and the handle's destructor
// frees the payload when it was the last.
template <typename THandle, typename TData>
void DropHandleReference(TData* pData, int32_t* pnRefs)
{
    // With a count of 1 the handle makes it 2, the decrement brings it back to 1, and the handle's
    // destructor takes it to 0 and frees. Decrementing first would leave a moment with a count of
    // 0 on a payload still in use.
    THandle handle(pData);
    QzInterlockedDecrement(pnRefs);
}

// A Date slot owns a copy of its value, a small record from the pool.
CQzDateTime* NewDate(const CQzDateTime& t)
{
    void* p = QzPoolAlloc(sizeof(CQzDateTime));
    return p ? new (p) CQzDateTime(t) : nullptr;
}

void DeleteDate(CQzDateTime* pDate)
{
    if (!pDate)
        return;
    // Built by placement new in pool memory, so the destructor is called by hand and the block
    // goes back with the size it was allocated with.
    pDate->~CQzDateTime();
    QzPoolFree(pDate, sizeof(CQzDateTime));
}

int Sign(long long a, long long b)
{
    // Compares instead of subtracting, since a difference such as 2147483647 - (-1) would not fit
    // the int result.
    return a < b ? -1 : (a > b ? 1 : 0);
}

int CompareDoubles(double a, double b)
{
    // A NaN is the one value unequal to itself, so a != a detects it; a pair with a NaN counts as
    // equal and gives 0.
    if (a == b || a != a || b != b)
        return 0;
    return a < b ? -1 : 1;
}

}  // namespace

CQzSlot::CQzSlot(CQzCollectionData* pOwner) : m_nType(qzSlotUndefined), m_pOwner(pOwner)
{
    m_Value = UQzSlotValue();
}

// The copy has no owner, even when src is an entry of a collection, so a read of it while
// Undefined removes nothing.
CQzSlot::CQzSlot(const CQzSlot& src) : CQzObject(src), m_nType(qzSlotUndefined), m_pOwner(nullptr)
{
    m_Value = UQzSlotValue();
    SetError(QzCatchCode([&]() -> long {
        *this = src;
        // Hands back the code the base copy already took over, so SetError does not wipe it when
        // the assignment succeeds.
        return GetError();
    }));
}

CQzSlot::~CQzSlot()
{
    ReleaseValue();
}

const char* CQzSlot::TypeName(long nType)
{
    return TypeInfo(nType).pszName;
}

const char* CQzSlot::TypeTag(long nType)
{
    return TypeInfo(nType).pszTag;
}

CQzString CQzSlot::GetTypeName() const
{
    return CQzString(TypeName(m_nType));
}

const char* CQzSlot::GetTypeTag() const
{
    return TypeTag(m_nType);
}

CQzCollectionData* CQzSlot::GetCollectionData() const
{
    // Borrowed: no reference is added, so the pointer lasts only as long as something else keeps
    // the collection alive.
    return (m_nType == qzSlotFrame || m_nType == qzSlotArray) ? m_Value.pcoll : nullptr;
}

// The one place that knows how each type holds its payload: a new reference for shared
// payloads, a new copy for owned ones, the word itself for scalars.
CQzSlot::UQzSlotValue CQzSlot::SharePayload(long nType, UQzSlotValue value)
{
    UQzSlotValue copy;
    copy.p = nullptr;
    switch (nType) {
    case qzSlotString:
        QzInterlockedIncrement(&value.pstr->m_nRefs);
        return value;
    case qzSlotBuff:
        QzInterlockedIncrement(&value.pbuf->m_nRefCount);
        return value;
    case qzSlotFrame:
    case qzSlotArray:
        value.pcoll->AddRef();
        return value;
    case qzSlotFileRef:
        QzInterlockedIncrement(&value.pref->m_nRefCount);
        return value;
    case qzSlotByte:
    case qzSlotShort:
    case qzSlotBool:
    case qzSlotLong:
    case qzSlotPointer:
        return value;
    case qzSlotFloat:
        // The round trip through float keeps the rule that a Float slot's word is exactly a
        // widened float.
        copy.d = static_cast<double>(static_cast<float>(value.d));
        return copy;
    case qzSlotDouble:
        return value;
    case qzSlotDate:
        copy.pdt = NewDate(*value.pdt);
        if (!copy.pdt)
            QzThrowException(qzOutOfMemory, "Out of memory while creating a new date time slot",
                             nullptr);
        return copy;
    case qzSlotUndefined:
        QzThrowException(qzWrongUserType, "Undefined source in assignation", nullptr);
    default:
        QzThrowException(qzWrongUserType, "Bad type in a slot", nullptr);
    }
}

void CQzSlot::ReleasePayload(long nType, UQzSlotValue value)
{
    switch (nType) {
    case qzSlotString:
        CQzString::ReleaseData(value.pstr);
        break;
    case qzSlotBuff:
        DropHandleReference<CQzBuffer>(value.pbuf, &value.pbuf->m_nRefCount);
        break;
    case qzSlotFrame:
    case qzSlotArray:
        value.pcoll->Release();
        break;
    case qzSlotFileRef:
        DropHandleReference<CQzFileRef>(value.pref, &value.pref->m_nRefCount);
        break;
    case qzSlotDate:
        DeleteDate(value.pdt);
        break;
    default:
        break;
    }
}

// The slot is Undefined before the payload goes, so whatever the release sets off never sees
// a half-released value.
void CQzSlot::ReleaseValue()
{
    long nType = m_nType;
    UQzSlotValue value = m_Value;
    m_nType = qzSlotUndefined;
    m_Value = UQzSlotValue();
    ReleasePayload(nType, value);
}

void CQzSlot::EndInPlace(CQzSlot* pSlot, CQzSlot& held)
{
    held.Store(pSlot->m_nType, pSlot->m_Value);
    // The value now belongs to held; without this the destructor below would release the same
    // payload a second time.
    pSlot->m_nType = qzSlotUndefined;
    pSlot->m_Value = UQzSlotValue();
    // Entries build exactly a CQzSlot in their storage: no virtual call is needed to end it.
    pSlot->CQzSlot::~CQzSlot();
}

void CQzSlot::Store(long nType, UQzSlotValue value)
{
    // Callers must already own value, through a new reference or copy: this release can free the
    // old payload and whatever only it kept alive.
    ReleaseValue();
    m_Value = value;
    m_nType = nType;
}

void CQzSlot::StoreInt(long nType, int32_t n)
{
    // Clears the whole word first, because n covers only four of its bytes.
    UQzSlotValue value = UQzSlotValue();
    value.n = n;
    Store(nType, value);
}

void CQzSlot::FailSet(long nCode, const char* pszMessage)
{
    ReleaseValue();
    QzThrowException(nCode, pszMessage, nullptr);
}

CQzSlot& CQzSlot::operator=(const CQzSlot& src)
{
    // Besides saving work, this lets an Undefined slot be assigned to itself without the throw
    // that an Undefined source causes.
    if (this == &src)
        return *this;
    if (src.GetError() != qzSuccess)
        QzThrowException(qzGenericError, "Error in a variant", nullptr);
    // The new reference is taken before the old value goes: src may live inside a collection
    // that only this slot keeps alive.
    UQzSlotValue value;
    try {
        value = SharePayload(src.m_nType, src.m_Value);
    } catch (CQzException*) {
        // An Undefined or unknown source, or a date that gets no memory, leaves this slot
        // Undefined; the same exception then goes on to the caller.
        ReleaseValue();
        throw;
    }
    Store(src.m_nType, value);
    return *this;
}

// The text is built before the old value goes: psz may point into this slot's own string.
template <typename TChar>
CQzSlot& CQzSlot::SetText(const TChar* psz)
{
    CQzString s;
    long nCode = QzCatchCode([&]() -> long {
        s = psz;
        return qzSuccess;
    });
    if (nCode != qzSuccess)
        FailSet(qzOutOfMemory, "Unable to copy QZString in a slot");
    return SetString(s);
}

// The new block is adopted as it is, with no string handle around it.
CQzSlot& CQzSlot::SetString(const char* psz)
{
    UQzSlotValue value;
    value.pstr = nullptr;
    QzCatchCode([&]() -> long {
        value.pstr = CQzString::NewData(psz);
        return qzSuccess;
    });
    // A block without text is no use to a String slot, since Compare passes m_pszText straight to
    // strcmp, so it is given back and treated as a failure.
    if (value.pstr && !value.pstr->m_pszText) {
        CQzString::ReleaseData(value.pstr);
        value.pstr = nullptr;
    }
    if (!value.pstr)
        FailSet(qzOutOfMemory, "Unable to copy QZString in a slot");
    // The reference that came with the new block becomes the slot's, so SharePayload is not called
    // here. psz may point into the old string, which goes only now.
    Store(qzSlotString, value);
    return *this;
}

CQzSlot& CQzSlot::SetString(const wchar_t* pwsz)
{
    return SetText(pwsz);
}

void CQzSlot::StoreShared(long nType, UQzSlotValue value, long nFailCode, const char* pszFailure)
{
    if (!value.p)
        FailSet(nFailCode, pszFailure);
    // The argument is evaluated before Store runs, so the new reference exists before the old
    // value is released, also when both are the same payload.
    Store(nType, SharePayload(nType, value));
}

CQzSlot& CQzSlot::SetString(const CQzString& s)
{
    UQzSlotValue value;
    SQzStringData* pData = s.GetStringData();
    value.pstr = pData && pData->m_pszText ? pData : nullptr;
    StoreShared(qzSlotString, value, qzOutOfMemory, "Unable to copy QZString in a slot");
    return *this;
}

CQzSlot& CQzSlot::SetFileRef(const CQzFileRef& r)
{
    UQzSlotValue value;
    value.pref = r.GetFileRefData();
    StoreShared(qzSlotFileRef, value, qzOutOfMemory, "Unable to copy QZFileRef in a slot");
    return *this;
}

CQzSlot& CQzSlot::SetBuff(const CQzBuffer& b)
{
    UQzSlotValue value;
    value.pbuf = b.GetBuffData();
    StoreShared(qzSlotBuff, value, qzGenericError, "Error in a slot");
    return *this;
}

CQzSlot& CQzSlot::SetFrame(const CQzFrame& f)
{
    UQzSlotValue value;
    value.pcoll = f.GetData();
    StoreShared(qzSlotFrame, value, qzGenericError, "Error in a slot");
    return *this;
}

CQzSlot& CQzSlot::SetArray(const CQzArray& a)
{
    UQzSlotValue value;
    value.pcoll = a.GetData();
    StoreShared(qzSlotArray, value, qzGenericError, "Error in a slot");
    return *this;
}

long CQzSlot::SetEmptyFrame()
{
    return QzCatchCode([&]() -> long {
        CQzFrame frame;
        if (!frame.IsValid())
            return frame.GetError();
        SetFrame(frame);
        return qzSuccess;
    });
}

long CQzSlot::SetEmptyArray()
{
    return QzCatchCode([&]() -> long {
        CQzArray array;
        if (!array.IsValid())
            return array.GetError();
        SetArray(array);
        return qzSuccess;
    });
}

CQzSlot& CQzSlot::SetPointer(void* p)
{
    UQzSlotValue value;
    value.p = p;
    // Kept as a bare address: ReleasePayload does nothing for this type, so the caller stays
    // responsible for what it points to.
    Store(qzSlotPointer, value);
    return *this;
}

CQzSlot& CQzSlot::SetBool(BOOL b)
{
    // Any non-zero BOOL becomes 1, so SetBool(5) still passes CheckTrue, which tests for exactly
    // 1.
    StoreInt(qzSlotBool, b ? 1 : 0);
    return *this;
}

long CQzSlot::SetTrue()
{
    SetBool(TRUE);
    return qzSuccess;
}

long CQzSlot::SetFalse()
{
    SetBool(FALSE);
    return qzSuccess;
}

CQzSlot& CQzSlot::SetByte(BYTE n)
{
    StoreInt(qzSlotByte, n);
    return *this;
}

CQzSlot& CQzSlot::SetShort(short n)
{
    StoreInt(qzSlotShort, n);
    return *this;
}

CQzSlot& CQzSlot::SetLong(long n)
{
    // Throws directly and not through FailSet, so the old value stays. Where long has 64 bits,
    // 2147483648 is refused here instead of being cut by the cast.
    if (!QzFitsInt32(n))
        QzThrowException(qzInvalidParameter, "A Long slot holds a 32-bit value", nullptr);
    StoreInt(qzSlotLong, static_cast<int32_t>(n));
    return *this;
}

void CQzSlot::StoreDouble(long nType, double d)
{
    UQzSlotValue value;
    value.d = d;
    Store(nType, value);
}

CQzSlot& CQzSlot::SetFloat(float f)
{
    StoreDouble(qzSlotFloat, f);
    return *this;
}

CQzSlot& CQzSlot::SetDouble(double d)
{
    StoreDouble(qzSlotDouble, d);
    return *this;
}

CQzSlot& CQzSlot::SetDate(const CQzDateTime& t)
{
    UQzSlotValue value;
    value.pdt = NewDate(t);
    if (!value.pdt)
        FailSet(qzOutOfMemory, "Out of memory while creating a new date time slot");
    Store(qzSlotDate, value);
    return *this;
}

void CQzSlot::PrepareRead(long nWanted) const
{
    if (m_nType == qzSlotUndefined) {
        // Removing the entry destroys this slot: nothing of it is touched afterwards.
        CQzCollectionData* pOwner = m_pOwner;
        // A free-standing slot has no owner and only throws. The cast is needed because reads are
        // const, although this one removes the entry.
        if (pOwner)
            pOwner->RemoveSlot(const_cast<CQzSlot*>(this));
        QzThrowException(qzPathError, "A slot is missing", nullptr);
    }
    if (m_nType == nWanted)
        return;
    CQzString sReason("Wanted ");
    sReason += TypeInfo(nWanted).pszExpected;
    sReason += " got ";
    sReason += TypeName(m_nType);
    QzThrowException(qzTypeMismatch, "Type mismatch when reading a slot", sReason);
}

CQzString CQzSlot::GetString() const
{
    PrepareRead(qzSlotString);
    return CQzString(m_Value.pstr);
}

CQzFileRef CQzSlot::GetFileRef() const
{
    PrepareRead(qzSlotFileRef);
    return CQzFileRef(m_Value.pref);
}

BYTE CQzSlot::GetByte() const
{
    PrepareRead(qzSlotByte);
    return static_cast<BYTE>(m_Value.n);
}

short CQzSlot::GetShort() const
{
    PrepareRead(qzSlotShort);
    return static_cast<short>(m_Value.n);
}

BOOL CQzSlot::GetBool() const
{
    PrepareRead(qzSlotBool);
    return m_Value.n;
}

long CQzSlot::GetLong() const
{
    PrepareRead(qzSlotLong);
    return m_Value.n;
}

void* CQzSlot::GetPointer() const
{
    PrepareRead(qzSlotPointer);
    return m_Value.p;
}

float CQzSlot::GetFloat() const
{
    PrepareRead(qzSlotFloat);
    return static_cast<float>(m_Value.d);
}

double CQzSlot::GetDouble() const
{
    PrepareRead(qzSlotDouble);
    return m_Value.d;
}

CQzDateTime CQzSlot::GetDate() const
{
    PrepareRead(qzSlotDate);
    return *m_Value.pdt;
}

CQzBuffer CQzSlot::GetBuff() const
{
    PrepareRead(qzSlotBuff);
    return CQzBuffer(m_Value.pbuf);
}

const char* CQzSlot::ViewString() const
{
    PrepareRead(qzSlotString);
    const SQzStringData* pData = m_Value.pstr;
    return pData && pData->m_pszText ? pData->m_pszText : "";
}

const CQzBuffData* CQzSlot::ViewBuff() const
{
    PrepareRead(qzSlotBuff);
    return m_Value.pbuf;
}

CQzFrame CQzSlot::GetFrame() const
{
    PrepareRead(qzSlotFrame);
    return CQzFrame(m_Value.pcoll);
}

CQzArray CQzSlot::GetArray() const
{
    PrepareRead(qzSlotArray);
    return CQzArray(m_Value.pcoll);
}

long CQzSlot::CheckTrue() const
{
    // Tests the type itself and not through PrepareRead, so an Undefined slot gives qzTypeMismatch
    // with no throw and no removal of its entry.
    if (m_nType != qzSlotBool)
        return qzTypeMismatch;
    return m_Value.n == 1 ? qzSuccess : qzPathError;
}

long CQzSlot::CheckFalse() const
{
    if (m_nType != qzSlotBool)
        return qzTypeMismatch;
    return m_Value.n == 0 ? qzSuccess : qzPathError;
}

int CQzSlot::Compare(const CQzSlot& other) const
{
    // There is no conversion between types: a Byte 3 and a Short 3 throw instead of comparing
    // equal.
    if (m_nType != other.m_nType) {
        CQzString sReason("One of the values is of type ");
        sReason += TypeName(m_nType);
        sReason += " and the other of class ";
        sReason += TypeName(other.m_nType);
        sReason += ".";
        QzThrowException(qzTypeMismatch,
                         "Trying to compare two values of different types (different class)",
                         sReason);
    }
    switch (m_nType) {
    case qzSlotString:
        // Plain byte order: upper and lower case differ, and "B" sorts before "a".
        return std::strcmp(m_Value.pstr->m_pszText, other.m_Value.pstr->m_pszText);
    case qzSlotFileRef:
        // Only the path counts; file references that differ in name or flags still compare as 0.
        return std::strcmp(m_Value.pref->m_strPath, other.m_Value.pref->m_strPath);
    case qzSlotByte:
    case qzSlotShort:
    case qzSlotBool:
    case qzSlotLong:
        return Sign(m_Value.n, other.m_Value.n);
    case qzSlotFloat:
    case qzSlotDouble:
        return CompareDoubles(m_Value.d, other.m_Value.d);
    case qzSlotDate:
        return m_Value.pdt->Compare(*other.m_Value.pdt);
    case qzSlotBuff:
    case qzSlotFrame:
    case qzSlotArray:
        // Tests identity, not content: two buffers with equal bytes in separate blocks give 1, and
        // 1 again with the sides swapped, so this tells same from different but gives no order.
        return m_Value.p == other.m_Value.p ? 0 : 1;
    case qzSlotPointer: {
        // Compared as integers, because the language defines no order for < on pointers into
        // unrelated objects.
        uintptr_t a = reinterpret_cast<uintptr_t>(m_Value.p);
        uintptr_t b = reinterpret_cast<uintptr_t>(other.m_Value.p);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    // Two Undefined slots end here and throw, as does any type with no case above.
    default: {
        CQzString sReason("Unsupported type ");
        sReason += TypeName(m_nType);
        QzThrowException(qzGenericError, "Failed to compare two values", sReason);
    }
    }
}

void CQzSlot::Format(CQzString& s) const
{
    switch (m_nType) {
    case qzSlotString:
        s = CQzString(m_Value.pstr);
        break;
    case qzSlotByte:
        s = QzByteToString(static_cast<BYTE>(m_Value.n));
        break;
    case qzSlotShort:
        s = QzShortToString(static_cast<short>(m_Value.n));
        break;
    case qzSlotLong:
        s = QzLongToString(m_Value.n);
        break;
    case qzSlotBool:
        s = m_Value.n ? "true" : "nil";
        break;
    case qzSlotFloat:
        s = QzFloatToString(static_cast<float>(m_Value.d));
        break;
    case qzSlotDouble:
        s = QzDoubleToString(m_Value.d);
        break;
    case qzSlotDate:
        s = m_Value.pdt->Format();
        break;
    case qzSlotFrame:
        s = "[FRAME]";
        break;
    case qzSlotArray:
        s = "[ARRAY]";
        break;
    // A path "a.txt" with the name "b" can give "a.txt, b, named, not autodelete".
    case qzSlotFileRef: {
        const SQzFileRefData* pRef = m_Value.pref;
        s = pRef->m_strPath;
        s += ", ";
        s += pRef->m_strName;
        s += pRef->m_bNamed ? ", named" : ", not named";
        s += pRef->m_bAutoDelete ? ", autodelete" : ", not autodelete";
        break;
    }
    case qzSlotPointer:
        s = QzPointerToString(m_Value.p);
        break;
    default:
        // Buff, Undefined and the other types without a case give an empty text; s is emptied so
        // that no earlier text of the caller is left.
        s.Empty();
        break;
    }
}
