/*
 * Wraps libsodium's signing and hashing behind base64 and hex text. Keys and signatures come in
 * through fromBase64, which settles their length before libsodium reads them as fixed-size arrays;
 * results leave through toBase64 or toHex. Signing and verifying give nullopt or false when the
 * library cannot start or a text does not decode.
 */
#include "update/signature.h"

#include <sodium.h>

#include <fstream>
#include <vector>

namespace quillon::update {
namespace {

bool ready()
{
    // sodium_init returns 0 the first time and 1 when already done, so only a negative value is a
    // failure. The static runs it once, even with several threads.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    return s;
}

// Accepts only text that decodes to exactly expected bytes. With no ignore set and no end pointer,
// libsodium refuses blanks inside the text and characters left over after it, so blanks at the
// ends are trimmed first.
std::optional<std::vector<unsigned char>> fromBase64(std::string_view text, size_t expected)
{
    text = trimmed(text);
    std::vector<unsigned char> out(expected + 3);
    size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL)
            != 0
        || length != expected)
        return std::nullopt;
    out.resize(length);
    return out;
}

std::string toBase64(const unsigned char* data, size_t size)
{
    // The length macro counts the NUL that libsodium writes: 32 bytes need 45 characters, cut to
    // 44 below.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

std::string toHex(const unsigned char* data, size_t size)
{
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), data, size);
    out.resize(size * 2);
    return out;
}

} // namespace

KeyPair generateKeyPair()
{
    ready();
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    KeyPair pair {toBase64(pk, sizeof pk), toBase64(sk, sizeof sk)};
    // Only the raw copy is wiped; the base64 copy in pair goes to the caller.
    sodium_memzero(sk, sizeof sk);
    return pair;
}

std::optional<std::string> publicKeyOf(std::string_view secretKeyBase64)
{
    if (!ready())
        return std::nullopt;
    auto sk = fromBase64(secretKeyBase64, crypto_sign_SECRETKEYBYTES);
    if (!sk)
        return std::nullopt;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    // The 64 bytes are the seed followed by the public key, so this copies out the second half.
    crypto_sign_ed25519_sk_to_pk(pk, sk->data());
    sodium_memzero(sk->data(), sk->size());
    return toBase64(pk, sizeof pk);
}

std::optional<std::string> signDetached(std::string_view data, std::string_view secretKeyBase64)
{
    if (!ready())
        return std::nullopt;
    auto sk = fromBase64(secretKeyBase64, crypto_sign_SECRETKEYBYTES);
    if (!sk)
        return std::nullopt;
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         sk->data());
    sodium_memzero(sk->data(), sk->size());
    return toBase64(signature, sizeof signature);
}

bool verifyDetached(std::string_view data, std::string_view signatureText, std::string_view publicKeyBase64)
{
    if (!ready())
        return false;
    auto pk = fromBase64(publicKeyBase64, crypto_sign_PUBLICKEYBYTES);
    auto signature = fromBase64(signatureText, crypto_sign_BYTES);
    // Both optionals are tested before they are dereferenced; libsodium returns 0 for a valid
    // signature.
    return pk && signature
        && crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(data.data()),
                                       data.size(), pk->data())
        == 0;
}

bool isPublicKey(std::string_view publicKeyBase64)
{
    return ready() && fromBase64(publicKeyBase64, crypto_sign_PUBLICKEYBYTES).has_value();
}

std::optional<std::string> fileSha256(const std::string& path)
{
    ready();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<char> chunk(1 << 16);
    // A short last read sets the fail state yet leaves bytes to hash, hence the gcount test: 70000
    // bytes come as 65536, then 4464, then 0, which ends the loop.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    // The end of the file stops the loop as well, so bad() tells a read error apart from it; an
    // empty file still gets a digest.
    if (in.bad())
        return std::nullopt;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return toHex(digest, sizeof digest);
}

std::string sha256Hex(std::string_view data)
{
    ready();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return toHex(digest, sizeof digest);
}

} // namespace quillon::update
