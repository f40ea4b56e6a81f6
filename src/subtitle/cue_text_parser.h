#pragma once
// Parser of the four-line cue layout shared by SubRip files and the recognition
// service's timed text.

#include "subtitle/subtitle_entry.h"

#include <string_view>

namespace quillon::subtitle {

enum class CueIndexForm {
    Single, // SubRip: "%d" index line
    Pair,   // recognition result: "%d,%d" index and status
};

// Appends the cues of `text` (read up to its first NUL byte) to `list`.
//
// The layout is followed by its fixed rhythm of index, time, text and separator lines,
// never by looking for "-->" or blank lines, and without resynchronising: stored files
// and the service's replies were produced for exactly this reading. An index line that
// does not start with a number keeps the previous cue's index; a time line that lacks
// its first or third word keeps the previous cue's start or end; a text line is cut at
// its first CR and appends nothing when empty.
//
// Returns false only when memory runs out; `list` is then as it was before the call.
bool parseCueText(std::string_view text, SubtitleList& list, CueIndexForm form = CueIndexForm::Single);

} // namespace quillon::subtitle
