// qzkit.Frame (a mutable mapping of named slots) and qzkit.Array (a mutable sequence of
// slots), both addressed by the kit's dotted paths as well: f["order.lines.3"] = 12.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

void QzPyBindCollections(py::module_& m);
