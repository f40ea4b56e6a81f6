#pragma once
// The loudness check before the volume step: quiet material (peak below 20000) is
// scaled so that its loudest sample reaches full scale.

#include "media/wave_file.h"

#include <optional>
#include <string>

namespace quillon::media {

constexpr int kGainThreshold = 20000;
constexpr double kFullScale = 32767.0;

// The largest absolute sample value, reading the data as signed 16-bit little-endian
// samples whatever the header says. 0 for an empty WaveFile.
int peakLevel(const WaveFile& wave);

// The gain for the volume step, or nullopt when none is wanted: peak at or above the
// threshold, or silence (peak 0), for which no finite gain exists.
std::optional<float> gainForPeak(int peak);

// Loads `wavPath` (code-page text) and returns its gain; nullopt when the file cannot
// be loaded or needs no volume step.
std::optional<float> MeasureGain(const std::string& wavPath);

} // namespace quillon::media
