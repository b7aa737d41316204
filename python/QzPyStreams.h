// The serialized forms of frames and arrays from Python: the stream as bytes, the kit's files,
// and the typed JSON form that qzframe writes (made by qzframe's own code, from the stream).
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "qzkernel/QzCollection.h"

namespace py = pybind11;

// Which collection a stream may hold: a frame, an array, or either (then chosen by its kind).
enum class EQzPyKind { Frame, Array, Any };

py::bytes QzPyToBytes(CQzCollection& collection, bool bWithFiles);
void QzPySave(CQzCollection& collection, const std::string& path, bool bWithFiles);
std::string QzPyToJson(CQzCollection& collection, bool bWithFiles);

// A new qzkit.Frame or qzkit.Array decoded from bytes, a file or a JSON text. Files that travel
// inside go to fileDirectory ("." unless given), and are removed with the last reference to
// them unless they are given a name (FileRef.rename).
py::object QzPyFromBytes(const py::object& data, EQzPyKind kind, const py::object& fileDirectory);
py::object QzPyLoadFile(const std::string& path, EQzPyKind kind, const py::object& fileDirectory);
py::object QzPyFromJson(const std::string& text, EQzPyKind kind, const py::object& fileDirectory);

// A path argument: a str or an os.PathLike.
std::string QzPyPath(const py::object& path);
