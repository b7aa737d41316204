/*
 * Converts between Python values and the kit's slots in both directions. QzPyStore picks a slot
 * type from the Python type; for dicts, lists and tuples it fills a new collection through
 * QzPyFillFrame or QzPyFillArray, which call it again for their entries. QzPyLoad goes the other
 * way and, when asked for a deep result, recurses through QzPyFrameToDict and QzPyArrayToList. A
 * depth count travels down both recursions and bounds them. QzPyInitValues must run first, since
 * the wrapper classes and the datetime API are used throughout, and the GIL must be held.
 */
#include "QzPyValues.h"

#include <datetime.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "QzPyErrors.h"
#include "QzPyHandles.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzCollectionData.h"
#include "qzkernel/QzDateTime.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzGenericHeader.h"
#include "qzkernel/QzReturnCode.h"

namespace {

// The wrapper classes of qzkit._values, held for the life of the process.
struct SQzWrappers {
    PyObject* pByte = nullptr;
    PyObject* pShort = nullptr;
    PyObject* pFloat = nullptr;
    PyObject* pPointer = nullptr;
    PyObject* pDate = nullptr;
};
SQzWrappers g_wrappers;

// release() gives up ownership without dropping the reference, so the class stays alive behind the
// raw pointer.
PyObject* Lookup(py::module_& m, const char* pszName) { return py::object(m.attr(pszName)).release().ptr(); }

// Takes over the new reference a C API call returned. Null means that the call has set a Python
// error, which is then thrown on as it stands.
py::object Steal(PyObject* p)
{
    if (!p)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

// Python values nested as deep as the kit nests collections; deeper ones (or a container that
// holds itself) are refused instead of running out of stack.
void CheckDepth(int nDepth)
{
    // nDepth counts the levels above the container about to be entered: with a limit of N, depths
    // 0 to N-1 pass and N is refused.
    if (nDepth >= QZ_MAX_NESTING_DEPTH)
        QzPyRaise(qzInvalidParameter, "collections nested deeper than 256 levels");
}

// The str objects of names read lately, so that the names a frame (or an array of like frames)
// repeats are made once and their hashes are computed once. Only short ASCII names are kept,
// whose text is the str's own data. Used with the GIL held; strs are immutable, so sharing one
// among dicts is invisible.
class CQzPyNameCache {
public:
    py::object Get(const char* pszName)
    {
        size_t nLength = std::strlen(pszName);
        // The empty name must not go further, because Place reads its first and last characters.
        if (nLength == 0 || nLength > kMaxLength)
            return QzPyStr(pszName, static_cast<long>(nLength));
        // Each place holds a single name. This is a reference into the table, so the assignment
        // below replaces the entry itself.
        PyObject*& pCached = m_entries[Place(pszName, nLength)];
        // Cached names are ASCII, so their length in characters equals their length in bytes and
        // their data is one byte per character; the byte comparison relies on both.
        if (pCached && static_cast<size_t>(PyUnicode_GET_LENGTH(pCached)) == nLength &&
            std::memcmp(PyUnicode_DATA(pCached), pszName, nLength) == 0)
            return py::reinterpret_borrow<py::object>(pCached);
        py::object name = QzPyStr(pszName, static_cast<long>(nLength));
        if (PyUnicode_IS_ASCII(name.ptr())) {
            // Dicts that use the displaced name hold references of their own. The added reference
            // belongs to the table, while the one in name goes to the caller.
            Py_XDECREF(pCached);
            pCached = name.inc_ref().ptr();
        }
        return name;
    }

private:
    static const size_t kMaxLength = 40;
    static const size_t kEntries = 128;
    static size_t Place(const char* pszName, size_t nLength)
    {
        // Only the length and three characters count. For "ab": 2*31+97 = 159, then 159*31+98 =
        // 5027, then 5027*31+98 = 155935, and modulo 128 that is place 31. "abcd" and "axcd" share
        // a place, which is why Get compares the whole text.
        size_t n = nLength * 31 + static_cast<unsigned char>(pszName[0]);
        n = n * 31 + static_cast<unsigned char>(pszName[nLength - 1]);
        n = n * 31 + static_cast<unsigned char>(pszName[nLength / 2]);
        return n % kEntries;
    }
    PyObject* m_entries[kEntries] = {};
};
CQzPyNameCache g_names;

// Matches the exact class, not its subclasses: an instance of a class derived from Byte fails this
// test and is stored as a plain int.
bool IsType(PyObject* pValue, PyObject* pType) { return Py_TYPE(pValue) == reinterpret_cast<PyTypeObject*>(pType); }

void StoreLong(PyObject* pValue, CQzSlot& slot)
{
    int nOverflow = 0;
    long n = PyLong_AsLongAndOverflow(pValue, &nOverflow);
    // -1 is also a valid value, so it means failure only when Python has an error set.
    if (n == -1 && PyErr_Occurred())
        throw py::error_already_set();
    // Both tests are needed. nOverflow reports an int that does not fit a C long; where long has
    // 64 bits, 2147483648 fits and only QzFitsInt32 refuses it.
    if (nOverflow != 0 || !QzFitsInt32(n))
        QzPyRaise(qzInvalidParameter, "a Long takes an int from -2147483648 to 2147483647, not " +
                                          py::repr(pValue).cast<std::string>());
    slot.SetLong(n);
}

// The int value of a wrapper whose range the wrapper has checked.
long WrapperValue(PyObject* pValue)
{
    long n = PyLong_AsLong(pValue);
    if (n == -1 && PyErr_Occurred())
        throw py::error_already_set();
    return n;
}

void StoreFloat(PyObject* pValue, CQzSlot& slot)
{
    double d = PyFloat_AsDouble(pValue);
    // Infinities and NaN pass and are cast as they are. A finite value such as 1e39 is refused,
    // because a float cannot hold it and the cast would be undefined.
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
        QzPyRaise(qzInvalidParameter, "the value is beyond the range of a Float");
    slot.SetFloat(static_cast<float>(d));
}

void StoreText(PyObject* pValue, CQzSlot& slot)
{
    std::string spare;
    // The pointer leads into either the str or spare, and both live until SetString returns.
    slot.SetString(QzPyTextOf(pValue, spare));
}

void StoreBytes(PyObject* pValue, CQzSlot& slot)
{
    Py_buffer view;
    if (PyObject_GetBuffer(pValue, &view, PyBUF_SIMPLE) != 0)
        throw py::error_already_set();
    if (view.len > INT32_MAX) {
        PyBuffer_Release(&view);
        QzPyRaise(qzInvalidSize, "a Buff holds at most 2147483647 bytes");
    }
    CQzBuffer bytes(view.buf, static_cast<long>(view.len));
    // Released before the check, which may throw, so that a failure does not leave the caller's
    // object with an open export.
    PyBuffer_Release(&view);
    QzPyCheck(bytes.GetError(), "cannot copy the bytes");
    slot.SetBuff(bytes);
}

void StoreDate(PyObject* pValue, CQzSlot& slot)
{
    // datetime is a subclass of date, so it is tested first; otherwise the time of day would be
    // lost. Microseconds and time zone are not carried over: 12:30:45.9 is stored as 12:30:45.
    if (PyDateTime_Check(pValue)) {
        slot.SetDate(CQzDateTime(PyDateTime_GET_YEAR(pValue), PyDateTime_GET_MONTH(pValue),
                                 PyDateTime_GET_DAY(pValue), PyDateTime_DATE_GET_HOUR(pValue),
                                 PyDateTime_DATE_GET_MINUTE(pValue), PyDateTime_DATE_GET_SECOND(pValue)));
        return;
    }
    slot.SetDate(CQzDateTime(PyDateTime_GET_YEAR(pValue), PyDateTime_GET_MONTH(pValue), PyDateTime_GET_DAY(pValue),
                             0, 0, 0));
}

void StoreDateFields(PyObject* pValue, CQzSlot& slot)
{
    py::handle h(pValue);
    // The counterpart of the fallback in DateValue: the fields are read by attribute and passed on
    // with no calendar check here, so a date that no datetime can express can still be stored. A
    // field that does not convert to int throws.
    auto field = [&](const char* pszName) { return h.attr(pszName).cast<int>(); };
    slot.SetDate(CQzDateTime(field("year"), field("month"), field("day"), field("hour"), field("minute"),
                             field("second")));
}

// The handles of qzkit objects, shared into the slot.
bool StoreHandle(PyObject* pValue, CQzSlot& slot)
{
    py::handle h(pValue);
    if (py::isinstance<QzPyFrame>(h)) {
        slot.SetFrame(h.cast<QzPyFrame&>().handle);
        return true;
    }
    if (py::isinstance<QzPyArray>(h)) {
        slot.SetArray(h.cast<QzPyArray&>().handle);
        return true;
    }
    if (py::isinstance<QzPyFileRef>(h)) {
        slot.SetFileRef(h.cast<QzPyFileRef&>().ref);
        return true;
    }
    // False tells QzPyStore that the object is none of the kit's, and it raises the error itself.
    return false;
}

void SetCollection(CQzSlot& slot, const CQzFrame& frame) { slot.SetFrame(frame); }
void SetCollection(CQzSlot& slot, const CQzArray& array) { slot.SetArray(array); }

// A new frame or array, filled, then shared into the slot; it keeps its received files where
// the slot's collection keeps them.
template <typename TCollection, typename Fill>
void StoreNew(CQzSlot& slot, Fill fill)
{
    TCollection collection;
    QzPyCheck(collection.GetError(), "cannot make a collection");
    // Set before the fill, so that collections made during it can take the directory from their
    // own owner in turn.
    if (slot.GetOwner())
        collection.SetFileDirectory(slot.GetOwner()->GetFileDirectory());
    fill(collection);
    // Sharing comes last: if fill raises, no half-filled collection ends up in the slot.
    SetCollection(slot, collection);
}

py::object DateValue(const CQzDateTime& t)
{
    // The call fails for fields that are no calendar date, such as month 13 or day 0. The final 0
    // is the microseconds.
    PyObject* p = PyDateTime_FromDateAndTime(t.m_nYear, t.m_nMonth, t.m_nDay, t.m_nHour, t.m_nMinute, t.m_nSecond, 0);
    if (p)
        return py::reinterpret_steal<py::object>(p);
    // Fields that make no datetime keep their values in a qzkit.Date.
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(g_wrappers.pDate)(t.m_nYear, t.m_nMonth, t.m_nDay, t.m_nHour,
                                                                  t.m_nMinute, t.m_nSecond);
}

// A wrapper around a value read from a slot, made as int.__new__(cls, value) (or float's): the
// slot's type already bounds the value, so the wrapper's own check is not run again.
py::object Wrap(PyObject* pClass, PyTypeObject* pBase, py::object value)
{
    // pBase must be the builtin that pClass derives from, since int.__new__ and float.__new__
    // refuse a class that is not their subtype.
    py::tuple args = py::make_tuple(value);
    return Steal(pBase->tp_new(reinterpret_cast<PyTypeObject*>(pClass), args.ptr(), nullptr));
}

}  // namespace

void QzPyInitValues()
{
    // The date macros work through PyDateTimeAPI, a pointer private to this source file. It stays
    // null until the import, and PyDate_Check would then read through null.
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI)
        throw py::error_already_set();
    py::module_ values = py::module_::import("qzkit._values");
    g_wrappers.pByte = Lookup(values, "Byte");
    g_wrappers.pShort = Lookup(values, "Short");
    g_wrappers.pFloat = Lookup(values, "Float");
    g_wrappers.pPointer = Lookup(values, "Pointer");
    g_wrappers.pDate = Lookup(values, "Date");
}

// Returns zero-terminated UTF-8 that belongs to the str or to spare, so it is valid only while the
// str lives and spare is left unchanged.
const char* QzPyTextOf(PyObject* pText, std::string& spare)
{
    // Most texts are valid UTF-8 already held by the str; others are encoded into spare.
    Py_ssize_t n = 0;
    const char* p = PyUnicode_Check(pText) ? PyUnicode_AsUTF8AndSize(pText, &n) : nullptr;
    // A zero inside the text would cut the C string short, so such a str takes the slow way, where
    // QzPyText refuses it.
    if (p && std::memchr(p, 0, static_cast<size_t>(n)) == nullptr)
        return p;
    // Clears the error that PyUnicode_AsUTF8AndSize sets for lone surrogates; QzPyText can encode
    // the ones that stand for raw bytes.
    PyErr_Clear();
    spare = QzPyText(pText);
    return spare.c_str();
}

std::string QzPyText(PyObject* pText)
{
    if (!PyUnicode_Check(pText))
        QzPyRaise(qzTypeMismatch, "a text must be a str, not " + std::string(Py_TYPE(pText)->tp_name));
    // The reverse of QzPyStr: a byte 0xFF that is not valid UTF-8 is read as U+DCFF and becomes
    // 0xFF again here. Other lone surrogates still fail, and Steal throws that error.
    py::object bytes = Steal(PyUnicode_AsEncodedString(pText, "utf-8", "surrogateescape"));
    std::string text(PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    if (text.find('\0') != std::string::npos)
        QzPyRaise(qzInvalidParameter, "a text of the kit cannot hold a zero character");
    return text;
}

py::object QzPyStr(const char* psz, long nLength)
{
    // A null pointer gives an empty str, whatever length came with it.
    return Steal(PyUnicode_DecodeUTF8(psz ? psz : "", psz ? nLength : 0, "surrogateescape"));
}

void QzPyStore(PyObject* pValue, CQzSlot& slot, int nDepth)
{
    if (PyUnicode_Check(pValue))
        return StoreText(pValue, slot);
    // bool is a subclass of int, so it must be caught before PyLong_Check or True would be stored
    // as a Long.
    if (PyBool_Check(pValue)) {
        slot.SetBool(pValue == Py_True);
        return;
    }
    // Byte, Short and Pointer also pass PyLong_Check, so their tests come before it; after it each
    // would be stored as a Long. Float stands before PyFloat_Check for the same reason.
    if (IsType(pValue, g_wrappers.pByte)) {
        slot.SetByte(static_cast<BYTE>(WrapperValue(pValue)));
        return;
    }
    if (IsType(pValue, g_wrappers.pShort)) {
        slot.SetShort(static_cast<short>(WrapperValue(pValue)));
        return;
    }
    if (IsType(pValue, g_wrappers.pPointer)) {
        slot.SetPointer(reinterpret_cast<void*>(static_cast<uintptr_t>(WrapperValue(pValue))));
        return;
    }
    if (PyLong_Check(pValue))
        return StoreLong(pValue, slot);
    if (IsType(pValue, g_wrappers.pFloat))
        return StoreFloat(pValue, slot);
    if (PyFloat_Check(pValue)) {
        slot.SetDouble(PyFloat_AS_DOUBLE(pValue));
        return;
    }
    if (PyBytes_Check(pValue) || PyByteArray_Check(pValue) || PyMemoryView_Check(pValue))
        return StoreBytes(pValue, slot);
    if (PyDate_Check(pValue))
        return StoreDate(pValue, slot);
    if (IsType(pValue, g_wrappers.pDate))
        return StoreDateFields(pValue, slot);
    if (PyDict_Check(pValue)) {
        // Checked before a collection is made. The fill gets nDepth + 1, so a list that contains
        // itself reaches the limit and raises.
        CheckDepth(nDepth);
        return StoreNew<CQzFrame>(slot, [&](CQzFrame& f) { QzPyFillFrame(f, pValue, nDepth + 1); });
    }
    if (PyList_Check(pValue) || PyTuple_Check(pValue)) {
        CheckDepth(nDepth);
        return StoreNew<CQzArray>(slot, [&](CQzArray& a) { QzPyFillArray(a, pValue, nDepth + 1); });
    }
    if (StoreHandle(pValue, slot))
        return;
    // None has no branch above and ends here, as does a set.
    QzPyRaise(qzSlotTypeNotSupported, "no slot type holds a " + std::string(Py_TYPE(pValue)->tp_name));
}

// Entries are written straight into the frame as they are read, so an error at a later pair leaves
// the earlier ones in place.
void QzPyFillFrame(CQzFrame& frame, PyObject* pMapping, int nDepth)
{
    CQzCollectionData* pData = frame.GetData();
    if (!pData)
        QzPyRaise(qzGenericError, "the frame has no data");
    std::string spare;
    auto store = [&](PyObject* pKey, PyObject* pValue) {
        const char* pszName = QzPyTextOf(pKey, spare);
        // Names that could be taken for an index are refused before SetAt, so a bad name adds no
        // slot.
        if (!CQzFrame::IsValidName(pszName))
            QzPyRaise(qzInvalidSlotName, "a frame slot cannot be named by an index text: " + std::string(pszName));
        CQzSlot* pSlot = nullptr;
        QzPyCheck(pData->SetAt(pszName, 0, &pSlot), "cannot add a slot");
        // The value goes into the slot SetAt has just handed out; a container among the values
        // recurses from here.
        QzPyStore(pValue, *pSlot, nDepth);
    };
    if (PyDict_Check(pMapping)) {
        PyObject* pKey = nullptr;
        PyObject* pValue = nullptr;
        Py_ssize_t pos = 0;
        // This covers subclasses of dict too, whose own items() is therefore not called. The key
        // and value are borrowed references.
        while (PyDict_Next(pMapping, &pos, &pKey, &pValue))
            store(pKey, pValue);
        return;
    }
    py::object items = py::reinterpret_borrow<py::object>(pMapping);
    // Any other mapping is read through items(); an object without it is taken to be an iterable
    // of pairs.
    if (py::hasattr(items, "items"))
        items = items.attr("items")();
    for (py::handle item : items) {
        PyObject* pPair = PySequence_Fast(item.ptr(), "");
        // The error for an item that is no sequence is cleared below, so that it is reported in
        // the same words as a pair of the wrong length. Any iterable of two will do: the text "ab"
        // stores "b" under the name "a".
        if (!pPair)
            PyErr_Clear();
        py::object pair = py::reinterpret_steal<py::object>(pPair);
        if (!pPair || PySequence_Fast_GET_SIZE(pPair) != 2)
            QzPyRaise(qzInvalidParameter, "a frame is made of (name, value) pairs");
        store(PySequence_Fast_GET_ITEM(pPair, 0), PySequence_Fast_GET_ITEM(pPair, 1));
    }
}

void QzPyFillArray(CQzArray& array, PyObject* pItems, int nDepth)
{
    CQzCollectionData* pData = array.GetData();
    if (!pData)
        QzPyRaise(qzGenericError, "the array has no data");
    auto append = [&](PyObject* pValue) {
        CQzSlot* pSlot = nullptr;
        // The index is the current entry count, read anew for each item, so items are appended: an
        // array that already holds three gets the next one at index 3.
        QzPyCheck(pData->SetAt(nullptr, pData->m_nEntryCount, &pSlot), "cannot add an element");
        QzPyStore(pValue, *pSlot, nDepth);
    };
    if (PyList_Check(pItems) || PyTuple_Check(pItems)) {
        // For a list or tuple this returns the object itself with a new reference, so nothing is
        // copied.
        py::object fast = Steal(PySequence_Fast(pItems, "a sequence"));
        Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
        for (Py_ssize_t i = 0; i < n; ++i)
            append(PySequence_Fast_GET_ITEM(fast.ptr(), i));
        return;
    }
    // Everything else is read in a single pass, so a generator works and is used up.
    for (py::handle item : py::reinterpret_borrow<py::iterable>(pItems))
        append(item.ptr());
}

py::object QzPyLoad(const CQzSlot& slot, bool bDeep, int nDepth)
{
    switch (slot.GetType()) {
    case qzSlotString: {
        CQzString s = slot.GetString();
        return QzPyStr(s, s.GetLength());
    }
    case qzSlotBool:
        return py::bool_(slot.GetBool() != 0);
    case qzSlotLong:
        return Steal(PyLong_FromLong(slot.GetLong()));
    case qzSlotDouble:
        return Steal(PyFloat_FromDouble(slot.GetDouble()));
    case qzSlotByte:
        return Wrap(g_wrappers.pByte, &PyLong_Type, Steal(PyLong_FromLong(slot.GetByte())));
    case qzSlotShort:
        return Wrap(g_wrappers.pShort, &PyLong_Type, Steal(PyLong_FromLong(slot.GetShort())));
    case qzSlotFloat:
        // Widening to double is exact, so a slot that was given 0.1 reads back as
        // 0.10000000149011612, the nearest float.
        return Wrap(g_wrappers.pFloat, &PyFloat_Type, Steal(PyFloat_FromDouble(slot.GetFloat())));
    case qzSlotPointer:
        // Cut to 32 bits and read as unsigned, so the result runs from 0 to 4294967295 and is
        // never negative.
        return Wrap(g_wrappers.pPointer, &PyLong_Type,
                    Steal(PyLong_FromUnsignedLong(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slot.GetPointer())))));
    case qzSlotDate:
        return DateValue(slot.GetDate());
    case qzSlotBuff: {
        CQzBuffer b = slot.GetBuff();
        long n = b.GetLength();
        // An empty buffer gives empty bytes without its data pointer being used.
        return Steal(PyBytes_FromStringAndSize(n > 0 ? b.GetData() : "", n > 0 ? n : 0));
    }
    case qzSlotFileRef:
        return py::cast(QzPyFileRef{slot.GetFileRef()});
    case qzSlotFrame:
        // A deep load turns the nested frame into a dict of its own; otherwise the result is a
        // handle that shares the slot's entries. Arrays below are treated alike.
        if (bDeep)
            return QzPyFrameToDict(slot.GetFrame(), nDepth + 1);
        return py::cast(QzPyFrame{slot.GetFrame()});
    case qzSlotArray:
        if (bDeep)
            return QzPyArrayToList(slot.GetArray(), nDepth + 1);
        return py::cast(QzPyArray{slot.GetArray()});
    default:
        return py::none();
    }
}

py::dict QzPyFrameToDict(const CQzFrame& frame, int nDepth)
{
    CheckDepth(nDepth);
    py::dict result;
    CQzCollectionData* pData = frame.GetData();
    if (!pData)
        return result;
    POSITION pos = pData->GetStartPosition();
    while (pos) {
        const char* pszName = nullptr;
        CQzSlot* pSlot = nullptr;
        // GetNextEntry also moves pos on, and the loop ends when it becomes null.
        QzPyCheck(pData->GetNextEntry(&pos, &pszName, &pSlot));
        py::object key = g_names.Get(pszName ? pszName : "");
        // PyDict_SetItem takes references of its own, so key and the loaded value can drop theirs.
        // If a name came twice, the later value would win.
        if (PyDict_SetItem(result.ptr(), key.ptr(), QzPyLoad(*pSlot, true, nDepth).ptr()) != 0)
            throw py::error_already_set();
    }
    return result;
}

py::list QzPyArrayToList(const CQzArray& array, int nDepth)
{
    CheckDepth(nDepth);
    CQzCollectionData* pData = array.GetData();
    // The list is created at its full size with empty places, which the loop fills in order.
    py::list result(pData ? pData->m_nEntryCount : 0);
    if (!pData)
        return result;
    POSITION pos = pData->GetStartPosition();
    Py_ssize_t i = 0;
    // The second condition keeps PyList_SET_ITEM, which checks no bounds, inside the list.
    while (pos && i < static_cast<Py_ssize_t>(result.size())) {
        CQzSlot* pSlot = nullptr;
        QzPyCheck(pData->GetNextEntry(&pos, nullptr, &pSlot));
        // PyList_SET_ITEM takes over the reference, hence release(); dropping it here as well
        // would free an element still in the list.
        PyList_SET_ITEM(result.ptr(), i++, QzPyLoad(*pSlot, true, nDepth).release().ptr());
    }
    return result;
}
