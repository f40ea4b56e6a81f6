#pragma once
// "version.ini", the manifest on the update server, plain ASCII lines ended by LF:
//   line 1  version=1.2.0                       the newest version
//   line 2  description=...                     shown nowhere, kept for people
//   line 3  package=quillon-1.2.0.zip           the package, relative to the manifest or absolute
//   then    size=, sha256=, serial=, expires=   what the signed manifest promises about it
// On lines 1 to 3 only the text after the first "=" counts; the names are not examined.
// The manifest is signed as a whole ("version.ini.sig" beside it).

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::update {

struct Manifest {
    std::string version;
    std::string description;
    std::string packageAddress;
    uint64_t packageSize = 0;
    std::string packageSha256; // lower-case hex
    uint64_t serial = 0;
    std::time_t expires = 0; // UTC
};

struct ManifestParse {
    std::optional<Manifest> manifest;
    std::string error;
};

// Reads a manifest body; every field must be present and well formed.
ManifestParse parseManifest(std::string_view body);
std::string formatManifest(const Manifest& manifest);

// The last "/"-separated segment of the package address, when it is a plain file name
// (letters, digits, ".", "-", "_", not starting with a dot); "" otherwise.
std::string packageFileName(std::string_view packageAddress);

// "2027-03-01T00:00:00Z" and back; nullopt for anything else.
std::optional<std::time_t> parseUtcTime(std::string_view text);
std::string formatUtcTime(std::time_t time);

} // namespace quillon::update
