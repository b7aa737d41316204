// The password hash of the credentials file: PBKDF2 with HMAC-SHA-256 over a random salt.
#pragma once

#include <string>

const int QZ_PASSWORD_SALT_BYTES = 16;
const int QZ_PASSWORD_HASH_BYTES = 32;

// nBytes random bytes from the system's generator; FALSE when it fails.
bool QzRandomBytes(std::string* pBytes, int nBytes);
// The QZ_PASSWORD_HASH_BYTES-byte key of password and salt after nIterations rounds.
bool QzPasswordHash(const std::string& password, const std::string& salt, int nIterations, std::string* pHash);
// Compares two byte strings in a time that depends only on their lengths.
bool QzConstantTimeEqual(const std::string& a, const std::string& b);
