/*
 * Converts between the serialized stream and its JSON form directly, without building a frame or
 * array in between. CQzStreamReader and CQzStreamWriter mirror each other: header, kind byte, then
 * a body made of a 4-byte count and its elements, where a Frame or Array element holds a body
 * again. Both rely on kElementTypes and kDateFields, so a change to the format has to reach both
 * sides. The files flag is settled before the body, because it decides the layout of every File
 * Ref. A where text travels along the calls and tells in errors which slot failed.
 */
#include "QzFrameJson.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "qzkernel/QzByteOrder.h"
#include "qzkernel/QzCollectionData.h"
#include "qzkernel/QzConvertBlocks.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzGenericHeader.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/QzSlot.h"

namespace {

// These four words are part of the JSON form: the reader writes them and the writer accepts no
// others for kind and files.
const char kFrameKind[] = "frame";
const char kArrayKind[] = "array";
const char kFilesEmbedded[] = "embedded";
const char kFilesByPath[] = "paths";

// Byte strings and file contents are moved in pieces, so that a damaged length asks for no
// more memory than the stream really holds.
const long kPiece = 65536;

// The element types of the format, with the size of their value when it is fixed (0 for the
// others). Undefined and Pointer values are one zero byte.
struct SElementType {
    // The code that stands in the stream as one byte before the value.
    long nType;
    int nSize;
};
const SElementType kElementTypes[] = {
    {qzSlotString, 0}, {qzSlotByte, 1},      {qzSlotShort, 2},     {qzSlotBool, 4},
    {qzSlotLong, 4},   {qzSlotFloat, 4},     {qzSlotDouble, 8},    {qzSlotDate, 12},
    {qzSlotBuff, 0},   {qzSlotFrame, 0},     {qzSlotArray, 0},     {qzSlotUndefined, 1},
    {qzSlotFileRef, 0}, {qzSlotPointer, 1},
};

// Gives null for a code outside the table; ReadElement must refuse such a code, since without a
// size it cannot know where the next element starts.
const SElementType* FindElementType(long nType)
{
    for (const SElementType& t : kElementTypes) {
        if (t.nType == nType)
            return &t;
    }
    return nullptr;
}

// The six date fields the stream carries, in its order.
const char* const kDateFields[] = {"year", "month", "day", "hour", "minute", "second"};

bool IsCollection(long nType)
{
    return nType == qzSlotFrame || nType == qzSlotArray;
}

// Tells whether the JSON element has a "value" member. Undefined and Pointer have none there
// although the stream gives them a byte, and collections have "slots" instead.
bool HasValue(long nType)
{
    return !IsCollection(nType) && nType != qzSlotUndefined && nType != qzSlotPointer;
}

// The stream's fixed-size fields are 1, 2, 4 or 8 bytes wide.
uint64_t FromLittleEndian(const unsigned char* p, int nBytes)
{
    switch (nBytes) {
    case 2:
        return QzGetLE16(p);
    case 4:
        return QzGetLE32(p);
    case 8:
        return QzGetLE64(p);
    default:
        return p[0];
    }
}

// Keeps only the low nBytes bytes, which is what makes negative numbers work: -2 arrives as
// 0xFFFFFFFFFFFFFFFE and goes out as FE FF in two bytes.
void ToLittleEndian(uint64_t n, int nBytes, unsigned char* p)
{
    switch (nBytes) {
    case 2:
        QzPutLE16(p, static_cast<uint16_t>(n));
        break;
    case 4:
        QzPutLE32(p, static_cast<uint32_t>(n));
        break;
    case 8:
        QzPutLE64(p, n);
        break;
    default:
        p[0] = static_cast<unsigned char>(n);
    }
}

std::string DeeperThan(int nDepth)
{
    return "collections nested deeper than " + std::to_string(nDepth) + " levels";
}

// ---------------------------------------------------------------------------------------------
// Stream to JSON

class CQzStreamReader {
public:
    // The block is held by reference and has to outlive the reader.
    explicit CQzStreamReader(CQzGenericGetBlock& in) : m_in(in) {}

    QzJson ReadStream();

private:
    void Read(void* pData, long nLen, const std::string& where);
    uint64_t ReadUnsigned(int nBytes, const std::string& where);
    long ReadLength(const std::string& where);
    std::string ReadBytes(long nLen, const std::string& where);
    QzJson ReadBase64(const std::string& where);
    QzJson ReadText(const std::string& where);
    QzJson ReadBody(bool bNamed, int nDepth, const std::string& where);
    QzJson ReadElement(bool bNamed, int nDepth, const std::string& where);
    QzJson ReadScalar(long nType, int nSize, const std::string& where);
    QzJson ReadFileRef(const std::string& where);

    CQzGenericGetBlock& m_in;
    // Set from the header before the body is read; ReadFileRef chooses its layout by it.
    bool m_bFilesEmbedded = false;
};

QzJson CQzStreamReader::ReadStream()
{
    CQzGenericHeader header;
    long nCode = header.Read(m_in);
    // Failures of the file itself are told apart from a stream that is too short or lacks its
    // signature, as callers choose their exit code by the error code.
    if (nCode == qzOpenFileError || nCode == qzGenericReadError)
        throw CQzStreamError(nCode, nCode == qzOpenFileError ? "cannot open" : "cannot read");
    if (nCode != qzSuccess)
        throw CQzStreamError(nCode, nCode == qzBuffError
                                        ? "not a serialized stream: no signature"
                                        : "not a serialized stream: shorter than its header");
    m_bFilesEmbedded = header.GetFilesFlag() == 1;
    unsigned char nKind = static_cast<unsigned char>(ReadUnsigned(1, "kind"));
    if (nKind != qzKindFrame && nKind != qzKindArray)
        throw CQzStreamError(qzTypeMismatch, "kind byte " + std::to_string(nKind) +
                                                 " at offset 64 names neither 1 (frame) nor 2 (array)");
    QzJson j = QzJson::object();
    j["kind"] = nKind == qzKindFrame ? kFrameKind : kArrayKind;
    j["files"] = m_bFilesEmbedded ? kFilesEmbedded : kFilesByPath;
    j["slots"] = ReadBody(nKind == qzKindFrame, 0, "slots");
    // The outermost body tells by its counts where the stream ends, so bytes still available do
    // not belong to any slot and the stream is refused.
    long nLeft = m_in.GetAvailable();
    if (nLeft > 0)
        throw CQzStreamError(qzInvalidSize, std::to_string(nLeft) + " byte(s) after the end of the stream");
    return j;
}

void CQzStreamReader::Read(void* pData, long nLen, const std::string& where)
{
    long nCode = m_in.Read(pData, nLen);
    if (nCode != qzSuccess)
        throw CQzStreamError(nCode, "damaged or truncated stream at " + where);
}

uint64_t CQzStreamReader::ReadUnsigned(int nBytes, const std::string& where)
{
    // Room for the widest integer; nBytes must not be more than 8, so a Date is not read through
    // here.
    unsigned char bytes[8];
    Read(bytes, nBytes, where);
    return FromLittleEndian(bytes, nBytes);
}

long CQzStreamReader::ReadLength(const std::string& where)
{
    // Lengths are signed in the stream: FF FF FF FF is -1 and is refused before any memory is
    // asked for.
    int32_t nLen = static_cast<int32_t>(ReadUnsigned(4, where));
    if (nLen < 0)
        throw CQzStreamError(qzBuffError, "negative length " + std::to_string(nLen) + " at " + where);
    return nLen;
}

std::string CQzStreamReader::ReadBytes(long nLen, const std::string& where)
{
    std::string bytes;
    while (static_cast<long>(bytes.size()) < nLen) {
        size_t nOld = bytes.size();
        // A length of 150000 is read as 65536, 65536 and 18928 bytes. If the stream ends early,
        // Read throws after at most one piece too many was reserved.
        long nPart = std::min(kPiece, nLen - static_cast<long>(nOld));
        bytes.resize(nOld + static_cast<size_t>(nPart));
        Read(&bytes[nOld], nPart, where);
    }
    return bytes;
}

// A 4-byte length and that many bytes, shown in base64.
QzJson CQzStreamReader::ReadBase64(const std::string& where)
{
    std::string bytes = ReadBytes(ReadLength(where), where);
    return QzBase64Text(bytes.data(), static_cast<long>(bytes.size()));
}

QzJson CQzStreamReader::ReadText(const std::string& where)
{
    CQzString s;
    long nCode = m_in.ReadString(s);
    if (nCode != qzSuccess)
        throw CQzStreamError(nCode, "damaged or truncated stream at " + where);
    return QzTextToJson(s);
}

QzJson CQzStreamReader::ReadBody(bool bNamed, int nDepth, const std::string& where)
{
    // The outermost body has depth 0, so QZ_MAX_NESTING_DEPTH levels below it are still accepted.
    // The limit also bounds the recursion between ReadBody and ReadElement on damaged input.
    if (nDepth > QZ_MAX_NESTING_DEPTH)
        throw CQzStreamError(qzGenericError, where + ": " + DeeperThan(QZ_MAX_NESTING_DEPTH));
    int32_t nCount = static_cast<int32_t>(ReadUnsigned(4, where));
    // Nothing is reserved from the count: a false large one fails at the first element that the
    // stream does not hold.
    QzJson slots = QzJson::array();
    for (int32_t i = 0; i < nCount; ++i)
        slots.push_back(ReadElement(bNamed, nDepth, QzJsonItem(where, static_cast<size_t>(i))));
    return slots;
}

QzJson CQzStreamReader::ReadElement(bool bNamed, int nDepth, const std::string& where)
{
    QzJson element = QzJson::object();
    // In the stream only the elements of a frame have a name, and it comes before the type code.
    // Asking for one in an array would shift everything that follows.
    if (bNamed)
        element["name"] = ReadText(QzJsonMember(where, "name"));
    long nType = static_cast<long>(ReadUnsigned(1, QzJsonMember(where, "type")));
    // Looked up before TypeName and before pType is used for the size of the value.
    const SElementType* pType = FindElementType(nType);
    if (!pType)
        throw CQzStreamError(qzGenericError, QzJsonMember(where, "type") + ": type code " +
                                                 std::to_string(nType) + " is not part of the format");
    element["type"] = CQzSlot::TypeName(nType);
    // The place used in messages, such as "slots[2].value", or "slots[2].slots" from which the
    // elements inside go on.
    const std::string at = QzJsonMember(where, IsCollection(nType) ? "slots" : "value");
    if (IsCollection(nType))
        element["slots"] = ReadBody(nType == qzSlotFrame, nDepth + 1, at);
    else if (nType == qzSlotString)
        element["value"] = ReadText(at);
    else if (nType == qzSlotBuff)
        element["value"] = ReadBase64(at);
    else if (nType == qzSlotFileRef)
        element["value"] = ReadFileRef(at);
    else if (HasValue(nType))
        element["value"] = ReadScalar(nType, pType->nSize, at);
    else
        ReadUnsigned(pType->nSize, at);  // the zero byte of Undefined and Pointer
    return element;
}

QzJson CQzStreamReader::ReadScalar(long nType, int nSize, const std::string& where)
{
    // Sized for the largest fixed value, a Date of six 2-byte fields.
    unsigned char bytes[12];
    Read(bytes, nSize, where);
    // Handled before the general conversion, because 12 bytes fit no integer. Field i starts at
    // byte 2 * i, so the month is at 2 and the second at 10.
    if (nType == qzSlotDate) {
        QzJson date = QzJson::object();
        for (int i = 0; i < 6; ++i)
            date[kDateFields[i]] = static_cast<int16_t>(FromLittleEndian(bytes + 2 * i, 2));
        return date;
    }
    uint64_t n = FromLittleEndian(bytes, nSize);
    // The casts give the bits their sign back: a Short stored as FE FF is read as 65534 and
    // becomes -2, while a Byte stays between 0 and 255.
    switch (nType) {
    case qzSlotByte:
        return static_cast<uint8_t>(n);
    case qzSlotShort:
        return static_cast<int16_t>(n);
    case qzSlotBool:
        return static_cast<int32_t>(n) != 0;
    case qzSlotLong:
        return static_cast<int32_t>(n);
    case qzSlotFloat: {
        uint32_t bits = static_cast<uint32_t>(n);
        float f;
        // Copies the bit pattern; a cast from the integer would convert its numeric value instead.
        std::memcpy(&f, &bits, sizeof(f));
        return QzFloatToJson(f);
    }
    default: {  // Double
        double d;
        std::memcpy(&d, &n, sizeof(d));
        return QzDoubleToJson(d);
    }
    }
}

// Embedded references carry their name and the file's bytes; the others their path, name
// and two flags.
QzJson CQzStreamReader::ReadFileRef(const std::string& where)
{
    QzJson ref = QzJson::object();
    // The two layouts cannot be told apart from the bytes of the reference itself; only the
    // header's flag says which one follows.
    if (m_bFilesEmbedded) {
        ref["name"] = ReadText(QzJsonMember(where, "name"));
        ref["contents"] = ReadBase64(QzJsonMember(where, "contents"));
        return ref;
    }
    ref["path"] = ReadText(QzJsonMember(where, "path"));
    ref["name"] = ReadText(QzJsonMember(where, "name"));
    ref["named"] = ReadUnsigned(1, QzJsonMember(where, "named")) == 1;
    ref["autodelete"] = ReadUnsigned(1, QzJsonMember(where, "autodelete")) == 1;
    return ref;
}

// ---------------------------------------------------------------------------------------------
// JSON to stream

class CQzStreamWriter {
public:
    // As with the reader, the block is only referenced and must outlive this object.
    CQzStreamWriter(CQzGenericPutBlock& out, bool bKitNames) : m_out(out), m_bKitNames(bKitNames) {}

    void WriteStream(const QzJson& json);

private:
    void Check(long nCode);
    void Write(const void* pData, long nLen);
    void WriteUnsigned(uint64_t n, int nBytes);
    void WriteBytes(const std::string& bytes, const std::string& where);
    void WriteText(const QzJson& j, const std::string& where);
    void WriteBody(const QzJson& slots, bool bNamed, int nDepth, const std::string& where);
    // The names set belongs to the body being written and gathers the names its elements have used
    // so far.
    void WriteElement(const QzJson& element, bool bNamed, int nDepth, const std::string& where,
                      std::set<std::string>& names);
    void WriteValue(long nType, const QzJson& value, const std::string& where);
    void WriteDate(const QzJson& value, const std::string& where);
    void WriteFileRef(const QzJson& value, const std::string& where);

    CQzGenericPutBlock& m_out;
    // When set, each slot name in a frame has to pass CheckSlotName; otherwise only duplicates are
    // refused.
    bool m_bKitNames;
    bool m_bFilesEmbedded = false;
};

void CQzStreamWriter::Check(long nCode)
{
    if (nCode != qzSuccess)
        throw CQzStreamError(nCode, "the stream cannot be written");
}

void CQzStreamWriter::Write(const void* pData, long nLen)
{
    Check(m_out.Write(pData, nLen, FALSE));
}

void CQzStreamWriter::WriteUnsigned(uint64_t n, int nBytes)
{
    unsigned char bytes[8];
    ToLittleEndian(n, nBytes, bytes);
    Write(bytes, nBytes);
}

// A 4-byte length and the bytes.
void CQzStreamWriter::WriteBytes(const std::string& bytes, const std::string& where)
{
    // The reader takes lengths as signed 32-bit numbers, so anything above 2147483647 would come
    // back negative.
    if (bytes.size() > static_cast<size_t>(INT32_MAX))
        QzJsonFail(where, "more bytes than a length holds");
    WriteUnsigned(bytes.size(), 4);
    Write(bytes.data(), static_cast<long>(bytes.size()));
}

void CQzStreamWriter::WriteText(const QzJson& j, const std::string& where)
{
    Check(m_out.WriteString(QzTextFromJson(j, where).c_str(), FALSE));
}

// Every piece goes out as not the last one; the final flush marks the last block.
void CQzStreamWriter::WriteStream(const QzJson& json)
{
    QzCheckObject(json, {"kind", "files", "slots"}, "");
    std::string kind = QzStringFromJson(QzRequired(json, "kind", ""), "kind");
    // Without File Refs the flag says nothing; a stream of the kit then has it set.
    std::string files =
        json.contains("files") ? QzStringFromJson(json["files"], "files") : std::string(kFilesEmbedded);
    // Both words are checked before the header goes out.
    if (kind != kFrameKind && kind != kArrayKind)
        QzJsonFail("kind", "expected \"frame\" or \"array\"");
    if (files != kFilesEmbedded && files != kFilesByPath)
        QzJsonFail("files", "expected \"paths\" or \"embedded\"");
    // Has to be set before WriteBody, since WriteFileRef expects different members for the two
    // forms.
    m_bFilesEmbedded = files == kFilesEmbedded;
    CQzGenericHeader header;
    header.SetFilesFlag(m_bFilesEmbedded ? 1 : 0);
    Check(header.Write(m_out));
    bool bFrame = kind == kFrameKind;
    WriteUnsigned(bFrame ? qzKindFrame : qzKindArray, 1);
    WriteBody(QzRequired(json, "slots", ""), bFrame, 0, "slots");
    // Done once, after the outermost body; a block still being filled is not complete until then.
    Check(m_out.Flush(TRUE));
}

void CQzStreamWriter::WriteBody(const QzJson& slots, bool bNamed, int nDepth,
                                const std::string& where)
{
    // The same limit as in ReadBody, counted the same way, so nesting that the reader accepts can
    // be written back.
    if (nDepth > QZ_MAX_NESTING_DEPTH)
        QzJsonFail(where, DeeperThan(QZ_MAX_NESTING_DEPTH));
    if (!slots.is_array())
        QzJsonFail(where, "expected an array of slots", qzTypeMismatch);
    if (slots.size() > static_cast<size_t>(INT32_MAX))
        QzJsonFail(where, "more slots than a count holds");
    // The count goes out before the elements, so each pass of the loop below must write exactly
    // one element or throw.
    WriteUnsigned(slots.size(), 4);
    // A new set for each body: a name may occur again in a nested frame, just not twice in the
    // same one. It stays empty for an array.
    std::set<std::string> names;
    for (size_t i = 0; i < slots.size(); ++i)
        WriteElement(slots[i], bNamed, nDepth, QzJsonItem(where, i), names);
}

// The type name of the format's element types.
long TypeFromJson(const QzJson& j, const std::string& where)
{
    std::string name = QzStringFromJson(j, where);
    for (const SElementType& t : kElementTypes) {
        // Compares with the same TypeName that ReadElement uses, so each type name the reader
        // shows is found again here.
        if (name == CQzSlot::TypeName(t.nType))
            return t.nType;
    }
    // Nothing is returned after this call: it has to throw.
    QzJsonFail(where, "unknown slot type \"" + name + "\"", qzSlotTypeNotSupported);
}

// The names the kit lets a frame hold: no index text ("7"), no '.' (a path would split it),
// at most the length of a path component.
void CheckSlotName(const std::string& name, const std::string& where)
{
    if (!CQzFrame::IsValidName(name.c_str()))
        QzJsonFail(where, "\"" + name + "\" is an index text, not a slot name", qzInvalidSlotName);
    // Without this rule a slot named "a.b" could not be reached, as a path would look for b inside
    // a.
    if (name.find('.') != std::string::npos)
        QzJsonFail(where, "\"" + name + "\" holds a '.', which separates the levels of a path",
                   qzInvalidSlotName);
    // The length is counted in bytes, so a name with multi-byte characters reaches the limit with
    // fewer characters.
    if (name.size() > static_cast<size_t>(QZ_MAX_PATH_COMPONENT))
        QzJsonFail(where, "a slot name holds at most " + std::to_string(QZ_MAX_PATH_COMPONENT) + " bytes",
                   qzInvalidSlotName);
}

// Names repeat in a frame only as the "$_" placeholders of private slots.
void CQzStreamWriter::WriteElement(const QzJson& element, bool bNamed, int nDepth,
                                   const std::string& where, std::set<std::string>& names)
{
    if (bNamed)
        QzCheckObject(element, {"name", "type", "value", "slots"}, where);
    else
        QzCheckObject(element, {"type", "value", "slots"}, where);
    // The type comes first because it decides which of the other members may be present.
    long nType = TypeFromJson(QzRequired(element, "type", where), QzJsonMember(where, "type"));
    // A value that could not be stored is refused instead of being dropped without notice; the
    // same goes for slots below.
    if (!HasValue(nType) && element.contains("value"))
        QzJsonFail(QzJsonMember(where, "value"),
                   std::string("a ") + CQzSlot::TypeName(nType) + " slot has no value");
    if (!IsCollection(nType) && element.contains("slots"))
        QzJsonFail(QzJsonMember(where, "slots"), "only a Frame or an Array slot has slots");
    if (bNamed) {
        const QzJson& name = QzRequired(element, "name", where);
        std::string text = QzTextFromJson(name, QzJsonMember(where, "name"));
        if (m_bKitNames)
            CheckSlotName(text, QzJsonMember(where, "name"));
        // The placeholder is tested first and never enters the set. The names "a", "$_", "$_"
        // pass, while "a", "a" fails on the second because insert reports that it is already
        // there.
        if (text != "$_" && !names.insert(text).second)
            QzJsonFail(QzJsonMember(where, "name"),
                       "the frame already has a slot named \"" + text + "\"", qzInvalidSlotName);
        // Written after the checks on the name and before the type code, the order in which
        // ReadElement takes them.
        WriteText(name, QzJsonMember(where, "name"));
    }
    WriteUnsigned(static_cast<uint64_t>(nType), 1);
    if (IsCollection(nType))
        WriteBody(QzRequired(element, "slots", where), nType == qzSlotFrame, nDepth + 1,
                  QzJsonMember(where, "slots"));
    else if (HasValue(nType))
        WriteValue(nType, QzRequired(element, "value", where), QzJsonMember(where, "value"));
    else
        WriteUnsigned(0, 1);
}

void CQzStreamWriter::WriteValue(long nType, const QzJson& value, const std::string& where)
{
    switch (nType) {
    case qzSlotString:
        return WriteText(value, where);
    case qzSlotByte:
        // The range is checked before the cast: 256 is refused, where the cast and the one-byte
        // write alone would store 0.
        return WriteUnsigned(static_cast<uint64_t>(QzIntegerFromJson(value, 0, UINT8_MAX, where)), 1);
    case qzSlotShort:
        // A negative number is widened to 64 bits and cut to its low two bytes again, so -2 is
        // stored as FE FF.
        return WriteUnsigned(static_cast<uint64_t>(QzIntegerFromJson(value, INT16_MIN, INT16_MAX, where)), 2);
    case qzSlotBool:
        return WriteUnsigned(QzBoolFromJson(value, where) ? 1 : 0, 4);
    case qzSlotLong:
        return WriteUnsigned(static_cast<uint64_t>(QzIntegerFromJson(value, INT32_MIN, INT32_MAX, where)), 4);
    case qzSlotFloat: {
        float f = QzFloatFromJson(value, where);
        uint32_t bits;
        // Stores the bit pattern of the float, the counterpart of the copy in ReadScalar.
        std::memcpy(&bits, &f, sizeof(bits));
        return WriteUnsigned(bits, 4);
    }
    case qzSlotDouble: {
        double d = QzDoubleFromJson(value, where);
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof(bits));
        return WriteUnsigned(bits, 8);
    }
    case qzSlotDate:
        return WriteDate(value, where);
    case qzSlotBuff:
        WriteBytes(QzBase64Bytes(QzStringFromJson(value, where), where), where);
        return;
    // WriteElement calls this only for types that have a value, and the cases above cover all of
    // those but the File Ref. A new type with a value needs a case of its own, or it would be
    // written as a reference.
    default:
        return WriteFileRef(value, where);
    }
}

void CQzStreamWriter::WriteDate(const QzJson& value, const std::string& where)
{
    // The same names as in kDateFields, needed here as a list; keep the two in step.
    QzCheckObject(value, {"year", "month", "day", "hour", "minute", "second"}, where);
    // The fields go out in the order of the table, whatever their order in the JSON. Only the
    // 16-bit range is checked, so a month of 13 is stored as given.
    for (const char* pszField : kDateFields)
        WriteUnsigned(static_cast<uint64_t>(QzIntegerFromJson(QzRequired(value, pszField, where),
                                                               INT16_MIN, INT16_MAX,
                                                               QzJsonMember(where, pszField))),
                      2);
}

// A reference that travelled invalid (its file could not be read) has the marker before its
// name and no contents: the reader on the other side does not look for any.
void CQzStreamWriter::WriteFileRef(const QzJson& value, const std::string& where)
{
    // The members expected depend on the flag that WriteStream put in the header, not on what the
    // reference holds.
    if (!m_bFilesEmbedded) {
        QzCheckObject(value, {"path", "name", "named", "autodelete"}, where);
        WriteText(QzRequired(value, "path", where), QzJsonMember(where, "path"));
        WriteText(QzRequired(value, "name", where), QzJsonMember(where, "name"));
        WriteUnsigned(QzBoolFromJson(QzRequired(value, "named", where), QzJsonMember(where, "named")), 1);
        return WriteUnsigned(
            QzBoolFromJson(QzRequired(value, "autodelete", where), QzJsonMember(where, "autodelete")), 1);
    }
    QzCheckObject(value, {"name", "contents"}, where);
    const QzJson& name = QzRequired(value, "name", where);
    std::string text = QzTextFromJson(name, QzJsonMember(where, "name"));
    std::string contents =
        QzBase64Bytes(QzStringFromJson(QzRequired(value, "contents", where), QzJsonMember(where, "contents")),
                      QzJsonMember(where, "contents"));
    // Looks only at the start of the name, so the marker with any name after it matches and a name
    // shorter than the marker does not.
    if (text.compare(0, std::strlen(QZ_INVALID_FILEREF_MARKER), QZ_INVALID_FILEREF_MARKER) == 0 &&
        !contents.empty())
        QzJsonFail(QzJsonMember(where, "contents"), "a reference marked invalid carries no contents");
    WriteText(name, QzJsonMember(where, "name"));
    WriteBytes(contents, QzJsonMember(where, "contents"));
}

}  // namespace

// Each call makes its own reader, so the files flag of one stream cannot leak into the next.
QzJson QzStreamToJson(CQzGenericGetBlock& in)
{
    return CQzStreamReader(in).ReadStream();
}

// Checks and writing go hand in hand, so when this throws, out may already have taken the header
// and some slots. The caller has to discard that output, as RunPack does by writing its file only
// afterwards.
void QzJsonToStream(const QzJson& json, CQzGenericPutBlock& out, bool bKitNames)
{
    CQzStreamWriter(out, bKitNames).WriteStream(json);
}

QzJson QzBufferToJson(const CQzBuffer& bytes)
{
    // The length of the buffer is the end of the stream, so bytes left over in it are refused as
    // they are in a file.
    CQzConvertFromBufferBlock in(QZ_CONVERT_BLOCK_SIZE, bytes);
    return QzStreamToJson(in);
}

CQzBuffer QzJsonToBuffer(const QzJson& json, bool bKitNames)
{
    CQzConvertToBufferBlock out(QZ_CONVERT_BLOCK_SIZE, FALSE);
    QzJsonToStream(json, out, bKitNames);
    // The output is taken after QzJsonToStream has returned, and so after the final flush; a
    // refused JSON throws before this line.
    return out.GetOutput();
}
