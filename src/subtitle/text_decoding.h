#pragma once
// Which encoding a subtitle file was written in, and its text in the code page. Files
// come from everywhere (Windows tools write GBK or UTF-16, web tools UTF-8 with or
// without a byte-order mark), so the editor decides per file and says what it decided.

#include "subtitle/ass_script.h"
#include "subtitle/subtitle_entry.h"
#include "subtitle/subtitle_format.h"

#include <optional>

#include <string>
#include <string_view>

namespace quillon::subtitle {

struct DecodedText {
    std::string text;       // in the process's code page, without byte-order mark
    std::string encoding;   // iconv name of what the bytes were read as
    bool byteOrderMark = false;
    bool damaged = false;   // some bytes were not valid in `encoding` and were replaced
    bool lossy = false;     // some characters have no form in the code page and became '?'
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut off.
bool isValidUtf8(std::string_view bytes);

// Decodes `bytes`. With `encoding` empty: a byte-order mark decides (UTF-8, UTF-16LE,
// UTF-16BE); otherwise valid UTF-8 is UTF-8; otherwise the code page, and when the code
// page is UTF-8 (which the bytes are not) GBK or else GB18030, the encodings Chinese
// files that are not UTF-8 are written in. A file valid in none of these is read in the code page with
// the bad bytes replaced and `damaged` set. A given `encoding` is used as it is (a
// matching byte-order mark is dropped).
DecodedText decodeText(std::string_view bytes, std::string_view encoding = {});
// The same decision, with `text` in UTF-8 (`lossy` stays false).
DecodedText decodeTextToUtf8(std::string_view bytes, std::string_view encoding = {});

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
    DecodedText decoding; // its `text` is left empty
    // The reader's name of the file's format ("srt", "ass", "webvtt", "microdvd"...).
    std::string format;
    // The format to save it back in, when it is one we write.
    std::optional<SubtitleFormat> writable;
    // An ASS script's own settings and styles (the cues carry their event fields).
    AssScript ass;
    SubtitleReadFailure failure = SubtitleReadFailure::None;
    std::string detail; // more on the failure, UTF-8 (the system's or the reader's words)
};

// Reads a SubRip file with the encoding decided as decodeText does; the path is
// code-page text. Files of other formats are read by media::readSubtitleDocument.
OpenedSubtitle readSubtitleFile(const std::string& path, std::string_view encoding = {});
// The same over a file's bytes already in memory.
OpenedSubtitle readSubRipText(std::string_view bytes, std::string_view encoding = {});

} // namespace quillon::subtitle
