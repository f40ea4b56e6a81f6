/*
 * Reads a transcript line by line, stopping at the first line over its byte limit, and separately
 * builds the message that lists the paths it is given.
 */
#include "jobs/transcript_check.h"

#include "platform/native_path.h"
#include "subtitle/text_encoding.h"

#include <fstream>

namespace quillon::jobs {

bool CheckTranscriptLines(const std::string& transcriptPath)
{
    std::ifstream in(platform::toNativePath(transcriptPath), std::ios::binary);
    if (!in)
        return true;
    std::string line;
    while (std::getline(in, line)) { // splits at LF only; a CR stays on its line
        if (line.empty() || line == "\r")
            continue;
        // Thirty Chinese characters take 90 bytes at three each in UTF-8, or 60 at two each in
        // GBK; the encoding is judged afresh for each line.
        size_t limit = subtitle::DetectUtf8(line) != 0 ? 90 : 60;
        if (line.size() > limit)
            return false;
    }
    return true;
}

std::string overlongLinesReport(const std::vector<std::string>& transcriptPathsUtf8)
{
    std::string report = kOverlongLinesHeading;
    for (const std::string& path : transcriptPathsUtf8)
        report += path + "\r\n";
    return report;
}

} // namespace quillon::jobs
