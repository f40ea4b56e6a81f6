#pragma once
// Moves each cue's start and end to where its first and last words are really spoken: the
// words at a boundary (the end of one line, the start of the next) are force-aligned with a
// human-trained acoustic model inside a stretch of about a second either side of where the
// search put the boundary. Only those stretches are scored.

#include "align/acoustic_model.h"
#include "align/aligner.h"
#include "align/edge_words.h"
#include "align/transcript.h"

#include <vector>

namespace quillon::align {

struct BoundaryWindow {
    int firstMs = 0;        // the stretch scored
    int lastMs = 0;
    int endingCue = -1;     // the cue whose end lies here, or -1
    int startingCue = -1;   // the cue whose start lies here, or -1
    std::vector<std::string> endingWords;   // last words of the ending cue
    std::vector<std::string> startingWords; // first words of the starting cue
};

// The stretches to score for these cues; `placed[i]` false for cues the search could not
// place (they are left alone).
std::vector<BoundaryWindow> boundaryWindows(const AcousticModel& model, const Transcript& transcript,
                                            const std::vector<CueTiming>& cues, const std::vector<bool>& placed,
                                            int durationMs);

// How much of a recording may be scored: a fixed allowance (a few minutes of speech, every
// boundary of a short recording) and a small share of the rest, so a long recording keeps
// its speed. Beyond it the windows around the cues the search doubts most come first.
inline constexpr double kScoredAllowanceSeconds = 60.0;
inline constexpr double kScoredShare = 0.005;
std::vector<size_t> windowsWithinBudget(const std::vector<BoundaryWindow>& windows, const std::vector<float>& doubt,
                                        int durationMs);

// Scores the windows (on `threads` decoders) and moves the cue edges it finds; the cues stay
// in order and apart. `doubt[i]` (any scale, higher first) ranks the cues when not every
// window fits the budget. Returns the number of windows that were aligned.
int refineBoundaries(const AcousticModel& model, const Transcript& transcript, std::vector<CueTiming>& cues,
                     const std::vector<bool>& placed, const std::vector<float>& doubt, int64_t sampleCount,
                     const SampleReader& read, int threads);

} // namespace quillon::align
