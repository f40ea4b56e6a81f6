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
    // In the ANSI code page; a cue of several lines has them joined by LF (never CR).
    std::string text;
    // Where the cue came from an ASS script: its event's other fields as a Dialogue line
    // orders them ("Layer,Style,Name,MarginL,MarginR,MarginV,Effect", UTF-8), written
    // back when the cues are saved as ASS with the script's styles. Empty otherwise.
    std::string assFields;

    friend bool operator==(const SubtitleEntry&, const SubtitleEntry&) = default;
};

inline constexpr int32_t kFlaggedCueStatus = 3;

// Cues in the order they were read. Positions are how the grid (row = position + 1), the
// waveform segments and the player refer to a cue, so entries are never inserted,
// removed or re-sorted after reading.
using SubtitleList = std::vector<SubtitleEntry>;

} // namespace quillon::subtitle
