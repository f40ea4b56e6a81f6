#pragma once
// Advanced SubStation Alpha (.ass) output, UTF-8 with CR LF line ends. The path is
// code-page text, as everywhere in the program.

#include "subtitle/subtitle_entry.h"

#include <string>

namespace quillon::subtitle {

// Writes the fixed script header, the "Default" style and one Dialogue line per cue.
// `title` and the cue text are in the ANSI code page and are converted to UTF-8.
// 0 on success; -1 when the file cannot be written completely, in which case any
// earlier file at `path` is left as it was. `errorText`, when given, receives the reason.
int writeAss(const std::string& path, const SubtitleList& list, const std::string& title,
             std::string* errorText = nullptr);

} // namespace quillon::subtitle
