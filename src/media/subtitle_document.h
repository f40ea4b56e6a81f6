#pragma once
// Opens a subtitle file of any format the editor reads. SubRip goes to our own reader
// (subtitle/text_decoding.h); ASS/SSA, WebVTT, MicroDVD, SubViewer, SAMI and the other
// text formats FFmpeg's libavformat demuxes are read through it. The bytes are decoded
// first with the same encoding detection in every case, so a GBK or UTF-16 file of any
// format reads right; FFmpeg is handed UTF-8.

#include "subtitle/opened_subtitle.h"

#include <string>
#include <string_view>

namespace quillon::media {

// Reads the file at `path` (code-page text). `encoding` empty: decided from the bytes.
// The cues' times are kept to the millisecond, their texts as plain lines joined by LF
// in the code page; an ASS script keeps its settings, styles and each event's fields.
// A file with no subtitle format in it, or one its reader refuses, is not opened
// (`failure` and `detail` say why); an empty file opens with no cues.
subtitle::OpenedSubtitle readSubtitleDocument(const std::string& path, std::string_view encoding = {});

// The same over bytes in memory; `fileName` helps tell the format, as an extension does.
subtitle::OpenedSubtitle readSubtitleBytes(std::string_view bytes, const std::string& fileName,
                                           std::string_view encoding = {});

// The name of the text subtitle format FFmpeg finds in UTF-8 `text` ("srt", "ass",
// "webvtt"...), or empty when it finds none (or a format that is no subtitle file).
std::string probeSubtitleFormat(std::string_view text, const std::string& fileName);

} // namespace quillon::media
