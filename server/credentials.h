#pragma once
// Password hashes and session tokens. The client sends the MD5 hex of the password;
// that text is what gets hashed (Argon2id via libsodium), so a stolen database gives
// no usable login. Session tokens are kept only as their SHA-256, for the same reason.

#include <optional>
#include <string>
#include <string_view>

namespace quillon::server {

// Call once before any other function here; false when libsodium cannot start.
bool initCredentials();

// Slow on purpose (about a tenth of a second, 64 MiB): run off the network threads.
std::optional<std::string> hashPassword(std::string_view passwordDigest);
bool verifyPassword(const std::string& storedHash, std::string_view passwordDigest);

std::string newSessionToken();                       // 64 hex digits, 256 random bits
std::string sessionTokenKey(std::string_view token); // what the store keeps

} // namespace quillon::server
