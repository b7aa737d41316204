/*
 * Builds the Python classes Frame and Array over the kit's collection handles, together with the
 * module functions that decode either kind. Keys go through the path helpers, which try the kit's
 * dotted path first and, on frames, a slot of that exact name second. Values pass through
 * QzPyStore on the way in and QzPyLoad on the way out. Both classes take their shared methods from
 * BindCommon, and their equality and decoders from BindPlainAndDecoders. Kit return codes turn
 * into Python exceptions through QzPyCheck and QzPyRaise.
 */
#include "QzPyCollections.h"

#include <string>

#include "QzPyErrors.h"
#include "QzPyHandles.h"
#include "QzPyStreams.h"
#include "QzPyValues.h"
#include "qzkernel/QzCollectionData.h"
#include "qzkernel/QzReturnCode.h"

namespace {

// In "order.lines.3.qty", "order" is a slot of the frame, "lines" an array inside it, "3" an
// element of that array and "qty" a slot of the frame held by that element.
const char kPathDoc[] =
    "A key is a dotted path: one slot name per frame level, one decimal index per array level "
    "(\"order.lines.3.qty\").";

// The slot at a path, or, for a frame, the top-level slot of that exact name (names may hold a
// '.', which a path cannot address). Raises PathError.
CQzSlot* FindSlot(CQzCollection& c, const std::string& path)
{
    // The order of the two lookups decides which slot wins: "a.b" gives slot "b" of frame "a" when
    // there is one, and a top-level slot literally named "a.b" only when the path fails. The
    // callers here use the returned slot at once and none keeps the pointer, since a later change
    // of the collection may remove the slot.
    CQzSlot* pSlot = nullptr;
    long nCode = c.Lookup(path.c_str(), &pSlot);
    if (nCode == qzSuccess)
        return pSlot;
    // Only a frame has names to fall back on; for an array, or a collection without data, the
    // failure of the path is final.
    CQzCollectionData* pData = c.GetData();
    if (pData && pData->GetKind() == qzKindFrame && pData->Lookup(path.c_str(), 0, &pSlot) == qzSuccess)
        return pSlot;
    // The code raised is that of the path lookup, not of the second attempt by name, so the error
    // describes the key as the caller wrote it.
    QzPyRaise(nCode, "no slot at \"" + path + "\"");
}

// The same two lookups in the same order as FindSlot, but with a bool instead of an exception. The
// two must change together: get and pop ask here first and then call FindSlot, which would raise
// if it did not find what this function reported.
bool HasSlot(CQzCollection& c, const std::string& path)
{
    CQzSlot* pSlot = nullptr;
    if (c.Lookup(path.c_str(), &pSlot) == qzSuccess)
        return true;
    CQzCollectionData* pData = c.GetData();
    return pData && pData->GetKind() == qzKindFrame && pData->Lookup(path.c_str(), 0, &pSlot) == qzSuccess;
}

// The value is converted first, so that a value no slot can hold changes nothing.
void SetPath(CQzCollection& c, const std::string& path, PyObject* pValue)
{
    // The conversion fills a local slot and raises there if it fails. Only afterwards does
    // operator[] run, which creates the missing levels, so a refused value leaves no half-built
    // path behind.
    CQzSlot value;
    QzPyStore(pValue, value);
    c[path.c_str()] = value;
}

// Removal follows the order of FindSlot: the path first, then, in a frame, the exact name.
void RemovePath(CQzCollection& c, const std::string& path)
{
    // This code is kept while the second attempt runs. If both fail, the check at the end raises
    // the path's own code; if the path was removed, the name is not tried and the check lets the
    // success through.
    long nCode = c.Remove(path.c_str());
    CQzCollectionData* pData = c.GetData();
    if (nCode != qzSuccess && pData && pData->GetKind() == qzKindFrame && pData->RemoveKey(path.c_str(), 0) == qzSuccess)
        return;
    QzPyCheck(nCode, ("no slot at \"" + path + "\"").c_str());
}

// For keys that arrive as plain Python objects; methods whose key parameter is a QzPyKey do not
// need it.
std::string KeyPath(const py::handle& key) { return QzPyText(key.ptr()); }

// An index of the array, negative ones counted from the end as Python does.
long ArrayIndex(CQzArray& a, const py::handle& key)
{
    // A wrong key type is refused before any conversion, with the Python type's name in the
    // message, so a[1.5] reports "float" instead of being rounded.
    if (!PyLong_Check(key.ptr()))
        QzPyRaise(qzTypeMismatch, "an array is indexed by an int, a slice or a path, not a " +
                                      std::string(Py_TYPE(key.ptr())->tp_name));
    // A Python int has no upper limit, while the kit's index is a long. The overflow flag
    // separates a number that does not fit from a real -1, which PyLong_AsLongAndOverflow also
    // returns in that case.
    int nOverflow = 0;
    long n = PyLong_AsLongAndOverflow(key.ptr(), &nOverflow);
    if (nOverflow != 0)
        QzPyRaise(qzPathError, "the index is beyond any array");
    // With 3 elements, -1 becomes 2 and -3 becomes 0, but -5 becomes -2. The result may therefore
    // still be negative, or lie past the end, and the callers have to check it: FindAt refuses
    // both, while assignment refuses only the negative ones.
    return n < 0 ? n + a.GetCount() : n;
}

// Expects an index already counted from the start. The sign is tested before LookupAt is asked,
// and the message shows the index as resolved, together with the element count.
CQzSlot* FindAt(CQzArray& a, long nIndex)
{
    CQzSlot* pSlot = nullptr;
    if (nIndex < 0 || a.LookupAt(nIndex, &pSlot) != qzSuccess)
        QzPyRaise(qzPathError, "index " + std::to_string(nIndex) + " is outside an array of " +
                                   std::to_string(a.GetCount()) + " elements");
    return pSlot;
}

// Calls fn (name, slot) for every entry in enumeration order (names are empty in arrays).
template <typename Fn>
void ForEachEntry(CQzCollection& c, Fn fn)
{
    // A collection without data counts as empty: fn is not called and nothing is raised.
    CQzCollectionData* pData = c.GetData();
    if (!pData)
        return;
    // One string serves all the entries and is overwritten at each step, so fn must copy a name it
    // wants to keep, as FrameNames does by making a Python string of it.
    CQzString name;
    for (POSITION pos = pData->GetStartPosition(); pos;) {
        // GetNextAssoc moves pos on before fn runs, and a null pos ends the loop. As pos refers to
        // the running enumeration, fn should only read the collection and not add or remove
        // entries.
        CQzSlot* pSlot = nullptr;
        QzPyCheck(pData->GetNextAssoc(&pos, &name, &pSlot));
        fn(name, *pSlot);
    }
}

// The names are collected into a list of their own, so the callers can look up slots or run Python
// code after the enumeration has ended.
py::list FrameNames(CQzFrame& f)
{
    py::list names;
    ForEachEntry(f, [&](const CQzString& name, CQzSlot&) { names.append(QzPyStr(name, name.GetLength())); });
    return names;
}

// A list of the loaded elements, taken at the time of the call. Later growth or removal in the
// array does not change it, which is what lets iteration go on while the loop body edits the
// array.
py::list ArrayValues(CQzArray& a)
{
    py::list values;
    ForEachEntry(a, [&](const CQzString&, CQzSlot& slot) { values.append(QzPyLoad(slot)); });
    return values;
}

// The type name is copied into a std::string, so the result does not depend on the slot still
// being there. A missing slot raises as in FindSlot.
std::string TypeOf(CQzCollection& c, const std::string& path)
{
    return static_cast<const char*>(FindSlot(c, path)->GetTypeName());
}

// What frames and arrays share: paths, the serialized forms, the dump and the file directory.
template <typename T>
void BindCommon(py::class_<T>& cls)
{
    // These methods use only what frames and arrays have in common, and T names the wrapper, so
    // that copies come back as the same Python class.
    cls.def("__len__", [](T& self) { return self.handle.GetCount(); })
        .def(
            "get",
            [](T& self, const QzPyKey& path, py::object fallback) -> py::object {
                // Asking first means that a missing slot gives the default without an exception
                // being raised and caught. The slot is then looked up again to load it.
                return HasSlot(self.handle, path) ? QzPyLoad(*FindSlot(self.handle, path)) : fallback;
            },
            py::arg("path"), py::arg("default") = py::none(),
            "The value at the path, or default when there is no slot there.")
        .def(
            "has", [](T& self, const QzPyKey& path) { return HasSlot(self.handle, path); }, py::arg("path"),
            "True when a slot exists at the path.")
        .def("type_of", [](T& self, const QzPyKey& path) { return TypeOf(self.handle, path); }, py::arg("path"),
             "The kit's name of the slot type at the path: \"String\", \"Long\", \"File Ref\"...")
        .def(
            "to_bytes", [](T& self, bool bWithFiles) { return QzPyToBytes(self.handle, bWithFiles); },
            py::arg("with_files") = false,
            "The serialized stream. File Refs travel by path, or, with_files, with their files' contents.")
        .def(
            "save", [](T& self, const py::object& path, bool bWithFiles) { QzPySave(self.handle, QzPyPath(path), bWithFiles); },
            py::arg("path"), py::arg("with_files") = false,
            "Writes the serialized stream to a file (created or truncated, readable by its owner only).")
        .def(
            "to_json", [](T& self, bool bWithFiles) { return QzPyToJson(self.handle, bWithFiles); },
            py::arg("with_files") = false, "The typed JSON form, the very text that `qzframe json` writes for the stream.")
        .def(
            "dump",
            [](T& self) {
                // The string stays in a local variable because QzPyStr needs both its text and its
                // length.
                CQzString text = self.handle.Dump(FALSE);
                return QzPyStr(text, text.GetLength());
            },
            "The kit's dump text: one line per slot, nested levels indented.")
        .def(
            "copy", [](T& self) { return T{self.handle.Clone()}; },
            "A new collection sharing this one's top-level values (nested frames and arrays included).")
        .def("__copy__", [](T& self) { return T{self.handle.Clone()}; })
        .def(
            "__deepcopy__", [](T& self, py::handle) { return T{self.handle.DeepClone()}; }, py::arg("memo"),
            "An independent copy at every level, made through the serialized form.")
        .def("__reduce__",
             [](py::object self) {
                 // Pickled as the serialized stream (File Refs by path).
                 return py::make_tuple(py::module_::import("qzkit").attr("_unpickle"),
                                       py::make_tuple(QzPyToBytes(self.cast<T&>().handle, false)));
             })
        .def_property(
            "file_directory", [](T& self) { return std::string(self.handle.GetFileDirectory()); },
            [](T& self, const py::object& path) {
                QzPyCheck(self.handle.SetFileDirectory(QzPyPath(path).c_str()),
                          "the file directory must be a path of at most 259 characters");
            },
            "Where files that travel inside a stream decoded into this collection are written.");
}

// Equality by plain values (with the other kind's objects and with plain dicts / lists), and
// the decoders of a stream, a JSON text and a file of this kind.
template <typename T, typename Plain>
void BindPlainAndDecoders(py::class_<T>& cls, EQzPyKind kind, const char* pszKind, Plain plain)
{
    // The decoders keep kind, and the comparison keeps plain, by value, since the lambdas live as
    // long as the class while this function returns at once. The doc strings may be temporaries
    // because pybind11 copies them on registration.
    cls.def(
           "__eq__",
           [plain](T& self, py::object other) -> py::object {
               // Two objects of the same class are both turned into plain values and compared by
               // Python, so the comparison goes through every nested level and does not depend on
               // slots sharing data.
               if (py::isinstance<T>(other))
                   return py::bool_(plain(self).equal(plain(other.cast<T&>())));
               // The plain form of a frame is a dict and that of an array a list, so this accepts
               // just the matching built-in type: a Frame is compared with a dict, an Array with a
               // list.
               if (py::isinstance(other, py::type::of(plain(self))))
                   return py::bool_(plain(self).equal(other));
               // NotImplemented lets Python ask the other operand and, if that declines as well,
               // fall back to identity. A Frame compared with an Array therefore gives False and
               // does not raise.
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
           },
           py::is_operator())
        .def_static(
            "from_bytes", [kind](py::object data, py::object dir) { return QzPyFromBytes(data, kind, dir); },
            py::arg("data"), py::arg("file_directory") = py::none(),
            (std::string("The ") + pszKind + " of a serialized stream.").c_str())
        .def_static(
            "from_json", [kind](const std::string& text, py::object dir) { return QzPyFromJson(text, kind, dir); },
            py::arg("text"), py::arg("file_directory") = py::none(),
            (std::string("The ") + pszKind + " of a typed JSON form (as `qzframe json` writes it).").c_str())
        .def_static(
            "load", [kind](py::object path, py::object dir) { return QzPyLoadFile(QzPyPath(path), kind, dir); },
            py::arg("path"), py::arg("file_directory") = py::none(),
            (std::string("The ") + pszKind + " of a file the kit wrote.").c_str());
    // Equality depends on contents that can change, so a hash could go stale while the object sits
    // in a set or serves as a dict key. With None here, Python refuses to hash these objects.
    cls.attr("__hash__") = py::none();
}

// Registers Frame. The shared methods come first, then those of a mapping, then equality and the
// decoders.
void BindFrame(py::module_& m)
{
    py::class_<QzPyFrame> cls(m, "Frame", R"doc(A frame: named, typed slots, nested to any depth.

Frame(values=None, **slots) makes a new frame; values is a mapping (or (name, value) pairs)
whose keys are slot names. A frame behaves as a mutable mapping in the kit's own enumeration
order, addressed by dotted paths: f["order.lines.3"] = 12 creates the frame "order", its array
"lines" (grown with False elements) and the Long at index 3.

Python values map to slot types without loss: str String, int Long (32-bit), float Double,
bool Bool, bytes Buff, datetime.datetime Date, dict Frame, list Array; qzkit.Byte, Short,
Float, Pointer, Date and FileRef for the other types. Reading a slot gives the same kinds back,
so writing it back keeps its type. Nested frames and arrays are read as qzkit.Frame and
qzkit.Array sharing their data: changes through them are changes of this frame.

Failures raise qzkit.Error: PathError (a KeyError) for a missing slot, TypeMismatch (a
TypeError) for a value that no slot type holds.)doc");
    cls.def(py::init([](py::object values, py::kwargs slots) {
                QzPyFrame f;
                // A kit constructor returns no code, so the handle is asked for its error before
                // anything is stored in it.
                QzPyCheck(f.handle.GetError(), "cannot make a frame");
                if (!values.is_none())
                    QzPyFillFrame(f.handle, values.ptr());
                // The keywords go in after the mapping, so for a name given in both the keyword
                // wins: Frame({"a": 1}, a=2) holds 2. A slot called "values" has to come through
                // the mapping, as that keyword is taken by the parameter.
                QzPyFillFrame(f.handle, slots.ptr());
                return f;
            }),
            py::arg("values") = py::none());
    BindCommon(cls);
    cls.def("__getitem__", [](QzPyFrame& self, const QzPyKey& path) { return QzPyLoad(*FindSlot(self.handle, path)); },
            py::arg("path"), kPathDoc)
        .def("__setitem__",
             [](QzPyFrame& self, const QzPyKey& path, py::handle value) { SetPath(self.handle, path, value.ptr()); },
             py::arg("path"), py::arg("value"), "Stores the value at the path, creating the missing levels.")
        .def("__delitem__", [](QzPyFrame& self, const QzPyKey& path) { RemovePath(self.handle, path); }, py::arg("path"))
        .def("__contains__",
             [](QzPyFrame& self, py::handle key) { return py::isinstance<py::str>(key) && HasSlot(self.handle, KeyPath(key)); },
             py::arg("path"))
        .def("__iter__", [](QzPyFrame& self) { return py::iter(FrameNames(self.handle)); })
        .def("keys", [](QzPyFrame& self) { return FrameNames(self.handle); }, "The slot names, in enumeration order.")
        .def(
            "values",
            [](QzPyFrame& self) {
                // The names are listed first and each slot is then looked up, which gives values
                // in the same order as keys.
                py::list values;
                for (py::handle name : FrameNames(self.handle))
                    values.append(QzPyLoad(*FindSlot(self.handle, KeyPath(name))));
                return values;
            },
            "The values, in enumeration order.")
        .def(
            "items",
            [](QzPyFrame& self) {
                // Each name object from the list is reused in its pair, so items and keys show
                // identical names in identical order.
                py::list items;
                for (py::handle name : FrameNames(self.handle))
                    items.append(py::make_tuple(name, QzPyLoad(*FindSlot(self.handle, KeyPath(name)))));
                return items;
            },
            "(name, value) pairs, in enumeration order.")
        .def(
            "update",
            [](QzPyFrame& self, py::object values, py::kwargs slots) {
                // The same order as in the constructor: the mapping first, then the keywords,
                // which replace slots of the same name.
                if (!values.is_none())
                    QzPyFillFrame(self.handle, values.ptr());
                QzPyFillFrame(self.handle, slots.ptr());
            },
            py::arg("values") = py::none(), "Sets the slots of a mapping (keys are names, not paths).")
        .def(
            "pop",
            [](QzPyFrame& self, const QzPyKey& path, py::args fallback) -> py::object {
                // The default comes as extra arguments so that pop(path, None) can be told from
                // pop(path): the first returns None for a missing slot, the second raises.
                if (fallback.size() > 1)
                    throw py::type_error("pop takes a path and at most one default");
                if (!HasSlot(self.handle, path)) {
                    if (fallback.size() == 0)
                        QzPyRaise(qzPathError, "no slot at \"" + path.text + "\"");
                    return fallback[0];
                }
                // The value must be loaded before the removal, because the slot it is read from
                // goes away with it.
                py::object value = QzPyLoad(*FindSlot(self.handle, path));
                RemovePath(self.handle, path);
                return value;
            },
            py::arg("path"), "Removes the slot at the path and returns its value (or the default given, when none is there).")
        .def("clear", [](QzPyFrame& self) { self.handle.RemoveAll(); }, "Removes every slot.")
        .def("to_dict", [](QzPyFrame& self) { return QzPyFrameToDict(self.handle); },
             "Plain values at every level: frames as dicts, arrays as lists.")
        .def("__repr__", [](QzPyFrame& self) { return "qzkit.Frame(" + py::repr(QzPyFrameToDict(self.handle)).cast<std::string>() + ")"; });
    BindPlainAndDecoders(cls, EQzPyKind::Frame, "frame", [](QzPyFrame& f) { return QzPyFrameToDict(f.handle); });
}

// Registers Array. Its keys may be a str, which is taken as a path, an int or, for reading, a
// slice.
void BindArray(py::module_& m)
{
    py::class_<QzPyArray> cls(m, "Array", R"doc(An array: typed slots at indexes 0 to len - 1.

Array(values=None) makes a new array of the items of an iterable. It behaves as a mutable
sequence (negative indexes count from the end) and takes dotted paths as keys too:
a["2.name"]. Setting an index beyond the end grows the array with False elements, as the kit
does. Values map to slot types as for qzkit.Frame.)doc");
    cls.def(py::init([](py::object values) {
                QzPyArray a;
                QzPyCheck(a.handle.GetError(), "cannot make an array");
                if (!values.is_none())
                    QzPyFillArray(a.handle, values.ptr());
                return a;
            }),
            py::arg("values") = py::none());
    BindCommon(cls);
    cls.def("__getitem__",
            [](QzPyArray& self, py::handle key) -> py::object {
                // A str is tested first because ArrayIndex accepts ints only.
                if (py::isinstance<py::str>(key))
                    return QzPyLoad(*FindSlot(self.handle, KeyPath(key)));
                if (py::isinstance<py::slice>(key)) {
                    size_t start = 0, stop = 0, step = 0, count = 0;
                    // compute limits the slice to the element count, so a[1:100] on 3 elements
                    // gives two values. It returns false with a Python error already set, for
                    // instance for a step of 0, and that error is passed on.
                    if (!key.cast<py::slice>().compute(static_cast<size_t>(self.handle.GetCount()), &start, &stop, &step, &count))
                        throw py::error_already_set();
                    py::list values;
                    // A negative step works through unsigned wrap-around: a[::-1] on 3 elements
                    // has start 2 and a step of -1 held as a huge size_t, so start + i * step
                    // gives 2, 1, 0.
                    for (size_t i = 0; i < count; ++i)
                        values.append(QzPyLoad(*FindAt(self.handle, static_cast<long>(start + i * step))));
                    return values;
                }
                return QzPyLoad(*FindAt(self.handle, ArrayIndex(self.handle, key)));
            }, py::arg("key"))
        .def("__setitem__",
             [](QzPyArray& self, py::handle key, py::handle value) {
                 if (py::isinstance<py::str>(key))
                     return SetPath(self.handle, KeyPath(key), value.ptr());
                 long nIndex = ArrayIndex(self.handle, key);
                 // Only an index still negative after counting from the end is refused, such as -5
                 // on 3 elements. One past the end is allowed, since assignment grows the array.
                 if (nIndex < 0)
                     QzPyRaise(qzPathError, "index " + std::to_string(nIndex) + " is before the first element");
                 // The value is converted before ElementAt runs, so a value that no slot can hold
                 // does not leave the array grown.
                 CQzSlot slot;
                 QzPyStore(value.ptr(), slot);
                 self.handle.ElementAt(nIndex) = slot;
             }, py::arg("key"), py::arg("value"))
        .def("__delitem__",
             [](QzPyArray& self, py::handle key) {
                 if (py::isinstance<py::str>(key))
                     return RemovePath(self.handle, KeyPath(key));
                 long nIndex = ArrayIndex(self.handle, key);
                 // Called only for its check: it raises the index error with the element count
                 // before anything is removed.
                 FindAt(self.handle, nIndex);
                 QzPyCheck(self.handle.RemoveAt(nIndex));
             }, py::arg("key"))
        .def("__iter__", [](QzPyArray& self) { return py::iter(ArrayValues(self.handle)); })
        .def("__contains__", [](QzPyArray& self, py::handle value) { return ArrayValues(self.handle).contains(value); },
             py::arg("value"))
        .def(
            "append",
            [](QzPyArray& self, py::handle value) {
                // Adding takes a slot, so the value is converted into a local one first; if that
                // raises, the array keeps its length.
                CQzSlot slot;
                QzPyStore(value.ptr(), slot);
                QzPyCheck(self.handle.Add(slot));
            },
            py::arg("value"))
        .def(
            "extend", [](QzPyArray& self, py::handle values) { QzPyFillArray(self.handle, values.ptr()); },
            py::arg("values"))
        .def(
            "insert",
            [](QzPyArray& self, long nIndex, py::handle value) {
                long n = self.handle.GetCount();
                // Clamped like Python's list.insert instead of raising: with 3 elements, -1
                // becomes 2, -9 becomes 0 and 9 becomes 3, which appends.
                nIndex = nIndex < 0 ? std::max(0L, nIndex + n) : std::min(nIndex, n);
                CQzSlot slot;
                QzPyStore(value.ptr(), slot);
                QzPyCheck(self.handle.InsertAt(nIndex, slot));
            },
            py::arg("index"), py::arg("value"))
        .def(
            "pop",
            [](QzPyArray& self, long nIndex) {
                // The default of -1 takes the last element. On an empty array it stays -1, so
                // FindAt raises instead of a removal being tried.
                nIndex = nIndex < 0 ? nIndex + self.handle.GetCount() : nIndex;
                // Loaded before RemoveAt, which takes away the slot the value is read from.
                py::object value = QzPyLoad(*FindAt(self.handle, nIndex));
                QzPyCheck(self.handle.RemoveAt(nIndex));
                return value;
            },
            py::arg("index") = -1)
        .def("clear", [](QzPyArray& self) { self.handle.RemoveAll(); })
        .def("to_list", [](QzPyArray& self) { return QzPyArrayToList(self.handle); },
             "Plain values at every level: frames as dicts, arrays as lists.")
        .def("__repr__", [](QzPyArray& self) { return "qzkit.Array(" + py::repr(QzPyArrayToList(self.handle)).cast<std::string>() + ")"; });
    BindPlainAndDecoders(cls, EQzPyKind::Array, "array", [](QzPyArray& a) { return QzPyArrayToList(a.handle); });
}

}  // namespace

// The entry point for the module's setup: registers both classes and the module-level decoders.
void QzPyBindCollections(py::module_& m)
{
    BindFrame(m);
    BindArray(m);
    // EQzPyKind::Any accepts a frame or an array, whichever the data holds, while the static
    // methods of the classes pass their own kind.
    m.def(
        "load", [](py::object path, py::object dir) { return QzPyLoadFile(QzPyPath(path), EQzPyKind::Any, dir); },
        py::arg("path"), py::arg("file_directory") = py::none(),
        "The frame or array of a file the kit wrote (Save or SaveWithFiles); embedded files go to file_directory.");
    m.def(
        "loads", [](py::object data, py::object dir) { return QzPyFromBytes(data, EQzPyKind::Any, dir); },
        py::arg("data"), py::arg("file_directory") = py::none(), "The frame or array of a serialized stream.");
    m.def(
        "from_json", [](const std::string& text, py::object dir) { return QzPyFromJson(text, EQzPyKind::Any, dir); },
        py::arg("text"), py::arg("file_directory") = py::none(), "The frame or array of a typed JSON form.");
}
