/*
 * Turns the kit's return codes and its thrown CQzException pointers into Python exceptions.
 * QzPyInitErrors must run before the first raise, because it fills the class pointers that
 * ClassFor chooses from. A code then reaches QzPyRaise straight from a caller or by way of the
 * translator, so both routes build the same kind of error object.
 */
#include "QzPyErrors.h"

#include <exception>

#include "qzkernel/QzException.h"
#include "qzkernel/QzReturnCode.h"

namespace {

// Held for the life of the process: the classes outlive every module object that uses them.
PyObject* g_pError = nullptr;
PyObject* g_pPathError = nullptr;
PyObject* g_pTypeMismatch = nullptr;

PyObject* ClassFor(long nCode)
{
    switch (nCode) {
    case qzPathError:
    case qzInvalidSlotName:
        return g_pPathError;
    case qzTypeMismatch:
    case qzSlotTypeNotSupported:
    case qzWrongUserType:
        return g_pTypeMismatch;
    default:
        return g_pError;
    }
}

// The text of a thrown exception: its message, then its reason when it has one.
std::string ExceptionText(const CQzException& e)
{
    // With the message "open failed" and the reason "disk full" the text is "open failed: disk
    // full".
    std::string text = e.GetMessage() ? e.GetMessage() : "";
    if (e.GetReason() && *e.GetReason())
        text += (text.empty() ? "" : ": ") + std::string(e.GetReason());
    return text;
}

}  // namespace

void QzPyInitErrors()
{
    py::module_ values = py::module_::import("qzkit._values");
    g_pError = py::object(values.attr("Error")).release().ptr();
    g_pPathError = py::object(values.attr("PathError")).release().ptr();
    g_pTypeMismatch = py::object(values.attr("TypeMismatch")).release().ptr();
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (CQzException* e) {
            long nCode = e->GetCode();
            std::string text = ExceptionText(*e);
            // The code and text are copied out first, since e cannot be read after this.
            e->Delete();
            try {
                QzPyRaise(nCode, text);
            } catch (py::error_already_set& raised) {
                // A translator must leave the error set in the interpreter, so what QzPyRaise has
                // just thrown is put back.
                raised.restore();
            }
        }
    });
}

void QzPyRaise(long nCode, const std::string& text)
{
    CQzString name = QzGetReturnCodeName(nCode);
    py::object error = py::reinterpret_borrow<py::object>(ClassFor(nCode))(
        nCode, py::str(static_cast<const char*>(name)),
        py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace")));
    PyErr_SetObject(ClassFor(nCode), error.ptr());
    throw py::error_already_set();
}
