#pragma once
// TTML (Timed Text Markup Language, also DFXP) documents: FFmpeg writes them but has no
// reader, so the XML is parsed by libxml2 and only its timing model is ours: each <p>
// is a cue, its begin/end/dur (clock or offset times, frames and ticks at the
// document's rates) offset by those of the <body> and <div> around it, its text the
// text of its spans with <br/> as line breaks.

#include "subtitle/subtitle_entry.h"

#include <string>
#include <string_view>

namespace quillon::subtitle {

// True when UTF-8 `text` is a TTML document (an XML root named tt in TTML's namespace).
bool looksLikeTtml(std::string_view text);

struct TtmlCues {
    bool ok = false;
    std::string error; // why not, UTF-8
    SubtitleList cues; // texts in UTF-8, lines joined by LF
};

// Reads the cues of a TTML document given as UTF-8 text.
TtmlCues readTtml(std::string_view utf8Text);

} // namespace quillon::subtitle
