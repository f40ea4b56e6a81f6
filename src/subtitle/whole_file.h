#pragma once
// Reads a whole subtitle or transcript file into memory. Internal to the subtitle library.

#include <cstddef>
#include <optional>
#include <string>

namespace quillon::subtitle::detail {

// No subtitle file or transcript comes near this; anything larger is refused instead of
// exhausting memory.
inline constexpr size_t kMaxWholeFileBytes = size_t{1} << 30;

// The bytes of the file at `path` (code-page text, like every path in the program), or
// nothing when it cannot be opened or read, is not a regular file (a FIFO would block, a
// folder has no bytes), is larger than maxBytes, or does not fit in memory.
std::optional<std::string> readWholeFile(const std::string& path, size_t maxBytes = kMaxWholeFileBytes);

} // namespace quillon::subtitle::detail
