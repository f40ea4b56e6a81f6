#include "media/measure_gain.h"

#include "platform/fd_io.h"
#include "platform/file_check.h"
#include "platform/native_path.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quillon::media {
namespace {

// Bytes read at a time: large enough that reads cost little, small against an hour's 115 MB.
constexpr size_t kBlockBytes = 1 << 20;

} // namespace

int peakLevel(const unsigned char* samples, size_t size)
{
    if (!samples)
        return 0;
    const size_t count = size / 2;
    int maximum = 0;
    int minimum = 0;
    const unsigned char* p = samples;
    for (size_t i = 0; i < count; ++i, p += 2) {
        int sample = static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
        // Plain max/min: the same result as "if greater, else if less" from 0, and the
        // compiler can vectorise it.
        maximum = sample > maximum ? sample : maximum;
        minimum = sample < minimum ? sample : minimum;
    }
    return maximum > -minimum ? maximum : -minimum;
}

int peakLevel(const WaveFile& wave)
{
    return peakLevel(wave.samples(), static_cast<size_t>(wave.dataSize()));
}

std::optional<int> filePeakLevel(const std::string& nativePath)
{
    platform::OpenedFile file = platform::openReadableFile(nativePath);
    std::optional<WaveFileLayout> wave;
    if (file.check.readable)
        wave = inspectWaveFile(file.fd.get(), static_cast<uint64_t>(file.check.size));
    if (!wave)
        return std::nullopt;
    return filePeakLevel(file.fd.get(), wave->layout);
}

std::optional<int> filePeakLevel(int fd, const WaveLayout& layout)
{
    // An odd data size leaves a last byte that is no sample; blocks stay even so none
    // straddles two of them.
    std::vector<unsigned char> block(kBlockBytes);
    int peak = 0;
    int64_t offset = layout.dataOffset;
    size_t left = static_cast<size_t>(layout.dataSize) & ~size_t(1);
    while (left > 0) {
        const size_t count = std::min(left, block.size());
        if (!platform::readFullyAt(fd, block.data(), count, offset))
            return std::nullopt;
        peak = std::max(peak, peakLevel(block.data(), count));
        offset += static_cast<int64_t>(count);
        left -= count;
    }
    return peak;
}

std::optional<float> gainForPeak(int peak)
{
    if (peak >= kGainThreshold || peak <= 0)
        return std::nullopt;
    return static_cast<float>(kFullScale / peak);
}

std::optional<float> MeasureGain(const std::string& wavPath)
{
    std::optional<int> peak = filePeakLevel(platform::toNativePath(wavPath));
    return peak ? gainForPeak(*peak) : std::nullopt;
}

} // namespace quillon::media
