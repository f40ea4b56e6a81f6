#pragma once
// The volume step after extraction: a WAV whose peak is below the gain threshold has
// its samples scaled in place, block by block, so its loudest sample reaches full scale.
// Reading a block, scaling it and writing it back costs a fraction of the transcoder's
// pass over the media, and memory stays small for a recording of hours.

#include <cstdint>
#include <string>

namespace quillon::media {

// One sample through the volume step: scaled, rounded to nearest, clipped to 16 bits.
int16_t amplifiedSample(int16_t sample, float gain);

struct LevelOutcome {
    bool ok = false;
    bool amplified = false; // the samples were scaled
    std::string error;      // when !ok: why, in one line
};

// Measures the WAV at `nativePath` (a file WaveFile would load, 16-bit samples) and,
// when quiet, scales its samples where they lie. A file that is not such a WAV, or
// that cannot be read or written whole, fails; it may then be partly scaled.
LevelOutcome levelWaveFile(const std::string& nativePath);

} // namespace quillon::media
