#pragma once
// Text from a subtitle file as a cue holds it: lines joined by LF.

#include <string>
#include <string_view>

namespace quillon::subtitle {

// `text` with its lines (split at LF) trimmed of blanks and tabs at both ends, empty ones
// left out, joined by LF.
std::string cueLines(std::string_view text);

} // namespace quillon::subtitle
