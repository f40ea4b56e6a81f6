#pragma once
// Line edges held to the recording's own speech and pauses, after the search: in a tight pace
// the search may let lines meet anywhere in the pause between them, or a sound either side of it.

#include <cstdint>
#include <span>
#include <vector>

namespace quillon::align {

// `stateAt` is the search's state in each 10 ms frame, `speech` how likely each frame is
// speech (0..1), `gapState[k]` the state of the gap before line k (the line's own states lie
// between it and gapState[k + 1]). `firstFrame` and `lastFrame` are each line's first and last
// frame, -1 for a line not placed.
//
// A line does not start in the last breath of someone's speech: a start inside a run of speech
// that stops a moment later, before a clear pause, is the line before's tail (or speech of no
// line), and the line starts where speech resumes. A line that starts in a clear pause starts
// where its speech does. And a line does not end a moment into a run of speech that follows a
// clear pause: that is the next line's head. The frames given up go to the neighbour that
// met the line there, or to the gap.
void keepEdgesOffStraySpeech(std::vector<int32_t>& stateAt, std::span<const float> speech,
                             std::span<const int32_t> gapState, std::vector<int>& firstFrame, std::vector<int>& lastFrame);

} // namespace quillon::align
