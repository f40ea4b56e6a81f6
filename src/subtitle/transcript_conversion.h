#pragma once
// The transcript as the service takes it: text in the code page.

#include <string>

namespace quillon::subtitle {

inline constexpr int kTranscriptNotConverted = 0; // source unreadable or target not written
inline constexpr int kTranscriptConverted = 1;
inline constexpr int kTranscriptNotUtf8 = 2;      // already in the code page; nothing written
inline constexpr int kTranscriptUndecodable = 3;  // valid in no encoding we know; nothing written

struct TranscriptConversion {
    int result = kTranscriptNotConverted;
    std::string encoding; // what the source was read as ("UTF-8", "GB18030", ...)
    std::string error;    // for kTranscriptUndecodable: which line, UTF-8
    bool holdsNul = false; // the source's text holds a NUL character (it was read)
};

// Writes the transcript at sourcePath to targetPath in the ANSI code page; both paths
// are code-page text. UTF-8 (with or without byte-order mark, which is dropped) and
// UTF-16 with its mark are converted. Other text is left alone when it is valid in the
// code page (the upload takes the source as it is); otherwise it is decoded as the
// editor decodes subtitle files (GB18030, the encoding Chinese text that is not UTF-8 is
// written in) and converted, or refused with the first line that is valid in none. The
// target appears only whole: a failed write leaves any earlier file at targetPath
// untouched.
TranscriptConversion convertTranscript(const std::string& sourcePath, const std::string& targetPath);

// convertTranscript's result alone.
int ConvertTranscriptToAnsi(const std::string& sourcePath, const std::string& targetPath);

} // namespace quillon::subtitle
