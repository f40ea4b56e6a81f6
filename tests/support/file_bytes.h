#pragma once
// Whole files as bytes, for setting up inputs and checking outputs.

#include <filesystem>
#include <string>

namespace quillon::test {

// The file's bytes; "" when it cannot be read.
std::string readFileBytes(const std::filesystem::path& path);
// Replaces the file with `bytes`.
void writeFileBytes(const std::filesystem::path& path, const std::string& bytes);

} // namespace quillon::test
