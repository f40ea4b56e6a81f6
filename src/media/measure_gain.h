#pragma once
// The loudness check before the volume step: quiet material (peak below 20000) is
// scaled so that its loudest sample reaches full scale.

#include "media/wave_file.h"

#include <cstddef>
#include <optional>
#include <string>

namespace quillon::media {

constexpr int kGainThreshold = 20000;
constexpr double kFullScale = 32767.0;

// The largest absolute sample value of `size` bytes read as signed 16-bit little-endian
// samples (an odd last byte is no sample). 0 for none.
int peakLevel(const unsigned char* samples, size_t size);
// The same over a WaveFile's data, whatever its header says. 0 for an empty WaveFile.
int peakLevel(const WaveFile& wave);

// The peak of a WAV file WaveFile would load, read in blocks rather than whole: memory
// stays small for a recording of hours. nullopt when the file would not load.
std::optional<int> filePeakLevel(const std::string& nativePath);
// The same for the data at `layout` of a file open for reading at `fd`.
std::optional<int> filePeakLevel(int fd, const WaveLayout& layout);

// The gain for the volume step, or nullopt when none is wanted: peak at or above the
// threshold, or silence (peak 0), for which no finite gain exists.
std::optional<float> gainForPeak(int peak);

// The gain of the file at `wavPath` (code-page text); nullopt when the file cannot be
// loaded or needs no volume step.
std::optional<float> MeasureGain(const std::string& wavPath);

} // namespace quillon::media
