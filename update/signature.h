#pragma once
// Ed25519 keys and detached signatures (libsodium), SHA-256 digests. Keys and signatures
// travel as standard base64 text: a public key is 44 characters, a signature 88.

#include <optional>
#include <string>
#include <string_view>

namespace quillon::update {

struct KeyPair {
    std::string publicKey; // base64
    std::string secretKey; // base64 of the 64-byte secret key
};

KeyPair generateKeyPair();

// The public key inside a base64 secret key, or nullopt when it is not one.
std::optional<std::string> publicKeyOf(std::string_view secretKeyBase64);

// Base64 signature of `data`, or nullopt for a malformed secret key.
std::optional<std::string> signDetached(std::string_view data, std::string_view secretKeyBase64);

// True only for a well-formed key and a signature of exactly these bytes by it. Blanks
// and line ends around the signature text are ignored.
bool verifyDetached(std::string_view data, std::string_view signatureText, std::string_view publicKeyBase64);

// True when the text decodes to a 32-byte public key.
bool isPublicKey(std::string_view publicKeyBase64);

// Lower-case hex SHA-256 of the file's bytes, or nullopt when it cannot be read.
std::optional<std::string> fileSha256(const std::string& path);
std::string sha256Hex(std::string_view data);

} // namespace quillon::update
