#pragma once
// WebVTT (.vtt) output, UTF-8 with CR LF line ends. The path is code-page text, as
// everywhere in the program.

#include "subtitle/subtitle_entry.h"

#include <string>

namespace quillon::subtitle {

// Writes "WEBVTT" and one cue per entry (no identifier line; the index is not written).
// Cue text is converted from the ANSI code page to UTF-8. 0 on success; -1 when the file
// cannot be written completely, in which case any earlier file at `path` is left as it
// was. `errorText`, when given, receives the reason.
int writeWebVtt(const std::string& path, const SubtitleList& list, std::string* errorText = nullptr);

// One cue as writeWebVtt writes it: time line, the text's lines (UTF-8, blank ones left
// out, "-->" written "--&gt;"), empty line.
void appendWebVttCue(std::string& out, const SubtitleEntry& entry);

} // namespace quillon::subtitle
