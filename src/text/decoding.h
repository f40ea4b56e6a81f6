#pragma once
// Which encoding a text file (a subtitle file, a transcript) was written in, and its
// text in the code page. Files come from everywhere (Windows tools write GBK or UTF-16,
// web tools UTF-8 with or without a byte-order mark), so we decide per file and say
// what we decided.

#include <string>
#include <string_view>

namespace quillon::text {

struct DecodedText {
    std::string text;       // in the process's code page, without byte-order mark
    std::string encoding;   // iconv name of what the bytes were read as
    bool byteOrderMark = false;
    bool damaged = false;   // some bytes were not valid in `encoding` and were replaced
    bool lossy = false;     // some characters have no form in the code page and became '?'
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut off.
bool isValidUtf8(std::string_view bytes);

// Decodes `bytes`. With `encoding` empty: a byte-order mark decides (UTF-8, UTF-16LE,
// UTF-16BE); otherwise valid UTF-8 is UTF-8; otherwise the code page, and when the code
// page is UTF-8 (which the bytes are not) GBK or else GB18030, the encodings Chinese
// files that are not UTF-8 are written in. A file valid in none of these is read in the code page with
// the bad bytes replaced and `damaged` set. A given `encoding` is used as it is (a
// matching byte-order mark is dropped).
DecodedText decodeText(std::string_view bytes, std::string_view encoding = {});
// The same decision, with `text` in UTF-8 (`lossy` stays false).
DecodedText decodeTextToUtf8(std::string_view bytes, std::string_view encoding = {});

} // namespace quillon::text
