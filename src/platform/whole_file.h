#pragma once
// Reads a whole small file (a subtitle, a transcript, a list) into memory.

#include <cstddef>
#include <optional>
#include <string>

namespace quillon::platform {

// The bytes of the file at `nativePath`, or nothing when it cannot be opened or read, is
// not a regular file (a FIFO would block, a folder has no bytes), is larger than
// maxBytes, or does not fit in memory. A file that grows while it is read is read to its
// new end, within maxBytes.
std::optional<std::string> readWholeFile(const std::string& nativePath, size_t maxBytes);

} // namespace quillon::platform
