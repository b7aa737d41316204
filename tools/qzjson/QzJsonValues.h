// The values of the JSON form one by one: texts (JSON strings, or base64 for bytes that are
// no UTF-8), base64 bytes, numbers that keep every bit of a Float or a Double, integers within
// a range and strict objects. Readers throw CQzJsonFormError naming the place ("slots[2].value").
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "qzkernel/QzReturnCode.h"

// Keys keep the order in which they are written: name, type, value.
typedef nlohmann::ordered_json QzJson;

// Input that does not have the JSON form, with the place where it went wrong and the kit's
// return code that names the kind of fault.
class CQzJsonFormError : public std::runtime_error {
public:
    CQzJsonFormError(long nCode, const std::string& text) : std::runtime_error(text), m_nCode(nCode) {}
    long GetCode() const { return m_nCode; }

private:
    long m_nCode;
};

// Throws CQzJsonFormError: qzTypeMismatch for a value of the wrong JSON type,
// qzInvalidParameter (the default) for any other fault of the form.
[[noreturn]] void QzJsonFail(const std::string& where, const std::string& problem,
                             long nCode = qzInvalidParameter);
// The places of a member and of an array item: "slots[2]" and "slots[2].value".
std::string QzJsonMember(const std::string& where, const char* pszKey);
std::string QzJsonItem(const std::string& where, size_t i);

std::string QzBase64Text(const char* pData, long nLength);
// Only the canonical encoding is taken, so that a damaged text is refused.
std::string QzBase64Bytes(const std::string& text, const std::string& where);

// A JSON string when the text is UTF-8, else {"base64": its bytes}.
QzJson QzTextToJson(const char* psz);
// Either form; a text holding a zero character is refused.
std::string QzTextFromJson(const QzJson& j, const std::string& where);

// Finite values are numbers (a Float as the shortest decimal that reads back as the same float);
// the others are "Infinity", "-Infinity" or "NaN:<hex bits>".
QzJson QzFloatToJson(float f);
QzJson QzDoubleToJson(double d);
float QzFloatFromJson(const QzJson& j, const std::string& where);
double QzDoubleFromJson(const QzJson& j, const std::string& where);

int64_t QzIntegerFromJson(const QzJson& j, int64_t nMin, int64_t nMax, const std::string& where);
bool QzBoolFromJson(const QzJson& j, const std::string& where);
std::string QzStringFromJson(const QzJson& j, const std::string& where);

// An object with no members but these.
void QzCheckObject(const QzJson& j, std::initializer_list<const char*> keys, const std::string& where);
const QzJson& QzRequired(const QzJson& j, const char* pszKey, const std::string& where);
