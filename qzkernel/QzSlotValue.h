// How each value type of the typed accessor family meets a slot: one specialisation per type,
// so that every setter and getter (by path or by array index) is built from one pattern.
//   Validate (value): qzSuccess, or the code that refuses the value before anything changes.
//   Store (slot, value): the slot's setter of that type.
//   Check (slot): the slot's type check.
//   Read (slot, out): copies the value of a slot that passed Check.
#pragma once

#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzDateTime.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzSlot.h"
#include "qzkernel/QzString.h"

template <typename T>
struct QzSlotValue;

// Members shared by the value types that store without refusal.
struct QzSlotValueBase {
    template <typename T>
    static long Validate(const T&)
    {
        return qzSuccess;
    }
};

#define QZ_SLOT_VALUE(TYPE, NAME)                                                          \
    template <>                                                                            \
    struct QzSlotValue<TYPE> : QzSlotValueBase {                                           \
        typedef TYPE Type;                                                                 \
        static void Store(CQzSlot& slot, const Type& value) { slot.Set##NAME(value); }     \
        static long Check(const CQzSlot& slot) { return slot.Check##NAME(); }              \
        static void Read(const CQzSlot& slot, TYPE* pValue) { *pValue = slot.Get##NAME(); } \
    }

QZ_SLOT_VALUE(CQzString, String);
QZ_SLOT_VALUE(BYTE, Byte);
QZ_SLOT_VALUE(short, Short);
QZ_SLOT_VALUE(BOOL, Bool);
QZ_SLOT_VALUE(float, Float);
QZ_SLOT_VALUE(double, Double);
QZ_SLOT_VALUE(CQzDateTime, Date);
QZ_SLOT_VALUE(CQzBuffer, Buff);
QZ_SLOT_VALUE(CQzFrame, Frame);
QZ_SLOT_VALUE(CQzArray, Array);
QZ_SLOT_VALUE(CQzFileRef, FileRef);
QZ_SLOT_VALUE(void*, Pointer);

#undef QZ_SLOT_VALUE

template <>
struct QzSlotValue<long> {
    static long Validate(long n) { return QzFitsInt32(n) ? qzSuccess : qzInvalidParameter; }
    static void Store(CQzSlot& slot, long n) { slot.SetLong(n); }
    static long Check(const CQzSlot& slot) { return slot.CheckLong(); }
    static void Read(const CQzSlot& slot, long* pn) { *pn = slot.GetLong(); }
};

// Texts given as pointers are stored as Strings; they are never read back in this form.
template <>
struct QzSlotValue<const char*> : QzSlotValueBase {
    static void Store(CQzSlot& slot, const char* psz) { slot.SetString(psz); }
};

template <>
struct QzSlotValue<const wchar_t*> : QzSlotValueBase {
    static void Store(CQzSlot& slot, const wchar_t* pwsz) { slot.SetString(pwsz); }
};

// Another slot's value, copied as slot assignment does.
template <>
struct QzSlotValue<CQzSlot> : QzSlotValueBase {
    static void Store(CQzSlot& slot, const CQzSlot& src) { slot = src; }
};

// An automation value, converted as the slot's SetVariant does; never read back in this form.
template <>
struct QzSlotValue<VARIANT> : QzSlotValueBase {
    static void Store(CQzSlot& slot, const VARIANT& v) { slot.SetVariant(v); }
};

// The type check and copy of every getter: qzTypeMismatch for another type, and a null
// output turns the read into a type test.
template <typename T>
long QzReadSlotValue(const CQzSlot& slot, T* pValue)
{
    long nCode = QzSlotValue<T>::Check(slot);
    if (nCode != qzSuccess)
        return nCode;
    if (pValue)
        QzSlotValue<T>::Read(slot, pValue);
    return qzSuccess;
}
