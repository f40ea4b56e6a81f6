#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon::varnok {

// 32 lowercase hex digits of the MD5 digest of `bytes`.
std::optional<std::string> md5Hex(std::string_view bytes);

// MD5 of everything an open file holds, read from its start without moving
// its offset; nothing when a read fails.
std::optional<std::string> md5HexOfFile(int fd);

}  // namespace quillon::varnok
