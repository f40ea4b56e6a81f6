#pragma once
// A subtitle file as the editor opens it: its cues, the encoding it was read in, its
// format and what it takes to save it back; or why it did not open. SubRip is read here;
// media::readSubtitleDocument reads every format.

#include "subtitle/ass_script.h"
#include "subtitle/subtitle_entry.h"
#include "subtitle/subtitle_format.h"
#include "text/decoding.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::subtitle {

// No subtitle file comes near this; a larger one is refused before it is read.
inline constexpr size_t kMaxSubtitleFileBytes = size_t{256} << 20;

// Why a subtitle file was not opened.
enum class SubtitleReadFailure {
    None,
    Unreadable,    // cannot be opened or read (missing, a folder, no permission, too large)
    NotText,       // binary bytes: a video, a picture, an archive...
    UnknownFormat, // text in no subtitle format we read
    Damaged,       // its format's reader refused it
};

struct OpenedSubtitle {
    bool opened = false; // false: see `failure`; the cues are empty
    SubtitleList cues;
    text::DecodedText decoding; // its `text` is left empty
    // The reader's name of the file's format ("srt", "ass", "webvtt", "microdvd"...).
    std::string format;
    // The format to save it back in, when it is one we write.
    std::optional<SubtitleFormat> writable;
    // An ASS script's own settings and styles (the cues carry their event fields).
    AssScript ass;
    SubtitleReadFailure failure = SubtitleReadFailure::None;
    std::string detail; // more on the failure, UTF-8 (the system's or the reader's words)
};

// Reads a SubRip file with the encoding decided as text::decodeText does; the path is
// code-page text. Files of other formats are read by media::readSubtitleDocument.
OpenedSubtitle readSubtitleFile(const std::string& path, std::string_view encoding = {});
// The same over a file's bytes already in memory.
OpenedSubtitle readSubRipText(std::string_view bytes, std::string_view encoding = {});

} // namespace quillon::subtitle
