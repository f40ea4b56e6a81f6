#pragma once
// Versions are dotted decimal numbers ("1.0.10"), compared number by number, so that 1.0.10
// is newer than 1.0.9; missing trailing numbers count as 0.

#include <optional>
#include <string_view>
#include <vector>

namespace quillon::update {

using VersionNumber = std::vector<unsigned long>;

// nullopt unless the text is one or more decimal numbers joined by single dots.
std::optional<VersionNumber> parseVersion(std::string_view text);

// <0, 0, >0 as a is older than, equal to or newer than b.
int compareVersions(const VersionNumber& a, const VersionNumber& b);

// True when `offered` is a valid version newer than `installed`; an installed version that
// is missing or not a version counts as older than any.
bool isNewerVersion(std::string_view offered, std::string_view installed);

} // namespace quillon::update
