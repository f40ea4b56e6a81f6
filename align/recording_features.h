#pragma once
// The recording read once, block by block on several threads, into what the search and the
// edge rules look at: features and how likely each 10 ms frame is speech.

#include "align/aligner.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace quillon::align {

// Features and speech likelihood of the whole recording at 10 ms frames.
struct Recording {
    int frames = 0;
    std::vector<float> features;  // frames x kFeatureDims
    std::vector<float> speech;
    std::vector<float> speechFilled;
    std::vector<float> loudness;  // likelihood from loudness alone
};

// Units of parallel feature work in a recording of `sampleCount` samples.
int featureBlocks(int64_t sampleCount);

enum class Extraction { Done, ReadFailed, Stopped };

// Reads the whole recording through `read` on `threads` threads. `onBlock` is called on the
// calling thread only, with the count of finished blocks; false stops.
Extraction extractRecording(int64_t sampleCount, const SampleReader& read, int threads, Recording& recording,
                            const std::function<bool(int)>& onBlock);

} // namespace quillon::align
