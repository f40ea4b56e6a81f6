/*
 * Wraps libsodium to turn password digests into storable hashes and check them, and to make random
 * session tokens and the digests kept in their place.
 */
#include "server/credentials.h"

#include <sodium.h>

namespace quillon::server {

namespace {

std::string toHex(const unsigned char* bytes, std::size_t size)
{
    // sodium_bin2hex also writes a closing zero byte, so 32 bytes need 65 characters; pop_back
    // drops the zero and leaves 64.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

} // namespace

bool initCredentials()
{
    // libsodium returns 1 when it is already running, so a repeated call succeeds too.
    return sodium_init() >= 0;
}

std::optional<std::string> hashPassword(std::string_view passwordDigest)
{
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, passwordDigest.data(), passwordDigest.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        return std::nullopt;
    // The text carries its own random salt and cost settings, so two hashes of one password
    // differ; compare through verifyPassword.
    return std::string(out);
}

bool verifyPassword(const std::string& storedHash, std::string_view passwordDigest)
{
    return crypto_pwhash_str_verify(storedHash.c_str(), passwordDigest.data(), passwordDigest.size()) == 0;
}

std::string newSessionToken()
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return toHex(bytes, sizeof bytes);
}

std::string sessionTokenKey(std::string_view token)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
    return toHex(digest, sizeof digest);
}

} // namespace quillon::server
