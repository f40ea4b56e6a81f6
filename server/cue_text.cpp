/*
 * Writes aligned cues as numbered SubRip blocks, cleaning each cue's text and times on the way so
 * that every block stays well formed.
 */
#include "server/cue_text.h"

#include <algorithm>
#include <cstdio>

namespace quillon::server {

std::string formatTimeCode(int milliseconds)
{
    // Example: 3725042 ms gives "01:02:05,042". Hours are not wrapped, so times from 100 hours on
    // get a third digit.
    const int ms = std::max(milliseconds, 0);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d,%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return text;
}

std::string formatCueText(const std::vector<align::CueTiming>& cues)
{
    std::string out;
    int index = 0;
    for (const align::CueTiming& cue : cues) {
        std::string_view text = cue.text;
        // index is still 0 only for the first cue, the one place a byte order mark is dropped.
        if (index == 0 && text.substr(0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix(3);
        // A line break inside the text would end the cue early for the reader.
        std::string line;
        line.reserve(text.size());
        for (char c : text)
            line += (c == '\r' || c == '\n') ? ' ' : c;
        while (!line.empty() && line.back() == ' ')
            line.pop_back();

        const int start = std::max(cue.startMs, 0);
        // A cue never ends before it starts: -200 to -50 becomes 0 to 0.
        const int end = std::max(cue.endMs, start);
        out += std::to_string(++index) + ',' + std::to_string(cue.flagged ? kUncertainCueStatus : 0) + "\r\n";
        out += formatTimeCode(start) + " --> " + formatTimeCode(end) + "\r\n";
        out += line + "\r\n\r\n";
    }
    return out;
}

} // namespace quillon::server
