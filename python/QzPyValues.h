// Python values and slots, both ways and without loss: str <-> String, bool <-> Bool, int <->
// Long (32-bit), float <-> Double, bytes-like -> Buff -> bytes, datetime.datetime <-> Date,
// dict/mapping -> Frame, list/tuple -> Array, and the wrappers qzkit.Byte, Short, Float,
// Pointer, Date and FileRef for the other types. Texts are UTF-8; bytes that are not are kept
// through the "surrogateescape" error handler, so they come back as they were.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "qzkernel/QzArray.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzSlot.h"

namespace py = pybind11;

// A path or name argument: a str, held as the kit's text (see QzPyText).
struct QzPyKey {
    std::string text;
    operator const std::string&() const { return text; }
};

// Looks up the wrapper classes and the datetime API.
void QzPyInitValues();

// The text of a str for the kit (no zero character; qzInvalidParameter otherwise).
std::string QzPyText(PyObject* pText);
// The same without a copy when it can: the str's own UTF-8, else the text put in spare.
const char* QzPyTextOf(PyObject* pText, std::string& spare);
// A kit text as a str.
py::object QzPyStr(const char* psz, long nLength);

// Stores the Python value into the slot; raises qzkit errors (the slot may then be Undefined).
void QzPyStore(PyObject* pValue, CQzSlot& slot, int nDepth = 0);
// Adds the entries of a mapping to a frame (names taken as they are, not as paths), and the
// items of an iterable to the end of an array.
void QzPyFillFrame(CQzFrame& frame, PyObject* pMapping, int nDepth = 0);
void QzPyFillArray(CQzArray& array, PyObject* pItems, int nDepth = 0);

// The slot's value: nested collections as qzkit.Frame / qzkit.Array sharing their data, or,
// with bDeep, as plain dicts and lists. Undefined slots give None.
py::object QzPyLoad(const CQzSlot& slot, bool bDeep = false, int nDepth = 0);
py::dict QzPyFrameToDict(const CQzFrame& frame, int nDepth = 0);
py::list QzPyArrayToList(const CQzArray& array, int nDepth = 0);

namespace pybind11 {
namespace detail {
template <>
struct type_caster<QzPyKey> {
    PYBIND11_TYPE_CASTER(QzPyKey, const_name("str"));
    bool load(handle src, bool)
    {
        if (!PyUnicode_Check(src.ptr()))
            return false;
        value.text = QzPyText(src.ptr());
        return true;
    }
};
}  // namespace detail
}  // namespace pybind11
