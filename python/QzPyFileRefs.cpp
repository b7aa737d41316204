/*
 * Exposes the kit's file reference to Python as the class FileRef. Paths and names come in through
 * QzPyPath and QzPyText and go out through Text, so both directions treat bytes that are not UTF-8
 * alike. Failures of the kit surface through QzPyCheck. Equality goes by path and name, and the
 * class is made unhashable to go with it.
 */
#include "QzPyFileRefs.h"

#include <string>

#include "QzPyErrors.h"
#include "QzPyHandles.h"
#include "QzPyStreams.h"
#include "QzPyValues.h"

namespace {

py::object Text(const CQzString& s) { return QzPyStr(s, s.GetLength()); }

// The last component of a path, the reference's default name.
std::string BaseName(const std::string& path)
{
    // Both separators count on every platform: "a/b\c.txt" gives "c.txt". A path without one is
    // returned whole, and a path that ends in one gives an empty name.
    size_t n = path.find_last_of("/\\");
    return n == std::string::npos ? path : path.substr(n + 1);
}

}  // namespace

void QzPyBindFileRefs(py::module_& m)
{
    py::class_<QzPyFileRef>(m, "FileRef", R"doc(A file on disk with a name, as a File Ref slot holds it.

FileRef(path, name=None, autodelete=False) refers to an existing file; the name is the file
name a receiver sees (the last component of path unless given). A frame written with files
(to_bytes(with_files=True), save(..., with_files=True), or sent to a peer) carries the file's
contents. A reference received in a stream is not named: its file, written in the frame's
file_directory, is removed with the last reference to it unless rename() gives it a permanent
name first. A FileRef is a path-like object: open(ref) opens its file.)doc")
        .def(py::init([](const py::object& path, py::object name, bool bAutoDelete) {
                 std::string strPath = QzPyPath(path);
                 std::string strName = name.is_none() ? BaseName(strPath) : QzPyText(name.ptr());
                 QzPyFileRef r{CQzFileRef(strPath.c_str(), strName.c_str(), bAutoDelete)};
                 // The constructor of CQzFileRef reports failure only through GetError, so it is
                 // asked before the object reaches Python.
                 QzPyCheck(r.ref.GetError(), "cannot make a file reference");
                 return r;
             }),
             py::arg("path"), py::arg("name") = py::none(), py::arg("autodelete") = false)
        .def_property_readonly("path", [](QzPyFileRef& self) { return Text(self.ref.GetPath()); },
                               "Path of the file on this machine.")
        .def_property_readonly("name", [](QzPyFileRef& self) { return Text(self.ref.GetName()); },
                               "The reference's name (the sending side's file name).")
        .def_property_readonly("named", [](QzPyFileRef& self) { return self.ref.IsNamed() != 0; },
                               "False for a file received in a stream that has not been renamed yet.")
        .def_property(
            "autodelete", [](QzPyFileRef& self) { return self.ref.GetAutoDelete() != 0; },
            [](QzPyFileRef& self, bool b) { self.ref.SetAutoDelete(b); },
            "Remove the file with the last reference, even when it is named.")
        .def(
            "rename",
            [](QzPyFileRef& self, py::object newName) {
                // None and an empty path end up the same: Name gets a null pointer, which stands
                // for the reference's own name.
                std::string name = newName.is_none() ? std::string() : QzPyPath(newName);
                QzPyCheck(self.ref.Name(name.empty() ? nullptr : name.c_str()), "the file cannot be renamed");
            },
            py::arg("new_name") = py::none(),
            "Gives a received file a permanent name: moves it to new_name (a file of the same directory unless it "
            "holds a separator), or to its own name. Raises qzAlreadyNamed for a named reference.")
        .def("__fspath__", [](QzPyFileRef& self) { return Text(self.ref.GetPath()); })
        .def(
            "__eq__",
            [](QzPyFileRef& self, py::object other) -> py::object {
                // NotImplemented, unlike False, lets Python try the other operand's comparison
                // before it settles on unequal.
                if (!py::isinstance<QzPyFileRef>(other))
                    return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                CQzFileRef& o = other.cast<QzPyFileRef&>().ref;
                // The paths are compared as text, so two spellings of one file are unequal;
                // autodelete plays no part.
                return py::bool_(std::string(self.ref.GetPath()) == std::string(o.GetPath()) &&
                                 std::string(self.ref.GetName()) == std::string(o.GetName()));
            },
            py::is_operator())
        .def("__repr__", [](QzPyFileRef& self) {
            // Going through Python's repr quotes and escapes both texts, so a backslash or a quote
            // in a path stays readable.
            return "qzkit.FileRef(" + py::repr(Text(self.ref.GetPath())).cast<std::string>() +
                   ", name=" + py::repr(Text(self.ref.GetName())).cast<std::string>() + ")";
        })
        .attr("__hash__") = py::none();
}
