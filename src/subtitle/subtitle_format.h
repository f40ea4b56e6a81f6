#pragma once
// The subtitle file formats we write, chosen by the file's extension, and one call that
// writes a cue list in any of them (convert, generate, batch and the window's "save as").

#include "subtitle/subtitle_entry.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillon::subtitle {

enum class SubtitleFormat {
    SubRip, // .srt, in the code page
    Ass,    // .ass, UTF-8
    WebVtt, // .vtt, UTF-8
};

// The format a path's extension names (".srt", ".ass", ".vtt", any case); nullopt for
// any other extension or none.
std::optional<SubtitleFormat> subtitleFormatForPath(std::string_view path);

// The extension of a format, with its dot: ".srt".
const char* subtitleFormatExtension(SubtitleFormat format);

// The ASS title for a path: its file name without folder and extension.
std::string titleForPath(std::string_view path);

// Writes the cues to `path` (code-page text) in `format`; `title` is used by ASS only
// (code-page text). 0 on success; -1 when the file cannot be written completely, with
// any earlier file at `path` left as it was and `errorText` (when given) saying why
// (UTF-8, naming the file).
int writeSubtitles(const std::string& path, const SubtitleList& list, SubtitleFormat format,
                   const std::string& title, std::string* errorText = nullptr);

} // namespace quillon::subtitle
