#include "media/measure_gain.h"

#include <cstdlib>

namespace quillon::media {

int peakLevel(const WaveFile& wave)
{
    const unsigned char* p = wave.samples();
    if (!p)
        return 0;
    size_t count = static_cast<size_t>(wave.dataSize()) / 2;
    int maximum = 0;
    int minimum = 0;
    for (size_t i = 0; i < count; ++i, p += 2) {
        int sample = static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
        // Plain max/min: the same result as "if greater, else if less" from 0, and the
        // compiler can vectorise it.
        maximum = sample > maximum ? sample : maximum;
        minimum = sample < minimum ? sample : minimum;
    }
    return maximum > -minimum ? maximum : -minimum;
}

std::optional<float> gainForPeak(int peak)
{
    if (peak >= kGainThreshold || peak <= 0)
        return std::nullopt;
    return static_cast<float>(kFullScale / peak);
}

std::optional<float> MeasureGain(const std::string& wavPath)
{
    WaveFile wave;
    if (!wave.load(wavPath))
        return std::nullopt;
    return gainForPeak(peakLevel(wave));
}

} // namespace quillon::media
