// One typed value: the cell of a frame (a named entry) or of an array (an indexed entry). A
// slot holds a scalar inline, or one reference on a shared payload (string, buffer, frame,
// array, file reference), or an owned copy (date). Float and Double values live in the value
// word itself, which is wide enough for a double on the 64-bit build. Typed reads throw
// CQzException* for a missing slot or another type.
#pragma once

#include <cstdint>

#include "qzkernel/QzDateTime.h"
#include "qzkernel/QzObject.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/QzString.h"
#include "qzkernel/platform/QzVariant.h"

class CQzCollectionData;
class CQzFrame;
class CQzArray;
class CQzBuffer;
class CQzBuffData;
class CQzFileRef;
struct SQzFileRefData;

enum QzSlotType : long {
    qzSlotString = 0,
    qzSlotByte = 2,
    qzSlotShort = 3,
    qzSlotBool = 4,
    qzSlotLong = 5,
    qzSlotFloat = 6,
    qzSlotDouble = 7,
    qzSlotDate = 8,
    qzSlotBuff = 9,
    qzSlotFrame = 10,
    qzSlotArray = 11,
    qzSlotUndefined = 12,
    qzSlotWinCEException = 13,
    qzSlotFileRef = 14,
    qzSlotPointer = 15,
    qzSlotLong64 = 16,
};

class CQzSlot : public CQzObject {
public:
    // An Undefined slot; pOwner is the collection data whose entry it is, or null.
    explicit CQzSlot(CQzCollectionData* pOwner = nullptr);
    // Copies the error code, then the value as operator= does; a failure is kept as the
    // error code.
    CQzSlot(const CQzSlot& src);
    virtual ~CQzSlot();

    // Shares or copies src's value by its type; throws qzGenericError for a source in error
    // and qzWrongUserType for an Undefined or unknown source (this slot is then Undefined).
    CQzSlot& operator=(const CQzSlot& src);

    // Setters: the old value is released, then the new one stored.
    CQzSlot& SetString(const char* psz);
    CQzSlot& SetString(const wchar_t* pwsz);
    CQzSlot& SetString(const CQzString& s);
    CQzSlot& SetFileRef(const CQzFileRef& r);
    CQzSlot& SetPointer(void* p);
    CQzSlot& SetBool(BOOL b);
    long SetTrue();
    long SetFalse();
    CQzSlot& SetByte(BYTE n);
    CQzSlot& SetShort(short n);
    // A value outside the 32-bit range throws qzInvalidParameter and leaves the slot as it was.
    CQzSlot& SetLong(long n);
    CQzSlot& SetFloat(float f);
    CQzSlot& SetDouble(double d);
    CQzSlot& SetDate(const CQzDateTime& t);
    CQzSlot& SetBuff(const CQzBuffer& b);
    CQzSlot& SetFrame(const CQzFrame& f);
    CQzSlot& SetArray(const CQzArray& a);
    long SetEmptyFrame();
    long SetEmptyArray();

    // Automation values (QzSlotVariant.cpp). SetVariant releases the value before it looks at
    // v, so a VARIANT it refuses (thrown) leaves the slot Undefined. GetVariant gives a new
    // VARIANT that the caller clears with VariantClear; frames, arrays and file references
    // become automation objects sharing the slot's data.
    CQzSlot& SetVariant(const VARIANT& v);
    VARIANT GetVariant() const;

    long GetType() const { return m_nType; }
    CQzString GetTypeName() const;
    const char* GetTypeTag() const;
    // The name and tag texts of any type code ("Unknown type" and null for codes without).
    static const char* TypeName(long nType);
    static const char* TypeTag(long nType);

    // Typed reads. An Undefined slot is a missing one: its owner first removes the entry that
    // holds it (destroying this slot), then qzPathError "A slot is missing" is thrown.
    // Another type throws qzTypeMismatch.
    CQzString GetString() const;
    CQzFileRef GetFileRef() const;
    BYTE GetByte() const;
    short GetShort() const;
    BOOL GetBool() const;
    long GetLong() const;
    void* GetPointer() const;
    float GetFloat() const;
    double GetDouble() const;
    CQzDateTime GetDate() const;
    CQzBuffer GetBuff() const;
    CQzFrame GetFrame() const;
    CQzArray GetArray() const;

    // The text of a String slot and the shared bytes of a Buff slot where they lie, without
    // a new handle: valid while the slot keeps its value, for code that copies them at once.
    // The checks and throws of GetString and GetBuff. A Buff without data gives null.
    const char* ViewString() const;
    const CQzBuffData* ViewBuff() const;

    // qzSuccess when the slot has that type, qzTypeMismatch otherwise.
    long CheckString() const { return CheckType(qzSlotString); }
    long CheckByte() const { return CheckType(qzSlotByte); }
    long CheckShort() const { return CheckType(qzSlotShort); }
    long CheckBool() const { return CheckType(qzSlotBool); }
    long CheckLong() const { return CheckType(qzSlotLong); }
    long CheckFloat() const { return CheckType(qzSlotFloat); }
    long CheckDouble() const { return CheckType(qzSlotDouble); }
    long CheckDate() const { return CheckType(qzSlotDate); }
    long CheckBuff() const { return CheckType(qzSlotBuff); }
    long CheckFrame() const { return CheckType(qzSlotFrame); }
    long CheckArray() const { return CheckType(qzSlotArray); }
    long CheckFileRef() const { return CheckType(qzSlotFileRef); }
    long CheckPointer() const { return CheckType(qzSlotPointer); }
    // qzTypeMismatch when not a Bool; qzSuccess when it holds TRUE (FALSE), else qzPathError.
    long CheckTrue() const;
    long CheckFalse() const;

    // Negative, zero or positive; throws qzTypeMismatch for different types and
    // qzGenericError for types without an order.
    int Compare(const CQzSlot& other) const;
    // Replaces s with the text form of the value.
    void Format(CQzString& s) const;

    CQzCollectionData* GetOwner() const { return m_pOwner; }
    // The shared data of a Frame or Array slot, else null; for code that walks collections.
    CQzCollectionData* GetCollectionData() const;

private:
    friend class CQzFrameData;
    friend class CQzArrayData;

    // Ends a slot that lives inside a collection entry's storage: its value moves, as it is,
    // into held (a free-standing slot), which releases it when it goes. So the entry can be
    // recycled or freed first, and whatever the release sets off finds the collection whole.
    static void EndInPlace(CQzSlot* pSlot, CQzSlot& held);

    // The value word: the scalar itself (a Float as the double it widens to), or the payload
    // pointer. It is as wide as its widest member, so a double fits where pointers are 32 bits;
    // clearing it (UQzSlotValue()) zeroes the whole word.
    union UQzSlotValue {
        int32_t n;
        void* p;
        double d;
        CQzDateTime* pdt;
        SQzStringData* pstr;
        CQzBuffData* pbuf;
        CQzCollectionData* pcoll;
        SQzFileRefData* pref;
    };

    long CheckType(long nType) const { return m_nType == nType ? qzSuccess : qzTypeMismatch; }
    // The missing-slot and type checks of every typed read.
    void PrepareRead(long nWanted) const;
    void ReleaseValue();
    void Store(long nType, UQzSlotValue value);
    void StoreInt(long nType, int32_t n);
    void StoreDouble(long nType, double d);
    // Shares a payload; a null one fails with that code and message.
    void StoreShared(long nType, UQzSlotValue value, long nFailCode, const char* pszFailure);
    template <typename TChar>
    CQzSlot& SetText(const TChar* psz);
    // Releases the value and throws: a setter's failure leaves the slot Undefined.
    [[noreturn]] void FailSet(long nCode, const char* pszMessage);
    // A new reference on, or a new copy of, the payload of a slot of type nType.
    static UQzSlotValue SharePayload(long nType, UQzSlotValue value);
    static void ReleasePayload(long nType, UQzSlotValue value);

    UQzSlotValue m_Value;
    long m_nType;
    CQzCollectionData* m_pOwner;
};
