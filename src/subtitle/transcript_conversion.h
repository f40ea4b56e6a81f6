#pragma once

#include <string>

namespace quillon::subtitle {

inline constexpr int kTranscriptNotConverted = 0; // source unreadable or target not written
inline constexpr int kTranscriptConverted = 1;
inline constexpr int kTranscriptNotUtf8 = 2;      // left as it is; nothing written

// Writes a UTF-8 transcript (with or without byte-order mark, which is dropped), or a
// UTF-16 one with its byte-order mark, to
// targetPath in the ANSI code page; both paths are code-page text. The target appears
// only whole: a failed write leaves any earlier file at targetPath untouched.
int ConvertTranscriptToAnsi(const std::string& sourcePath, const std::string& targetPath);

} // namespace quillon::subtitle
