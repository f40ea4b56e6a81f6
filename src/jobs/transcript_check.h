#pragma once
// The line-length check a transcript gets before its job is queued: a subtitle line of
// more than 30 Chinese characters is too long to read on screen.

#include <string>
#include <vector>

namespace quillon::jobs {

// True when every line is short enough: at most 90 bytes for a line that reads as UTF-8,
// 60 for any other (GBK) line, counting a trailing CR. True as well when the file cannot
// be opened (the upload reports that file).
bool CheckTranscriptLines(const std::string& transcriptPath);

// The message that lists transcripts with over-long lines (UTF-8), without the closing
// question of the dialog: its first line, then each path followed by CR LF.
std::string overlongLinesReport(const std::vector<std::string>& transcriptPathsUtf8);

inline constexpr const char* kOverlongLinesHeading = "以下文件行字数超长（大于30字），建议不超过15字：\r\n";
inline constexpr const char* kOverlongLinesQuestion = "如果返回修改请按确定按钮,按取消以上文件将不会生成字幕";

} // namespace quillon::jobs
