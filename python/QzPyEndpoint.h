// qzkit.Endpoint: a session with the broker, on the kit's own endpoint (CQzCppEndpoint).
// Every call that waits on the network runs without the GIL, so other Python threads go on;
// calls on one endpoint from several threads take turns.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

void QzPyBindEndpoint(py::module_& m);
