#pragma once
// Conversions between the process's ANSI code page (platform/code_page.h), in which cue
// text and transcripts travel, and UTF-8, in which ASS and WebVTT files are written.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillon::subtitle {

// Code page -> UTF-8. Bytes the code page does not define become U+FFFD.
std::string AnsiToUtf8(std::string_view text);
// UTF-8 -> code page. Characters the code page lacks become '?'.
std::string Utf8ToAnsi(std::string_view text);

inline constexpr int kNotUtf8 = 0;
inline constexpr int kUtf8 = 1;
inline constexpr int kUtf8WithMark = 2;

// 2 when the buffer starts with the UTF-8 byte-order mark; otherwise 1 when every
// sequence is a one-, two- or three-byte UTF-8 form (a sequence cut off by the end of the
// buffer counts, so plain ASCII is UTF-8), 0 when it is not. Four-byte forms give 0.
int DetectUtf8(const void* buffer, size_t length);
inline int DetectUtf8(std::string_view bytes)
{
    return DetectUtf8(bytes.data(), bytes.size());
}

} // namespace quillon::subtitle
