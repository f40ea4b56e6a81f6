#pragma once
// What to say for one transcript line: runs of text, each with the voice that reads it.
// Han characters go to the Mandarin voice, Latin-script words to the English one; digits
// follow the line's language; symbols nobody would read aloud are dropped.

#include "text/utf8.h"
#include "align/aligner.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillon::align {

enum class Voice : uint8_t { Mandarin = 0, English = 1 };

struct SpeechRun {
    Voice voice = Voice::English;
    std::string text;   // UTF-8, ready for the synthesizer
};

// `utf8` must be valid UTF-8 (invalid bytes are skipped). An empty result means the line has
// nothing to say (punctuation or symbols only).
std::vector<SpeechRun> planSpeech(std::string_view utf8, Language language);

// The text's code points come and go through the one UTF-8 decoder and encoder.
using text::appendUtf8;
using text::decodeUtf8;

} // namespace quillon::align
