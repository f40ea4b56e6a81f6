#pragma once
// SubRip (.srt) files, read and written byte for byte in the ANSI code page. Paths are
// code-page text too, as everywhere in the program.

#include "subtitle/subtitle_entry.h"

#include <string>

namespace quillon::subtitle {

// Writes the cues in the four-line layout with CR LF line ends, a cue of several text
// lines with one line each. Blank lines inside a text are left out and every "-->" of a
// text is written "-- >", so that no reader ends the cue early or takes its text for a
// time line. 0 on success;
// -1 when the file cannot be written completely, in which case any earlier file at
// `path` is left as it was. `errorText`, when given, receives the reason.
int writeSubRip(const std::string& path, const SubtitleList& list, std::string* errorText = nullptr);

// Appends one cue in that layout (index, time line, text, empty line), for callers that
// print SubRip rather than save it.
void appendSubRipCue(std::string& out, const SubtitleEntry& entry);

// Appends the cues of the file (up to its first NUL byte) to `list` with parseCueText's
// single index form. 1 when the file could be read, whatever it holds; 0 when it cannot
// be opened, is not a regular file, or is too large to hold in memory (list unchanged).
int readSubRip(const std::string& path, SubtitleList& list);

} // namespace quillon::subtitle
