#pragma once
// From where the search put each line to the cues handed out: lines it could not place get
// a short flagged cue in the gap between their neighbours, every cue gets a confidence,
// and the set is made orderly (in order, no overlap, inside the recording, not too short).

#include "align/aligner.h"
#include "align/transcript.h"

#include <vector>

namespace quillon::align {

inline constexpr int kMinimumCueMs = 300;

struct LinePlacement {
    bool speakable = false;  // the line had something to synthesize
    bool found = false;      // the search gave it recording frames
    int startMs = 0;
    int endMs = 0;
    int synthesizedMs = 0;   // length of its synthetic speech
    float meanCost = 0.0f;   // mean local match cost over its speech frames
    float startRate = 1.0f;  // synthetic frames per recording frame over the line's first frames
    float endRate = 1.0f;    // the same over its last frames
    float unclaimedBefore = 0.0f; // mean speech likelihood of unclaimed frames just before it
    float unclaimedAfter = 0.0f;
};

// This recording's pace: its placed lines' usual ratio of real to synthetic length (0 when
// none is placed).
float typicalPace(const std::vector<LinePlacement>& placements);

std::vector<CueTiming> placeCues(const Transcript& transcript, const std::vector<LinePlacement>& placements,
                                 int durationMs);

// Makes cue times orderly in place; `durationMs` bounds the last end.
void makeOrderly(std::vector<CueTiming>& cues, int durationMs);

} // namespace quillon::align
