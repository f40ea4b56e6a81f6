/*
 * Raises a quiet WAV file's samples in place. levelWaveFile opens the file for update, checks its
 * layout, measures the peak and gets a gain from it, then reads, scales and rewrites the data
 * chunk one block at a time through amplifyBlock and amplifiedSample. The header is not touched,
 * since the sample count stays the same.
 */
#include "media/volume_step.h"

#include "media/measure_gain.h"
#include "media/wave_file.h"
#include "platform/fd_io.h"
#include "platform/file_check.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace quillon::media {
namespace {

constexpr size_t kBlockBytes = 1 << 20;

LevelOutcome failure(std::string why)
{
    LevelOutcome outcome;
    outcome.error = std::move(why);
    return outcome;
}

// Samples are little-endian byte pairs: 18 FC is -1000, and a gain of 2 makes it -2000, stored as
// 30 F8.
void amplifyBlock(unsigned char* bytes, size_t size, float gain)
{
    for (size_t i = 0; i + 1 < size; i += 2) {
        const int16_t sample = static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8));
        const uint16_t scaled = static_cast<uint16_t>(amplifiedSample(sample, gain));
        bytes[i] = static_cast<unsigned char>(scaled & 0xFF);
        bytes[i + 1] = static_cast<unsigned char>(scaled >> 8);
    }
}

} // namespace

int16_t amplifiedSample(int16_t sample, float gain)
{
    // Clamped while still a long: -20000 at gain 2 is -40000, which becomes -32768 instead of
    // wrapping to a positive sample.
    const long scaled = std::lrint(static_cast<float>(sample) * gain);
    return static_cast<int16_t>(std::clamp<long>(scaled, INT16_MIN, INT16_MAX));
}

LevelOutcome levelWaveFile(const std::string& nativePath)
{
    platform::OpenedFile file = platform::openUpdatableFile(nativePath);
    if (!file.check.readable)
        return failure(file.check.why);
    const int fd = file.fd.get();
    std::optional<WaveFileLayout> wave = inspectWaveFile(fd, static_cast<uint64_t>(file.check.size));
    std::optional<int> peak;
    if (wave)
        peak = filePeakLevel(fd, wave->layout);
    if (!peak)
        return failure("not a readable WAV file");
    LevelOutcome outcome;
    outcome.ok = true;
    // No gain means the file needs no change: ok with amplified false.
    std::optional<float> gain = gainForPeak(*peak);
    if (!gain)
        return outcome;

    std::vector<unsigned char> block(kBlockBytes);
    int64_t offset = wave->layout.dataOffset;
    // An odd last byte is left alone: 101 bytes give 100. With an even block size, no sample is
    // split between blocks.
    size_t left = static_cast<size_t>(wave->layout.dataSize) & ~size_t(1);
    while (left > 0) {
        const size_t count = std::min(left, block.size());
        if (!platform::readFullyAt(fd, block.data(), count, offset))
            return failure("cannot read the samples back");
        amplifyBlock(block.data(), count, *gain);
        if (!platform::writeFullyAt(fd, block.data(), count, offset))
            return failure(std::string("cannot write the samples: ") + std::strerror(errno));
        offset += static_cast<int64_t>(count);
        left -= count;
    }
    outcome.amplified = true;
    return outcome;
}

} // namespace quillon::media
