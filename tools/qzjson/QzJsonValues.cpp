/*
 * Turns single values into JSON and back, choosing a special string or a small object where a
 * plain JSON value would lose something. The writing functions pick the form from the value
 * itself, and their reading counterparts tell the forms apart by JSON type and check them. Readers
 * carry a place text that QzJsonMember and QzJsonItem extend, and report faults through
 * QzJsonFail, which throws, so the code after a failed check does not run. Nothing is kept between
 * calls.
 */
#include "QzJsonValues.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzBase64.h"

namespace {

const char kNaNPrefix[] = "NaN:";

// Lets the JSON library decide: dump() in its default strict mode throws type_error on a string
// with invalid UTF-8, so a text accepted here can be written later without that error.
bool IsUtf8(const std::string& text)
{
    try {
        QzJson(text).dump();
        return true;
    } catch (const QzJson::type_error&) {
        return false;
    }
}

// TBits must be the unsigned integer as wide as TFloat, because the bits are copied whole to keep
// a NaN's sign and payload.
template <typename TFloat, typename TBits>
QzJson NonFiniteToJson(TFloat value)
{
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    TBits bits;
    std::memcpy(&bits, &value, sizeof(bits));
    char sz[32];
    // The zero-padded width is two digits per byte, so a float NaN with bits 0x7fc00000 becomes
    // "NaN:7fc00000" and a double gets 16 digits. The reader insists on exactly that length.
    std::snprintf(sz, sizeof(sz), "%s%0*" PRIx64, kNaNPrefix, static_cast<int>(2 * sizeof(bits)),
                  static_cast<uint64_t>(bits));
    return sz;
}

template <typename TFloat, typename TBits>
TFloat NonFiniteFromJson(const std::string& text, const std::string& where)
{
    if (text == "Infinity")
        return std::numeric_limits<TFloat>::infinity();
    if (text == "-Infinity")
        return -std::numeric_limits<TFloat>::infinity();
    const size_t nPrefix = sizeof(kNaNPrefix) - 1;
    // The min keeps substr from throwing out_of_range when the text is shorter than the prefix.
    const std::string digits = text.substr(std::min(nPrefix, text.size()));
    bool bHex = text.compare(0, nPrefix, kNaNPrefix) == 0 && digits.size() == 2 * sizeof(TBits) &&
                digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    TBits bits = bHex ? static_cast<TBits>(std::strtoull(digits.c_str(), nullptr, 16)) : 0;
    TFloat value;
    std::memcpy(&value, &bits, sizeof(value));
    // Well-formed digits are not enough: "NaN:3f800000" holds the bits of the float 1.0 and is
    // refused, so a finite number has no second spelling.
    if (!bHex || !std::isnan(value))
        QzJsonFail(where, "expected a number, \"Infinity\", \"-Infinity\" or \"NaN:<hex bits>\"");
    return value;
}

}  // namespace

void QzJsonFail(const std::string& where, const std::string& problem, long nCode)
{
    throw CQzJsonFormError(nCode, where.empty() ? problem : where + ": " + problem);
}

std::string QzJsonMember(const std::string& where, const char* pszKey)
{
    return where.empty() ? pszKey : where + "." + pszKey;
}

std::string QzJsonItem(const std::string& where, size_t i)
{
    return where + "[" + std::to_string(i) + "]";
}

std::string QzBase64Text(const char* pData, long nLength)
{
    CQzBase64 codec;
    std::string text(static_cast<size_t>(codec.EncodedLength(static_cast<int>(nLength))), '\0');
    if (codec.Encode(pData, static_cast<int>(nLength), &text[0], static_cast<int>(text.size())) !=
        qzSuccess)
        QzJsonFail("", "cannot encode bytes in base64");
    return text;
}

std::string QzBase64Bytes(const std::string& text, const std::string& where)
{
    CQzBase64 codec;
    std::string bytes(static_cast<size_t>(codec.DecodedLength(text.data(), static_cast<int>(text.size()))), '\0');
    // Encoding the decoded bytes again and comparing with the input refuses any other spelling of
    // the same bytes, whatever the decoder itself tolerates.
    if (codec.Decode(text.data(), static_cast<int>(text.size()), &bytes[0],
                     static_cast<int>(bytes.size())) != qzSuccess ||
        QzBase64Text(bytes.data(), static_cast<long>(bytes.size())) != text)
        QzJsonFail(where, "not a canonical base64 text");
    return bytes;
}

// A null pointer gives the same JSON as an empty text, so the difference is not kept.
QzJson QzTextToJson(const char* psz)
{
    std::string text(psz ? psz : "");
    if (IsUtf8(text))
        return text;
    return QzJson{{"base64", QzBase64Text(text.data(), static_cast<long>(text.size()))}};
}

QzJson QzFloatToJson(float f)
{
    // JSON has no literal for infinities and NaN, and the library would write them as null.
    if (!std::isfinite(f))
        return NonFiniteToJson<float, uint32_t>(f);
    // Six digits are tried first and nine always suffice for a float. 0.1f passes at once and
    // gives 0.1, where plain widening would give 0.10000000149011612.
    for (int nDigits = 6; nDigits <= 9; ++nDigits) {
        char sz[32];
        std::snprintf(sz, sizeof(sz), "%.*g", nDigits, static_cast<double>(f));
        double d = std::strtod(sz, nullptr);
        // The sign is compared as well because -0.0 == 0.0 holds.
        if (static_cast<float>(d) == f && std::signbit(d) == std::signbit(f))
            return d;
    }
    return static_cast<double>(f);
}

QzJson QzDoubleToJson(double d)
{
    if (!std::isfinite(d))
        return NonFiniteToJson<double, uint64_t>(d);
    return d;
}

double QzDoubleFromJson(const QzJson& j, const std::string& where)
{
    if (j.is_string())
        return NonFiniteFromJson<double, uint64_t>(j.get<std::string>(), where);
    if (!j.is_number())
        QzJsonFail(where, "expected a number", qzTypeMismatch);
    return j.get<double>();
}

float QzFloatFromJson(const QzJson& j, const std::string& where)
{
    if (j.is_string())
        return NonFiniteFromJson<float, uint32_t>(j.get<std::string>(), where);
    if (!j.is_number())
        QzJsonFail(where, "expected a number", qzTypeMismatch);
    double d = j.get<double>();
    float f = static_cast<float>(d);
    // Narrowing turns a finite number such as 1e39 into infinity, which may only be given as the
    // string "Infinity".
    if (std::isinf(f))
        QzJsonFail(where, "the number is beyond the range of a Float");
    return f;
}

int64_t QzIntegerFromJson(const QzJson& j, int64_t nMin, int64_t nMax, const std::string& where)
{
    bool bInRange = false;
    int64_t n = 0;
    if (j.is_number_unsigned()) {
        uint64_t u = j.get<uint64_t>();
        // Compared while still unsigned: 18446744073709551615 would become -1 after the cast and
        // could pass for a valid negative value.
        bInRange = u <= static_cast<uint64_t>(nMax);
        n = static_cast<int64_t>(u);
    } else if (j.is_number_integer()) {
        n = j.get<int64_t>();
        bInRange = n >= nMin && n <= nMax;
    }
    // A number with a fraction part or exponent, even 3.0, is stored as floating point, so it ends
    // here as a type mismatch, while an integer outside the range is an invalid parameter.
    if (!bInRange)
        QzJsonFail(where, "expected an integer from " + std::to_string(nMin) + " to " +
                              std::to_string(nMax),
                   j.is_number_integer() ? qzInvalidParameter : qzTypeMismatch);
    return n;
}

// Refuses unknown members only; a listed key may be absent, which QzRequired checks for those that
// must be there.
void QzCheckObject(const QzJson& j, std::initializer_list<const char*> keys, const std::string& where)
{
    if (!j.is_object())
        QzJsonFail(where, "expected an object", qzTypeMismatch);
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool bKnown = false;
        for (const char* pszKey : keys)
            bKnown = bKnown || it.key() == pszKey;
        if (!bKnown)
            QzJsonFail(where, "unexpected member \"" + it.key() + "\"");
    }
}

// The result refers into j, so it is valid only as long as j lives unchanged.
const QzJson& QzRequired(const QzJson& j, const char* pszKey, const std::string& where)
{
    auto it = j.find(pszKey);
    if (it == j.end())
        QzJsonFail(where, std::string("missing member \"") + pszKey + "\"", qzMissingSlotValueError);
    return *it;
}

std::string QzTextFromJson(const QzJson& j, const std::string& where)
{
    std::string text;
    if (j.is_string()) {
        text = j.get<std::string>();
    } else if (j.is_object()) {
        QzCheckObject(j, {"base64"}, where);
        const QzJson& bytes = QzRequired(j, "base64", where);
        if (!bytes.is_string())
            QzJsonFail(QzJsonMember(where, "base64"), "expected a string", qzTypeMismatch);
        text = QzBase64Bytes(bytes.get<std::string>(), QzJsonMember(where, "base64"));
    } else {
        QzJsonFail(where, "expected a string or {\"base64\": ...}", qzTypeMismatch);
    }
    if (text.find('\0') != std::string::npos)
        QzJsonFail(where, "a text cannot hold a zero character");
    return text;
}

bool QzBoolFromJson(const QzJson& j, const std::string& where)
{
    if (!j.is_boolean())
        QzJsonFail(where, "expected true or false", qzTypeMismatch);
    return j.get<bool>();
}

// Unlike QzTextFromJson, this takes no base64 object and lets zero characters through.
std::string QzStringFromJson(const QzJson& j, const std::string& where)
{
    if (!j.is_string())
        QzJsonFail(where, "expected a string", qzTypeMismatch);
    return j.get<std::string>();
}
