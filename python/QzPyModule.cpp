// The extension module qzkit._qzkit, which the package qzkit re-exports.
#include <pybind11/pybind11.h>

#include "QzPyCollections.h"
#include "QzPyEndpoint.h"
#include "QzPyErrors.h"
#include "QzPyFileRefs.h"
#include "QzPyValues.h"
#include "qzkernel/QzReturnCode.h"

namespace py = pybind11;

namespace {

// Every named return code, as a module attribute (qzkit.qzTimeout == 22).
void AddReturnCodes(py::module_& m)
{
    const long kLastCode = 2000;
    for (long n = 0; n <= kLastCode; ++n)
        if (const char* pszName = QzFindReturnCodeName(n))
            m.attr(pszName) = n;
}

}  // namespace

PYBIND11_MODULE(_qzkit, m)
{
    m.doc() = "The kit's frames, files and endpoints (see the package qzkit).";
    QzPyInitErrors();
    QzPyInitValues();
    QzPyBindFileRefs(m);
    QzPyBindCollections(m);
    QzPyBindEndpoint(m);
    AddReturnCodes(m);
    m.def(
        "return_code_name", [](long n) { return std::string(QzGetReturnCodeName(n)); }, py::arg("code"),
        "The name of a return code (\"qzTimeout\"), or \"Unknown Error = N\".");
}
