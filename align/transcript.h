#pragma once
// Transcript bytes to lines: encoding detection, line splitting, and the UTF-8 form
// of each line that synthesis works from. The cue text keeps the transcript's own bytes.

#include <string>
#include <string_view>
#include <vector>

namespace quillon::align {

struct TranscriptLine {
    std::string raw;    // the line's bytes as in the transcript, without the line break
    std::string utf8;   // the same text in UTF-8
};

struct Transcript {
    std::string encoding;               // "UTF-8" or "GBK"
    std::vector<TranscriptLine> lines;  // non-empty lines only, in order
};

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// Splits on LF (a CR before it is dropped), skips lines that hold only white space and
// strips a leading UTF-8 byte-order mark. Bytes that are not valid UTF-8 are read as GBK.
Transcript decodeTranscript(std::string_view bytes);

} // namespace quillon::align
