// qzkit.FileRef: a reference to a file on disk with a name, as a File Ref slot holds it.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

void QzPyBindFileRefs(py::module_& m);
