#pragma once
// The subtitle file formats we write, chosen by the file's extension, and one call that
// writes a cue list in any of them (convert, generate, batch and the window's saves).

#include "subtitle/ass_script.h"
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

// How a save writes beyond the cues.
struct SubtitleSaveOptions {
    std::string title {};         // the ASS title, UTF-8
    const AssScript* ass = nullptr; // the settings and styles of the script the cues came from
    // The file's encoding (an iconv name); empty: the format's own, the code page for
    // SubRip and UTF-8 for ASS and WebVTT. WebVTT is always UTF-8.
    std::string encoding {};
    bool byteOrderMark = false;   // with a UTF-8 or UTF-16 encoding: start with its mark
};

// Writes the cues to `path` (code-page text) in `format`. 0 on success; -1 when the
// file cannot be written completely, with any earlier file at `path` left as it was and
// `errorText` (when given) saying why (UTF-8, naming the file).
int writeSubtitles(const std::string& path, const SubtitleList& list, SubtitleFormat format,
                   const SubtitleSaveOptions& options, std::string* errorText = nullptr);

// The first character of the cues' texts that `encoding` cannot hold, for the question
// asked before a save would lose it.
struct UnencodableCharacter {
    size_t position = 0;   // of the cue in the list
    size_t line = 0;       // of the cue's text, from 1
    std::string character; // UTF-8
};
std::optional<UnencodableCharacter> firstUnencodable(const SubtitleList& list, std::string_view encoding);

} // namespace quillon::subtitle
