#pragma once
// The search's two sides: the synthetic speech of every line laid out as states (speech
// frames, pauses inside lines, gaps between them), and both sides averaged to coarser
// resolutions, searched coarse to fine, each finer search kept to a corridor around the
// coarser path.

#include "align/path_search.h"
#include "align/recording_features.h"
#include "align/synthetic_speech.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace quillon::align {

// The synthetic side at full resolution: gap states around every spoken line.
struct StateTrack {
    std::vector<float> features;        // states x kFeatureDims (zeros on free states)
    std::vector<float> higherVoiceFeatures;  // the same from the higher-voice reading
    std::vector<uint8_t> freeState;
    std::vector<int32_t> lineOfState;   // index into the spoken lines, -1 for gaps
    std::vector<int32_t> gapState;      // gapState[k]: the gap before spoken line k; back(): final gap
    std::vector<int32_t> speechFrames;  // per spoken line
};

// The states of the spoken lines, in order; the lines' readings are let go on the way.
StateTrack buildTrack(std::vector<SyntheticLine>& spoken);

// The resolutions searched, coarsest first: the first as coarse as the search's budget
// asks, each next a quarter of it, down to every frame.
std::vector<int> searchFactors(const Recording& recording, const StateTrack& track);

// One full search: per frame, the full-resolution state on the path and its local cost.
struct Pass {
    std::vector<int32_t> state;
    std::vector<float> cost;
};
enum class PassEnd { Done, NoPath, Cancelled };

// Searches at every resolution of `factors` in turn. `exclusions` are at full resolution;
// `afterLevel` is called after each level and may return false to cancel.
PassEnd searchCoarseToFine(const Recording& recording, const StateTrack& track, const std::vector<int>& factors,
                           const std::vector<Exclusion>& exclusions, const SearchCosts& costs,
                           const std::function<bool()>& afterLevel, Pass& pass);

} // namespace quillon::align
