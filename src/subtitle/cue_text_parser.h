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
// The layout is followed by its rhythm of index, time, text and separator lines, never
// by looking for "-->" to find a cue's start: stored files and the service's replies were
// produced for exactly this reading. An index line that does not start with a number
// keeps the previous cue's index; a time line that lacks its first or third word keeps
// the previous cue's start or end; a text line is cut at its first CR and appends nothing
// when empty.
//
// The pair form (the service's reply) has exactly one text line per cue. In the single
// form (files) a cue's text goes on, line by line joined with LF, up to the first blank
// line (empty, or blanks and tabs only), so cues of two or more lines read whole; a line
// followed by a line holding "-->" is taken for the next cue's index line even when the
// blank line before it is missing, and blank lines between cues are skipped.
//
// Returns false only when memory runs out; `list` is then as it was before the call.
bool parseCueText(std::string_view text, SubtitleList& list, CueIndexForm form = CueIndexForm::Single);

} // namespace quillon::subtitle
