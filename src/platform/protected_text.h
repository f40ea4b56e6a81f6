#pragma once
// Protected records: a short secret (a remembered user name or password) encrypted so that
// only the same user on the same machine reads it back. A random key, created on first use
// in a file only its owner can read, wraps a fresh key per record; the record itself can
// sit in an ordinary settings file. No key is built into the program.
//
// Record layout (little-endian), 8 + n + m bytes, at most 2048 in all:
//   n (4 bytes) | wrapped record key and authentication tag (n bytes) | m (4) | cipher text (m = text length)

#include <optional>
#include <string>
#include <string_view>

namespace quillon::platform {

constexpr size_t kMaxProtectedRecord = 2048;

// keyFolder/"protection.key".
std::string protectionKeyPath(const std::string& keyFolder);

// Encrypts `text` under the key file at keyPath, creating the key (mode 0600) when there is
// none. nullopt when no usable key can be had or the record would exceed 2048 bytes; then
// nothing should be stored.
std::optional<std::string> ProtectText(std::string_view text, const std::string& keyPath);

// The text of a record made by ProtectText with the same key. nullopt for a damaged or
// foreign record, a missing or unusable key: the caller treats it as "not remembered".
std::optional<std::string> UnprotectRecord(std::string_view record, const std::string& keyPath);

} // namespace quillon::platform
