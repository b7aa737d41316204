// Failures of the kit as Python exceptions: qzkit.Error carries the return code, its name and
// the kit's last error text; path failures raise its subclass PathError (also a KeyError and an
// IndexError), type failures TypeMismatch (also a TypeError). The classes are defined in
// qzkit/_values.py and looked up once, when the module is loaded.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

// Looks up the exception classes and registers the translator of the kit's CQzException*.
void QzPyInitErrors();

// Raises the qzkit exception of nCode with that text (throws py::error_already_set).
[[noreturn]] void QzPyRaise(long nCode, const std::string& text = std::string());

// Raises for a code that is not qzSuccess.
inline void QzPyCheck(long nCode, const char* pszText = "")
{
    if (nCode != 0)
        QzPyRaise(nCode, pszText ? pszText : "");
}
