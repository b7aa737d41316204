/*
 * Converts a frame or an array to typed JSON and back. Writing runs from QzCollectionToJson
 * through SlotsToJson and ValueToJson, which call each other for nested collections; reading
 * checks the header first, then CQzJsonBuilder walks the slots with Fill and Store in the same
 * recursive way. The header's "files" member decides in both directions whether a file reference
 * carries its bytes or its path and flags. Reading is strict: unknown members, wrong types and
 * numbers out of range end in a CQzJsonFormError that names the place, such as "slots[2].value:
 * expected a number".
 */
#include "QzFrameJson.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <limits>
#include <set>
#include <vector>

#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzBase64.h"

namespace {

const char kFrameKind[] = "frame";
const char kArrayKind[] = "array";
const char kFilesEmbedded[] = "embedded";
const char kFilesByPath[] = "paths";
// Shared by NonFiniteToJson and NonFiniteFromJson, which takes the prefix length from this array;
// the two must agree on it.
const char kNaNPrefix[] = "NaN:";

// Ends the conversion by throwing. The helpers below rely on it not returning: they use a value
// right after the check that would have failed.
[[noreturn]] void Fail(const std::string& where, const std::string& problem)
{
    throw CQzJsonFormError(where.empty() ? problem : where + ": " + problem);
}

// Extends the place used in error texts: "slots[2]" and "value" give "slots[2].value", and at the
// top, where the place is empty, the key stands alone.
std::string Member(const std::string& where, const char* pszKey)
{
    return where.empty() ? pszKey : where + "." + pszKey;
}

// Indexes count from 0, as in the JSON array: "slots" and 2 give "slots[2]".
std::string Item(const std::string& where, size_t i)
{
    return where + "[" + std::to_string(i) + "]";
}

// ---------------------------------------------------------------------------------------------
// Base64 and texts

std::string Base64Encode(const char* pData, long nLength)
{
    // The buffer is sized by EncodedLength and returned whole, so that length has to be exact and
    // not just an upper bound; spare characters would end up in the JSON. Lengths pass through int
    // on the way to the codec.
    CQzBase64 codec;
    std::string text(codec.EncodedLength(static_cast<int>(nLength)), '\0');
    if (codec.Encode(pData, static_cast<int>(nLength), &text[0], static_cast<int>(text.size())) !=
        qzSuccess)
        Fail("", "cannot encode bytes in base64");
    return text;
}

// Only the canonical encoding is taken (the one Base64Encode gives back), so that a damaged
// text is refused instead of being decoded leniently.
std::string Base64Decode(const std::string& text, const std::string& where)
{
    CQzBase64 codec;
    std::string bytes(codec.DecodedLength(text.data(), static_cast<int>(text.size())), '\0');
    // The bytes are encoded again and compared with the input. "QQ==" stands for the byte "A" and
    // passes; "QR==" differs only in unused bits, so a decoder that ignores them yields the same
    // byte, but encoding gives "QQ==" again and the text is refused.
    if (codec.Decode(text.data(), static_cast<int>(text.size()), &bytes[0],
                     static_cast<int>(bytes.size())) != qzSuccess ||
        Base64Encode(bytes.data(), static_cast<long>(bytes.size())) != text)
        Fail(where, "not a canonical base64 text");
    return bytes;
}

// Leaves the check to the JSON library, whose dump throws type_error for a string that is not
// valid UTF-8. Asking here lets TextToJson switch to base64 instead of having the whole document
// fail when it is written.
bool IsUtf8(const std::string& text)
{
    try {
        QzJson(text).dump();
        return true;
    } catch (const QzJson::type_error&) {
        return false;
    }
}

// A JSON string when the text is UTF-8 (as JSON must be), else {"base64": its bytes}.
QzJson TextToJson(const char* psz)
{
    std::string text(psz ? psz : "");
    if (IsUtf8(text))
        return text;
    return QzJson{{"base64", Base64Encode(text.data(), static_cast<long>(text.size()))}};
}

// ---------------------------------------------------------------------------------------------
// Numbers. Finite values are JSON numbers; the others are texts, a NaN with its exact bits.

template <typename TFloat, typename TBits>
QzJson NonFiniteToJson(TFloat value)
{
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    // The bits are copied with memcpy so that the sign and payload of the NaN are kept. Zero
    // padding fixes the width at two digits per byte, 8 for a float and 16 for a double: the
    // common quiet float NaN 0x7fc00000 becomes "NaN:7fc00000".
    TBits bits;
    std::memcpy(&bits, &value, sizeof(bits));
    char sz[32];
    std::snprintf(sz, sizeof(sz), "%s%0*" PRIx64, kNaNPrefix, static_cast<int>(2 * sizeof(bits)),
                  static_cast<uint64_t>(bits));
    return sz;
}

// The shortest decimal that reads back as this very float, so that 0.1f shows as 0.1.
QzJson FloatToJson(float f)
{
    if (!std::isfinite(f))
        return NonFiniteToJson<float, uint32_t>(f);
    // Six digits are tried first, and nine are enough for a finite single-precision float.
    // 16777216 fails with 6 digits (16777200) and 7 (16777220) and comes back exactly with 8. The
    // sign bit is compared separately because -0.0 == 0.0 would hide a lost sign.
    for (int nDigits = 6; nDigits <= 9; ++nDigits) {
        char sz[32];
        std::snprintf(sz, sizeof(sz), "%.*g", nDigits, static_cast<double>(f));
        double d = std::strtod(sz, nullptr);
        if (static_cast<float>(d) == f && std::signbit(d) == std::signbit(f))
            return d;
    }
    return static_cast<double>(f);
}

QzJson DoubleToJson(double d)
{
    if (!std::isfinite(d))
        return NonFiniteToJson<double, uint64_t>(d);
    return d;
}

// The reverse of NonFiniteToJson. Finite numbers written as text, such as "1.5", are refused, so a
// value has one form only.
template <typename TFloat, typename TBits>
TFloat NonFiniteFromJson(const std::string& text, const std::string& where)
{
    if (text == "Infinity")
        return std::numeric_limits<TFloat>::infinity();
    if (text == "-Infinity")
        return -std::numeric_limits<TFloat>::infinity();
    const size_t nPrefix = sizeof(kNaNPrefix) - 1;
    // The min keeps substr from throwing when the text is shorter than the prefix; such a text
    // then fails the comparison below.
    const std::string digits = text.substr(std::min(nPrefix, text.size()));
    bool bHex = text.compare(0, nPrefix, kNaNPrefix) == 0 && digits.size() == 2 * sizeof(TBits) &&
                digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    TBits bits = bHex ? static_cast<TBits>(std::strtoull(digits.c_str(), nullptr, 16)) : 0;
    TFloat value;
    std::memcpy(&value, &bits, sizeof(value));
    // Hex digits alone are not enough, the bits must really be a NaN: for a float "NaN:7f800000"
    // is the pattern of infinity and is refused, as is "NaN:00000000".
    if (!bHex || !std::isnan(value))
        Fail(where, "expected a number, \"Infinity\", \"-Infinity\" or \"NaN:<hex bits>\"");
    return value;
}

double DoubleFromJson(const QzJson& j, const std::string& where)
{
    if (j.is_string())
        return NonFiniteFromJson<double, uint64_t>(j.get<std::string>(), where);
    if (!j.is_number())
        Fail(where, "expected a number");
    return j.get<double>();
}

float FloatFromJson(const QzJson& j, const std::string& where)
{
    if (j.is_string())
        return NonFiniteFromJson<float, uint32_t>(j.get<std::string>(), where);
    if (!j.is_number())
        Fail(where, "expected a number");
    double d = j.get<double>();
    // A double too large for a float turns into infinity here, so 1e39 is refused; infinity has to
    // be written as the text "Infinity". A number that only loses digits is rounded and accepted.
    float f = static_cast<float>(d);
    if (std::isinf(f))
        Fail(where, "the number is beyond the range of a Float");
    return f;
}

// Takes integers only: 1.0 is a floating-point number to the JSON library and is refused. Callers
// must pass an nMin of 0 or less and an nMax that is not negative, because an unsigned value is
// compared with nMax alone.
int64_t IntegerFromJson(const QzJson& j, int64_t nMin, int64_t nMax, const std::string& where)
{
    bool bInRange = false;
    int64_t n = 0;
    // Has to come before the signed test, as the library reports unsigned numbers as integers too.
    // The comparison is made in uint64_t, so that a value above INT64_MAX cannot turn negative
    // first and slip below nMax.
    if (j.is_number_unsigned()) {
        uint64_t u = j.get<uint64_t>();
        bInRange = u <= static_cast<uint64_t>(nMax);
        n = static_cast<int64_t>(u);
    } else if (j.is_number_integer()) {
        n = j.get<int64_t>();
        bInRange = n >= nMin && n <= nMax;
    }
    if (!bInRange)
        Fail(where, "expected an integer from " + std::to_string(nMin) + " to " +
                        std::to_string(nMax));
    return n;
}

// ---------------------------------------------------------------------------------------------
// Objects

void CheckObject(const QzJson& j, std::initializer_list<const char*> keys, const std::string& where)
{
    if (!j.is_object())
        Fail(where, "expected an object");
    // Refusing unknown members makes a misspelt key show up instead of being passed over. Absent
    // members are not noticed here; Required reports those.
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool bKnown = false;
        for (const char* pszKey : keys)
            bKnown = bKnown || it.key() == pszKey;
        if (!bKnown)
            Fail(where, "unexpected member \"" + it.key() + "\"");
    }
}

// The reference returned points into j, so j has to outlive its use.
const QzJson& Required(const QzJson& j, const char* pszKey, const std::string& where)
{
    auto it = j.find(pszKey);
    if (it == j.end())
        Fail(where, std::string("missing member \"") + pszKey + "\"");
    return *it;
}

std::string TextFromJson(const QzJson& j, const std::string& where)
{
    std::string text;
    if (j.is_string()) {
        text = j.get<std::string>();
    } else if (j.is_object()) {
        CheckObject(j, {"base64"}, where);
        const QzJson& bytes = Required(j, "base64", where);
        if (!bytes.is_string())
            Fail(Member(where, "base64"), "expected a string");
        text = Base64Decode(bytes.get<std::string>(), Member(where, "base64"));
    } else {
        Fail(where, "expected a string or {\"base64\": ...}");
    }
    // Base64 bytes and the JSON escape for a zero character can both bring one in. Callers hand
    // the text on through c_str(), where it would be cut off at that point.
    if (text.find('\0') != std::string::npos)
        Fail(where, "a text cannot hold a zero character");
    return text;
}

bool BoolFromJson(const QzJson& j, const std::string& where)
{
    if (!j.is_boolean())
        Fail(where, "expected true or false");
    return j.get<bool>();
}

std::string StringFromJson(const QzJson& j, const std::string& where)
{
    if (!j.is_string())
        Fail(where, "expected a string");
    return j.get<std::string>();
}

// ---------------------------------------------------------------------------------------------
// Collection to JSON

struct SDateField {
    // One table serves both directions: DateToJson reads and DateFromJson writes a field through
    // the same member pointer, so names and fields cannot drift apart.
    const char* pszName;
    int16_t CQzDateTime::*pField;
};

// The six fields the serialized form carries, in its order.
const SDateField kDateFields[] = {
    {"year", &CQzDateTime::m_nYear},   {"month", &CQzDateTime::m_nMonth},
    {"day", &CQzDateTime::m_nDay},     {"hour", &CQzDateTime::m_nHour},
    {"minute", &CQzDateTime::m_nMinute}, {"second", &CQzDateTime::m_nSecond},
};

QzJson DateToJson(const CQzDateTime& t)
{
    QzJson j = QzJson::object();
    for (const SDateField& field : kDateFields)
        j[field.pszName] = t.*field.pField;
    return j;
}

// An empty path gives empty contents, which is what StoreEmbeddedFileRef demands of a reference
// marked invalid. A path whose file cannot be loaded ends the conversion instead of passing for an
// empty file.
QzJson FileContentsToJson(const CQzString& strPath)
{
    if (strPath.IsEmpty())
        return "";
    CQzBuffer contents;
    long nCode = contents.LoadFromFile(strPath);
    if (nCode != qzSuccess)
        Fail("", std::string("cannot read the received file ") + static_cast<const char*>(strPath) +
                     " (" + static_cast<const char*>(QzGetReturnCodeName(nCode)) + ")");
    return Base64Encode(contents.GetData(), contents.GetLength());
}

// Embedded references show what travelled: the name and the file's bytes.
QzJson FileRefToJson(const CQzFileRef& ref, BOOL bFilesEmbedded)
{
    QzJson j = QzJson::object();
    if (bFilesEmbedded) {
        j["name"] = TextToJson(ref.GetName());
        j["contents"] = FileContentsToJson(ref.GetPath());
        return j;
    }
    // With files by path nothing is read from disk: the four members record the reference itself,
    // and StoreFileRef requires all of them.
    const SQzFileRefData* pData = ref.GetFileRefData();
    j["path"] = TextToJson(pData->m_strPath);
    j["name"] = TextToJson(pData->m_strName);
    j["named"] = pData->m_bNamed != FALSE;
    j["autodelete"] = pData->m_bAutoDelete != FALSE;
    return j;
}

// Declared ahead because ValueToJson and SlotsToJson call each other.
QzJson SlotsToJson(CQzCollectionData* pData, int nDepth, BOOL bFilesEmbedded);

void ValueToJson(const CQzSlot& slot, QzJson& element, int nDepth, BOOL bFilesEmbedded)
{
    switch (slot.GetType()) {
    case qzSlotString:
        element["value"] = TextToJson(slot.GetString());
        return;
    case qzSlotByte:
        element["value"] = slot.GetByte();
        return;
    case qzSlotShort:
        element["value"] = slot.GetShort();
        return;
    case qzSlotBool:
        element["value"] = slot.GetBool() != FALSE;
        return;
    case qzSlotLong:
        element["value"] = static_cast<int64_t>(slot.GetLong());
        return;
    case qzSlotFloat:
        element["value"] = FloatToJson(slot.GetFloat());
        return;
    case qzSlotDouble:
        element["value"] = DoubleToJson(slot.GetDouble());
        return;
    case qzSlotDate:
        element["value"] = DateToJson(slot.GetDate());
        return;
    case qzSlotBuff: {
        CQzBuffer buff = slot.GetBuff();
        element["value"] = Base64Encode(buff.GetData(), buff.GetLength());
        return;
    }
    // Nested collections use the member "slots" instead of "value". The depth grows by one here
    // and is checked at the start of SlotsToJson.
    case qzSlotFrame:
    case qzSlotArray:
        element["slots"] = SlotsToJson(slot.GetCollectionData(), nDepth + 1, bFilesEmbedded);
        return;
    case qzSlotFileRef:
        element["value"] = FileRefToJson(slot.GetFileRef(), bFilesEmbedded);
        return;
    case qzSlotUndefined:
    case qzSlotPointer:  // a pointer never travels: there is no value to show
        return;
    default:
        Fail("", std::string("a slot has the type ") + CQzSlot::TypeName(slot.GetType()) +
                     ", which has no serialized form");
    }
}

// The top collection has depth 0, so QZ_JSON_MAX_DEPTH is itself still allowed; the limit bounds
// the recursion. Array elements get no name: their order in the JSON is their index. An empty
// collection gives an empty array.
QzJson SlotsToJson(CQzCollectionData* pData, int nDepth, BOOL bFilesEmbedded)
{
    if (nDepth > QZ_JSON_MAX_DEPTH)
        Fail("", "collections nested deeper than " + std::to_string(QZ_JSON_MAX_DEPTH) + " levels");
    QzJson slots = QzJson::array();
    const bool bNamed = pData->GetKind() == qzKindFrame;
    POSITION pos = pData->GetStartPosition();
    while (pos) {
        CQzString strName;
        CQzSlot* pSlot = nullptr;
        // Moves pos on and hands out the current name and slot; the walk ends when pos turns null.
        pData->GetNextAssoc(&pos, &strName, &pSlot);
        QzJson element = QzJson::object();
        if (bNamed)
            element["name"] = TextToJson(strName);
        element["type"] = CQzSlot::TypeName(pSlot->GetType());
        ValueToJson(*pSlot, element, nDepth, bFilesEmbedded);
        slots.push_back(std::move(element));
    }
    return slots;
}

// ---------------------------------------------------------------------------------------------
// JSON to collection

// The type code of a type name of the serialized form.
long TypeFromJson(const QzJson& j, const std::string& where)
{
    // Names are compared with CQzSlot::TypeName, the function the writer uses, so both directions
    // share one spelling. A new slot type needs an entry here as well as cases in ValueToJson and
    // Store.
    static const long kTypes[] = {qzSlotString, qzSlotByte,  qzSlotShort,     qzSlotBool,
                                  qzSlotLong,   qzSlotFloat, qzSlotDouble,    qzSlotDate,
                                  qzSlotBuff,   qzSlotFrame, qzSlotArray,     qzSlotUndefined,
                                  qzSlotFileRef, qzSlotPointer};
    std::string name = StringFromJson(j, where);
    for (long nType : kTypes) {
        if (name == CQzSlot::TypeName(nType))
            return nType;
    }
    Fail(where, "unknown slot type \"" + name + "\"");
}

// All six members are required. Each is held to the range of int16_t and not to the calendar.
CQzDateTime DateFromJson(const QzJson& j, const std::string& where)
{
    CheckObject(j, {"year", "month", "day", "hour", "minute", "second"}, where);
    CQzDateTime t(0, 0, 0, 0, 0, 0);
    for (const SDateField& field : kDateFields)
        t.*field.pField = static_cast<int16_t>(IntegerFromJson(
            Required(j, field.pszName, where), INT16_MIN, INT16_MAX, Member(where, field.pszName)));
    return t;
}

// Carries the file mode and the stage through the recursion, so that Fill and Store need not pass
// them along.
class CQzJsonBuilder {
public:
    CQzJsonBuilder(BOOL bFilesEmbedded, CQzJsonFileStage* pStage)
        : m_bFilesEmbedded(bFilesEmbedded), m_pStage(pStage)
    {
    }

    void Fill(const QzJson& slots, CQzCollection& target, int nDepth, const std::string& where);

private:
    void Store(const QzJson& element, long nType, CQzSlot& slot, int nDepth,
               const std::string& where);
    void StoreFileRef(const QzJson& value, CQzSlot& slot, const std::string& where);
    void StoreEmbeddedFileRef(const QzJson& value, CQzSlot& slot, const std::string& where);

    BOOL m_bFilesEmbedded;
    // Not owned, and may be null: then an embedded file reference fails, unless its name has the
    // invalid marker.
    CQzJsonFileStage* m_pStage;
};

// Adds the slots to target in JSON order and throws at the first problem, which leaves the slots
// stored so far in place; a caller must not use the collection after a failure as if it were
// complete. Nothing here empties target beforehand.
void CQzJsonBuilder::Fill(const QzJson& slots, CQzCollection& target, int nDepth,
                          const std::string& where)
{
    if (nDepth > QZ_JSON_MAX_DEPTH)
        Fail(where, "collections nested deeper than " + std::to_string(QZ_JSON_MAX_DEPTH) + " levels");
    if (!slots.is_array())
        Fail(where, "expected an array of slots");
    const bool bNamed = target.GetKind() == qzKindFrame;
    // Holds the names of this one level only, so a nested frame may use a name of its parent
    // again.
    std::set<std::string> names;
    for (size_t i = 0; i < slots.size(); ++i) {
        const QzJson& element = slots[i];
        const std::string at = Item(where, i);
        if (bNamed)
            CheckObject(element, {"name", "type", "value", "slots"}, at);
        else
            CheckObject(element, {"type", "value", "slots"}, at);
        // Type and name are checked before SetAt, so an element refused for either leaves no slot
        // behind.
        long nType = TypeFromJson(Required(element, "type", at), Member(at, "type"));
        std::string name;
        if (bNamed) {
            name = TextFromJson(Required(element, "name", at), Member(at, "name"));
            if (!names.insert(name).second)
                Fail(Member(at, "name"), "the frame already has a slot named \"" + name + "\"");
        }
        // Slots are stored by their exact name, which may hold dots: no path is walked.
        CQzSlot* pSlot = nullptr;
        // A frame slot is addressed by its name; for an array the name is null and i is the
        // position, which grows by one from 0 and so leaves no gaps.
        long nCode = target.GetData()->SetAt(bNamed ? name.c_str() : nullptr, static_cast<long>(i),
                                             &pSlot);
        if (nCode != qzSuccess)
            Fail(at, std::string("the slot cannot be stored (") +
                         static_cast<const char*>(QzGetReturnCodeName(nCode)) + ")");
        Store(element, nType, *pSlot, nDepth, at);
    }
}

// Checks first that the members suit the type, then converts and stores. A Long slot with "slots"
// or an Undefined one with "value" is refused, so that no data in the JSON is dropped without a
// word.
void CQzJsonBuilder::Store(const QzJson& element, long nType, CQzSlot& slot, int nDepth,
                           const std::string& where)
{
    const bool bCollection = nType == qzSlotFrame || nType == qzSlotArray;
    const bool bValue = !bCollection && nType != qzSlotUndefined && nType != qzSlotPointer;
    if (!bValue && element.contains("value"))
        Fail(Member(where, "value"), std::string("a ") + CQzSlot::TypeName(nType) +
                                         " slot has no value");
    if (!bCollection && element.contains("slots"))
        Fail(Member(where, "slots"), "only a Frame or an Array slot has slots");
    const std::string at = Member(where, bCollection ? "slots" : "value");
    // Gives the reference below something to refer to when the type has no value; the cases for
    // those types do not read it.
    static const QzJson s_none;
    const QzJson& value = bValue ? Required(element, "value", where) : s_none;
    switch (nType) {
    case qzSlotString:
        slot.SetString(TextFromJson(value, at).c_str());
        return;
    case qzSlotByte:
        slot.SetByte(static_cast<BYTE>(IntegerFromJson(value, 0, UINT8_MAX, at)));
        return;
    case qzSlotShort:
        slot.SetShort(static_cast<short>(IntegerFromJson(value, INT16_MIN, INT16_MAX, at)));
        return;
    case qzSlotBool:
        slot.SetBool(BoolFromJson(value, at) ? TRUE : FALSE);
        return;
    case qzSlotLong:
        // The limits are those of 32 bits even where long is wider, so the same JSON is accepted
        // on every platform.
        slot.SetLong(static_cast<long>(IntegerFromJson(value, INT32_MIN, INT32_MAX, at)));
        return;
    case qzSlotFloat:
        slot.SetFloat(FloatFromJson(value, at));
        return;
    case qzSlotDouble:
        slot.SetDouble(DoubleFromJson(value, at));
        return;
    case qzSlotDate:
        slot.SetDate(DateFromJson(value, at));
        return;
    case qzSlotBuff: {
        // Data and size are passed separately, so a buffer may hold zero bytes, unlike a text.
        std::string bytes = Base64Decode(StringFromJson(value, at), at);
        slot.SetBuff(CQzBuffer(bytes.data(), static_cast<long>(bytes.size())));
        return;
    }
    // A nested collection joins its slot before it is filled, so that whatever it holds is
    // reached from the top collection even when filling fails half-way.
    case qzSlotFrame: {
        CQzFrame frame;
        slot.SetFrame(frame);
        // The slots go in through the local handle, so this depends on it sharing its data with
        // the slot set above. Places grow with each level, as in "slots[2].slots[0].value".
        Fill(Required(element, "slots", where), frame, nDepth + 1, at);
        return;
    }
    case qzSlotArray: {
        CQzArray array;
        slot.SetArray(array);
        Fill(Required(element, "slots", where), array, nDepth + 1, at);
        return;
    }
    case qzSlotFileRef:
        if (m_bFilesEmbedded)
            StoreEmbeddedFileRef(value, slot, at);
        else
            StoreFileRef(value, slot, at);
        return;
    case qzSlotPointer:
        slot.SetPointer(nullptr);
        return;
    default:  // Undefined: the slot stays as SetAt made it
        return;
    }
}

// The flags are set on the slot's own reference, so that no other handle on it can delete the
// file when it goes; the caller keeps the referenced files whatever the flags say.
void CQzJsonBuilder::StoreFileRef(const QzJson& value, CQzSlot& slot, const std::string& where)
{
    CheckObject(value, {"path", "name", "named", "autodelete"}, where);
    std::string path = TextFromJson(Required(value, "path", where), Member(where, "path"));
    std::string name = TextFromJson(Required(value, "name", where), Member(where, "name"));
    bool bNamed = BoolFromJson(Required(value, "named", where), Member(where, "named"));
    bool bAutoDelete =
        BoolFromJson(Required(value, "autodelete", where), Member(where, "autodelete"));
    // Both flags wait until this temporary is gone and are then set through the reference read
    // back from the slot.
    slot.SetFileRef(CQzFileRef(path.c_str(), name.c_str(), FALSE));
    SQzFileRefData* pData = slot.GetFileRef().GetFileRefData();
    pData->m_bNamed = bNamed ? TRUE : FALSE;
    pData->m_bAutoDelete = bAutoDelete ? TRUE : FALSE;
}

// The encoder reads embedded contents from a file: they are staged in one. A reference that
// travelled invalid (its file could not be read) has the marker before its name and no
// contents; it is given no file, so that the encoder marks it again in the same way.
void CQzJsonBuilder::StoreEmbeddedFileRef(const QzJson& value, CQzSlot& slot,
                                          const std::string& where)
{
    CheckObject(value, {"name", "contents"}, where);
    std::string name = TextFromJson(Required(value, "name", where), Member(where, "name"));
    std::string contents = Base64Decode(
        StringFromJson(Required(value, "contents", where), Member(where, "contents")),
        Member(where, "contents"));
    // The marker counts only at the start of the name and is taken off before the reference is
    // stored; what follows it is the real name.
    const size_t nMarker = std::strlen(QZ_INVALID_FILEREF_MARKER);
    std::string path;
    if (name.compare(0, nMarker, QZ_INVALID_FILEREF_MARKER) == 0) {
        if (!contents.empty())
            Fail(Member(where, "contents"), "a reference marked invalid carries no contents");
        name.erase(0, nMarker);
    } else {
        // A missing stage and a stage that returns no path end in the same error. Empty contents
        // without the marker are staged too: an empty file is a valid one. The staged file has to
        // stay until the encoder has read it.
        path = m_pStage ? m_pStage->StoreContents(contents) : std::string();
        if (path.empty())
            Fail(where, "cannot stage the file's contents");
    }
    slot.SetFileRef(CQzFileRef(path.c_str(), name.c_str(), FALSE));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

QzJson QzCollectionToJson(CQzCollection& collection, BOOL bFilesEmbedded)
{
    // Tested before GetData is handed to SlotsToJson, which uses the pointer unchecked.
    if (!collection.GetData())
        Fail("", "the collection has no data");
    QzJson j = QzJson::object();
    j["kind"] = collection.GetKind() == qzKindFrame ? kFrameKind : kArrayKind;
    j["files"] = bFilesEmbedded ? kFilesEmbedded : kFilesByPath;
    j["slots"] = SlotsToJson(collection.GetData(), 0, bFilesEmbedded);
    return j;
}

// Can be called on its own, to learn which kind of collection to create before QzJsonToCollection
// fills it. "slots" is allowed here but neither required nor looked into; that is left to the
// filling.
SQzJsonHeader QzReadJsonHeader(const QzJson& json)
{
    CheckObject(json, {"kind", "files", "slots"}, "");
    std::string kind = StringFromJson(Required(json, "kind", ""), "kind");
    std::string files = StringFromJson(Required(json, "files", ""), "files");
    if (kind != kFrameKind && kind != kArrayKind)
        Fail("kind", "expected \"frame\" or \"array\"");
    if (files != kFilesEmbedded && files != kFilesByPath)
        Fail("files", "expected \"paths\" or \"embedded\"");
    return {kind == kFrameKind ? qzKindFrame : qzKindArray, files == kFilesEmbedded ? TRUE : FALSE};
}

// The collection must already exist with the kind the header names: a frame's JSON is not taken
// into an array. A stage is needed only when embedded files have to be stored.
void QzJsonToCollection(const QzJson& json, CQzCollection& collection, CQzJsonFileStage* pStage)
{
    SQzJsonHeader header = QzReadJsonHeader(json);
    if (!collection.GetData() || collection.GetKind() != header.nKind)
        Fail("kind", "the collection is not of this kind");
    CQzJsonBuilder builder(header.bFilesEmbedded, pStage);
    try {
        builder.Fill(Required(json, "slots", ""), collection, 0, "slots");
    } catch (CQzException* e) {
        // An exception of the kit is turned into the same error type as a malformed document,
        // without a place, since the exception does not tell one. The code is read before Delete,
        // and Delete comes before Fail, because Fail throws and the object would be leaked.
        std::string problem = std::string("a value cannot be stored (") +
                              static_cast<const char*>(QzGetReturnCodeName(e->GetCode())) + ")";
        e->Delete();
        Fail("", problem);
    }
}
