// The credentials file: one line per user, "NAME:pbkdf2-sha256:ITERATIONS:SALT:HASH" (salt and
// hash in Base64), '#' lines are comments. Passwords exist only as salted slow hashes.
#pragma once

#include <map>
#include <string>

// Rounds of a new entry unless asked otherwise.
const int QZ_DEFAULT_PASSWORD_ITERATIONS = 600000;

class CQzCredentials {
public:
    // Reads the file; FALSE with *pstrError (file and line) when it cannot be read or a line
    // is malformed.
    bool Load(const std::string& path, std::string* pstrError);
    size_t UserCount() const { return m_entries.size(); }
    // TRUE when the user exists and the password is theirs. Every check costs the rounds of the
    // slowest entry of the file, whoever asks (an unknown user, or a user whose own count is
    // lower, pays the rest in a hash of nothing), so timing does not tell which names exist;
    // *pnRounds (may be null) tells the rounds spent.
    bool Verify(const std::string& user, const std::string& password, int* pnRounds = nullptr) const;

    // Adds or replaces a user in the file (created when missing, mode 0600); FALSE with
    // *pstrError.
    static bool AddUser(const std::string& path, const std::string& user, const std::string& password,
                        int nIterations, std::string* pstrError);

private:
    struct SEntry {
        int nIterations = 0;
        std::string strSalt;
        std::string strHash;
    };
    static bool ParseLine(const std::string& line, std::string* pUser, SEntry* pEntry);
    static std::string FormatLine(const std::string& user, const SEntry& entry);

    std::map<std::string, SEntry> m_entries;
    int m_nSlowest = QZ_DEFAULT_PASSWORD_ITERATIONS;  // the highest count of the file
};
