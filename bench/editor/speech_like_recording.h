#pragma once
// The recording the editor's benchmarks draw: speech-like bursts of a few hundred
// milliseconds with pauses, as 16-bit little-endian mono samples at 16 kHz. One 2.7-second
// pattern is repeated, so that making three hours of it takes no time.

#include <cstddef>
#include <vector>

namespace quillon::bench {

std::vector<unsigned char> speechLikeRecording(size_t samples);

} // namespace quillon::bench
