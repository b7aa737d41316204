/*
 * Wraps OpenSSL's random generator, key derivation and comparison for strings that hold raw bytes.
 * Output strings are sized first and filled in place, so their content counts only when the call
 * returns true.
 */
#include "qzbroker/platform/QzPasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

bool QzRandomBytes(std::string* pBytes, int nBytes)
{
    pBytes->assign(static_cast<size_t>(nBytes), '\0');
    return RAND_bytes(reinterpret_cast<unsigned char*>(&(*pBytes)[0]), nBytes) == 1;
}

bool QzPasswordHash(const std::string& password, const std::string& salt, int nIterations, std::string* pHash)
{
    pHash->assign(QZ_PASSWORD_HASH_BYTES, '\0');
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                             reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                             nIterations, EVP_sha256(), QZ_PASSWORD_HASH_BYTES,
                             reinterpret_cast<unsigned char*>(&(*pHash)[0])) == 1;
}

bool QzConstantTimeEqual(const std::string& a, const std::string& b)
{
    // CRYPTO_memcmp reads a.size() bytes from both, so the lengths must agree first. Two empty
    // strings count as unequal.
    if (a.size() != b.size() || a.empty())
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
