/*
 * Moves frames and arrays between the kit's collections and bytes, files or JSON text. On the way
 * out, Encode makes the stream, and the JSON is derived from that stream. On the way in, every
 * source ends in Decode, which hands a fresh collection to a read function and wraps the filled
 * one as a Python object; JSON text is turned into a stream before that. Errors leave as qzkit
 * exceptions.
 */
#include "QzPyStreams.h"

#include <climits>
#include <exception>
#include <memory>

#include "QzPyErrors.h"
#include "QzPyHandles.h"
#include "QzPyValues.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzReturnCode.h"
#include "qzjson/QzFrameJson.h"

namespace {

CQzBuffer Encode(CQzCollection& collection, bool bWithFiles)
{
    CQzBuffer bytes;
    long nCode = bWithFiles ? collection.ConvertToBufferWithFiles(bytes) : collection.ConvertToBuffer(bytes);
    QzPyCheck(nCode, collection.GetErrorText());
    return bytes;
}

void SetDirectory(CQzCollection& collection, const py::object& fileDirectory)
{
    if (fileDirectory.is_none())
        return;
    QzPyCheck(collection.SetFileDirectory(QzPyPath(fileDirectory).c_str()),
              "the file directory must be a path of at most 259 characters");
}

py::object Wrap(const CQzFrame& frame) { return py::cast(QzPyFrame{frame}); }
py::object Wrap(const CQzArray& array) { return py::cast(QzPyArray{array}); }

// Decodes into a new TCollection with read (a function of the collection that returns a code).
template <typename TCollection, typename Read>
long DecodeInto(py::object& result, const py::object& fileDirectory, Read read)
{
    TCollection collection;
    QzPyCheck(collection.GetError(), "cannot make a collection");
    // This has to come before read, so that the collection knows its directory when files arrive
    // in the stream.
    SetDirectory(collection, fileDirectory);
    long nCode = read(collection);
    // The result is set only on success; after a failure the partly read collection is dropped.
    // The code is returned, not raised, so that Decode can try the other kind.
    if (nCode == qzSuccess)
        result = Wrap(collection);
    return nCode;
}

// A frame, an array, or either: with Any, a stream that holds no frame is read as an array.
template <typename Read>
py::object Decode(EQzPyKind kind, const py::object& fileDirectory, Read read, const char* pszWhat)
{
    py::object result;
    long nCode = qzSuccess;
    if (kind != EQzPyKind::Array)
        nCode = DecodeInto<CQzFrame>(result, fileDirectory, read);
    // With Any, only a type mismatch leads to the second try; other failures keep the code of the
    // first. As read may run twice, it must be able to start afresh on a new collection.
    if (kind == EQzPyKind::Array || (kind == EQzPyKind::Any && nCode == qzTypeMismatch))
        nCode = DecodeInto<CQzArray>(result, fileDirectory, read);
    if (nCode != qzSuccess) {
        // Only the text is chosen here, for example "the bytes holds no frame"; the code raised is
        // the one that read returned.
        std::string text = nCode == qzTypeMismatch && kind != EQzPyKind::Any
                               ? std::string(pszWhat) + " holds no " + (kind == EQzPyKind::Frame ? "frame" : "array")
                               : std::string(pszWhat) + " is not a whole serialized stream";
        QzPyRaise(nCode, text);
    }
    return result;
}

}  // namespace

std::string QzPyPath(const py::object& path)
{
    py::object text = py::module_::import("os").attr("fspath")(path);
    // os.fspath also accepts bytes and returns them as they are, so a bytes path is refused here.
    // An object that is no path at all already fails inside fspath.
    if (!py::isinstance<py::str>(text))
        QzPyRaise(qzInvalidParameter, "a path must be a str");
    return QzPyText(text.ptr());
}

py::bytes QzPyToBytes(CQzCollection& collection, bool bWithFiles)
{
    CQzBuffer bytes = Encode(collection, bWithFiles);
    return py::bytes(bytes.GetData(), static_cast<size_t>(bytes.GetLength()));
}

void QzPySave(CQzCollection& collection, const std::string& path, bool bWithFiles)
{
    long nCode = bWithFiles ? collection.SaveWithFiles(path.c_str()) : collection.Save(path.c_str());
    // When the collection left no error text, the message falls back to the path, so it still
    // tells which file failed.
    QzPyCheck(nCode, collection.GetErrorText().GetLength() ? static_cast<const char*>(collection.GetErrorText())
                                                           : path.c_str());
}

std::string QzPyToJson(CQzCollection& collection, bool bWithFiles)
{
    try {
        return QzBufferToJson(Encode(collection, bWithFiles)).dump(2) + "\n";
    } catch (const CQzStreamError& e) {
        QzPyRaise(e.GetCode(), e.what());
    }
}

py::object QzPyFromBytes(const py::object& data, EQzPyKind kind, const py::object& fileDirectory)
{
    // Only contiguous bytes: a strided view is refused by the buffer protocol itself.
    Py_buffer bytes;
    if (PyObject_GetBuffer(data.ptr(), &bytes, PyBUF_SIMPLE) != 0)
        throw py::error_already_set();
    // From here on the caller's bytes are released on every way out, raises included.
    std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> held(&bytes, PyBuffer_Release);
    if (bytes.len > INT32_MAX)
        QzPyRaise(qzInvalidSize, "a stream holds at most 2147483647 bytes");
    // A view on the caller's bytes: the decoder copies what it keeps.
    CQzBuffer view = bytes.len > 0 ? CQzBuffer(bytes.buf, static_cast<long>(bytes.len), FALSE, FALSE) : CQzBuffer();
    // Decoding ends before held releases the bytes that view points into, and view, declared
    // later, is destroyed first.
    return Decode(kind, fileDirectory, [&](CQzCollection& c) { return c.ConvertFromBuffer(view); }, "the bytes");
}

py::object QzPyLoadFile(const std::string& path, EQzPyKind kind, const py::object& fileDirectory)
{
    return Decode(kind, fileDirectory, [&](CQzCollection& c) { return c.Load(path.c_str()); }, path.c_str());
}

py::object QzPyFromJson(const std::string& text, EQzPyKind kind, const py::object& fileDirectory)
{
    CQzBuffer bytes;
    try {
        // Any name a stream can hold, as to_json shows them.
        bytes = QzJsonToBuffer(QzJson::parse(text), false);
    } catch (const QzJson::exception& e) {
        QzPyRaise(qzInvalidParameter, std::string("not JSON: ") + e.what());
    } catch (const CQzJsonFormError& e) {
        QzPyRaise(e.GetCode(), e.what());
    } catch (const CQzStreamError& e) {
        QzPyRaise(e.GetCode(), e.what());
    }
    // This stays outside the try because reading a stream reports failure as a code, which Decode
    // raises itself.
    return Decode(kind, fileDirectory, [&](CQzCollection& c) { return c.ConvertFromBuffer(bytes); }, "the JSON");
}
