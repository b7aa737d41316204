/*
 * Keeps the users of the credentials file in memory, checks passwords against them, and rewrites
 * the file when a user is added. Load turns each line into an entry through ParseLine and works
 * out the highest round count, which Verify then spends on every check, so Load has to succeed
 * before Verify can accept anyone. AddUser touches only the file: an object already loaded learns
 * of the new user at its next Load.
 */
#include "qzbroker/QzCredentials.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "qzbroker/QzBrokerNames.h"
#include "qzbroker/platform/QzPasswordHash.h"
#include "qzbroker/platform/QzTextFile.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzBase64.h"

namespace {

const char SCHEME[] = "pbkdf2-sha256";
// Fits an int, so ParseLine's cast from long loses nothing. AddUser applies the same limit, so it
// does not write a count that Load would refuse.
const int MAX_ITERATIONS = 100000000;

std::string EncodeBase64(const std::string& bytes)
{
    CQzBase64 codec;
    int nLength = codec.EncodedLength(static_cast<int>(bytes.size()));
    std::string text(static_cast<size_t>(nLength), '\0');
    codec.Encode(bytes.data(), static_cast<int>(bytes.size()), &text[0], nLength);
    return text;
}

bool DecodeBase64(const std::string& text, size_t nExpected, std::string* pBytes)
{
    CQzBase64 codec;
    int nLength = codec.DecodedLength(text.c_str(), static_cast<int>(text.size()));
    if (nLength != static_cast<int>(nExpected))
        return false;
    pBytes->assign(nExpected, '\0');
    return codec.Decode(text.c_str(), static_cast<int>(text.size()), &(*pBytes)[0], nLength) == qzSuccess;
}

std::vector<std::string> SplitFields(const std::string& line)
{
    // An empty field after the last colon is dropped by getline: "a:b:" gives two fields, not
    // three. A line whose hash is missing thus fails ParseLine's count of five.
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ':'))
        fields.push_back(field);
    return fields;
}

bool IsCommentOrBlank(const std::string& line)
{
    size_t b = line.find_first_not_of(" \t\r");
    return b == std::string::npos || line[b] == '#';
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Without this, a file with CR LF line ends would leave a CR at the end of the last field,
        // the hash.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

bool CQzCredentials::ParseLine(const std::string& line, std::string* pUser, SEntry* pEntry)
{
    std::vector<std::string> f = SplitFields(line);
    if (f.size() != 5 || f[1] != SCHEME || QzCheckEndpointName(f[0]) != qzSuccess)
        return false;
    char* pEnd = nullptr;
    // A number too large for long comes back as LONG_MAX, which the range check refuses; *pEnd
    // catches text after the digits, as in "1000x".
    long n = std::strtol(f[2].c_str(), &pEnd, 10);
    if (f[2].empty() || *pEnd != '\0' || n < 1 || n > MAX_ITERATIONS)
        return false;
    *pUser = f[0];
    pEntry->nIterations = static_cast<int>(n);
    return DecodeBase64(f[3], QZ_PASSWORD_SALT_BYTES, &pEntry->strSalt) &&
           DecodeBase64(f[4], QZ_PASSWORD_HASH_BYTES, &pEntry->strHash);
}

std::string CQzCredentials::FormatLine(const std::string& user, const SEntry& entry)
{
    return user + ":" + SCHEME + ":" + std::to_string(entry.nIterations) + ":" + EncodeBase64(entry.strSalt) + ":" +
           EncodeBase64(entry.strHash);
}

bool CQzCredentials::Load(const std::string& path, std::string* pstrError)
{
    m_entries.clear();
    m_nSlowest = QZ_DEFAULT_PASSWORD_ITERATIONS;
    std::string text;
    if (!QzReadTextFile(path, &text)) {
        *pstrError = path + ": cannot be read";
        return false;
    }
    std::vector<std::string> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (IsCommentOrBlank(lines[i]))
            continue;
        std::string user;
        SEntry entry;
        if (!ParseLine(lines[i], &user, &entry)) {
            // The line itself is never shown: it holds a hash.
            *pstrError = path + ":" + std::to_string(i + 1) + ": malformed credentials line";
            m_entries.clear();
            return false;
        }
        m_entries[user] = entry;
    }
    if (!m_entries.empty()) {
        // Starts from zero, not from the default, so that a file whose counts are all lower is not
        // held to 600000: entries of 1000 and 5000 give 5000.
        m_nSlowest = 0;
        for (const auto& known : m_entries)
            m_nSlowest = std::max(m_nSlowest, known.second.nIterations);
    }
    return true;
}

bool CQzCredentials::Verify(const std::string& user, const std::string& password, int* pnRounds) const
{
    auto it = m_entries.find(user);
    int nOwn = it == m_entries.end() ? 0 : it->second.nIterations;
    std::string hash, dummy;
    // nOwn is 0 for an unknown user, which stops the expression before the end iterator is read.
    bool bMatch = nOwn > 0 && QzPasswordHash(password, it->second.strSalt, nOwn, &hash) &&
                  QzConstantTimeEqual(hash, it->second.strHash);
    // An entry of 200000 rounds in a file whose slowest has 600000 hashes 400000 more here; an
    // unknown user has nOwn 0 and hashes all 600000. The result goes nowhere.
    if (nOwn < m_nSlowest)
        QzPasswordHash(password, std::string(QZ_PASSWORD_SALT_BYTES, 'x'), m_nSlowest - nOwn, &dummy);
    if (pnRounds)
        *pnRounds = std::max(nOwn, m_nSlowest);
    return bMatch;
}

bool CQzCredentials::AddUser(const std::string& path, const std::string& user, const std::string& password,
                             int nIterations, std::string* pstrError)
{
    if (QzCheckEndpointName(user) != qzSuccess) {
        *pstrError = "\"" + user + "\" is not a valid endpoint name";
        return false;
    }
    if (nIterations < 1 || nIterations > MAX_ITERATIONS) {
        *pstrError = "bad iteration count";
        return false;
    }
    SEntry entry;
    entry.nIterations = nIterations;
    if (!QzRandomBytes(&entry.strSalt, QZ_PASSWORD_SALT_BYTES) ||
        !QzPasswordHash(password, entry.strSalt, nIterations, &entry.strHash)) {
        *pstrError = "the password could not be hashed";
        return false;
    }
    std::string text;
    std::string out;
    if (QzReadTextFile(path, &text)) {
        // Other lines, comments included, are copied without being parsed, and the new entry goes
        // last even when it replaces one higher up.
        for (const std::string& line : SplitLines(text)) {
            std::vector<std::string> f = SplitFields(line);
            if (!IsCommentOrBlank(line) && !f.empty() && f[0] == user)
                continue;  // the old entry of this user
            out += line + "\n";
        }
    }
    out += FormatLine(user, entry) + "\n";
    if (!QzWritePrivateFile(path, out)) {
        *pstrError = path + ": cannot be written";
        return false;
    }
    return true;
}
