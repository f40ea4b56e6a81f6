#pragma once
// The cue record and the ordered cue list of one job.

#include "subtitle/time_code.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillon::subtitle {

struct SubtitleEntry {
    // Taken as read and written back unchanged; nothing renumbers cues.
    int32_t index = 0;
    // Attached by the recognition service; 3 marks a cue the editor shows in red.
    int32_t status = 0;
    TimeCode start;
    TimeCode end;
    // One line in the ANSI code page, without line-break characters.
    std::string text;

    friend bool operator==(const SubtitleEntry&, const SubtitleEntry&) = default;
};

inline constexpr int32_t kFlaggedCueStatus = 3;

// Cues in the order they were read. Positions are how the grid (row = position + 1), the
// waveform segments and the player refer to a cue, so entries are never inserted,
// removed or re-sorted after reading.
using SubtitleList = std::vector<SubtitleEntry>;

} // namespace quillon::subtitle
