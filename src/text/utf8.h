#pragma once
// The one UTF-8 decoder and encoder: code points out of text and back.

#include <string>
#include <string_view>

namespace quillon::text {

// The code point of the well-formed UTF-8 sequence at `pos`, with `pos` moved past it.
// For anything else (a stray continuation byte, a cut or overlong sequence, a surrogate,
// a value over U+10FFFF) -1, with `pos` moved one byte on, so a caller can skip it.
long decodeUtf8(std::string_view text, size_t& pos);

// Appends the UTF-8 form of a code point; invalid ones (negative, surrogates, over
// U+10FFFF) become U+FFFD.
void appendUtf8(std::string& out, long codePoint);

} // namespace quillon::text
