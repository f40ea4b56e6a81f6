#pragma once
// Edits of the search's path, frame by frame, before it becomes cues: where the search's
// costs let a line hold speech that is not its own, pass over speech that is, or start or
// end a moment off its own sound. `stateAt` is the search's state in each 10 ms frame;
// `firstFrame` and `lastFrame` each spoken line's first and last frame (-1: not placed),
// kept in step with the edits.

#include "align/search_track.h"

#include <cstdint>
#include <vector>

namespace quillon::align {

// A line holding far more speech than its words take (at this recording's usual pace), with a
// pause splitting off a part that fits them, gives the rest back to the gap.
void releaseSurplusSpeech(std::vector<int32_t>& stateAt, const std::vector<float>& cost, const std::vector<float>& speech,
                          const StateTrack& track, std::vector<int>& firstFrame, std::vector<int>& lastFrame);

// Lines the search passed over take speech no line took between their neighbours, when there
// is enough of it for them.
void claimSpeechForPassedLines(std::vector<int32_t>& stateAt, const std::vector<float>& speech, const StateTrack& track,
                               std::vector<int>& firstFrame, std::vector<int>& lastFrame);

// A line starts where a run of speech after a real pause starts, when the search left the
// first part of that run to the gap.
void startLinesAtSpeechOnset(std::vector<int32_t>& stateAt, const std::vector<float>& speech, const StateTrack& track,
                             std::vector<int>& firstFrame);

// A line whose sound goes on past its end and then falls into a pause ends where the sound does.
void endLinesAtSoundEnd(std::vector<int32_t>& stateAt, const std::vector<float>& loudness, const StateTrack& track,
                        std::vector<int>& lastFrame);

} // namespace quillon::align
