/*
 * Turns the chunks found in a WAV file into a layout whose data size is bounded by the real file,
 * from which the duration follows. Without a data chunk it returns an error and no layout.
 */
#include "server/wave_layout.h"

#include "media/wave_chunks.h"

#include <algorithm>
#include <cstring>

namespace quillon::server {

namespace {

WaveLayoutResult failure(std::string why)
{
    return {std::nullopt, std::move(why)};
}

} // namespace

std::int64_t WaveLayout::durationMs() const
{
    // 48000 bytes at 32000 per second give 1500 ms; a zero rate gives 0.
    const std::uint64_t bytesPerSecond = std::uint64_t(sampleRate) * channels * (bitsPerSample / 8);
    if (bytesPerSecond == 0)
        return 0;
    return std::int64_t(dataBytes * 1000 / bytesPerSecond);
}

WaveLayoutResult readWaveLayout(std::span<const std::uint8_t> file)
{
    const std::uint64_t size = file.size();
    media::WaveChunks chunks = media::walkWaveChunks(file.data(), file.size());
    if (!chunks.hasData)
        return failure(chunks.error);
    WaveLayout layout;
    layout.formatTag = chunks.formatTag;
    layout.channels = chunks.channels;
    layout.sampleRate = int(chunks.sampleRate);
    layout.bitsPerSample = chunks.bitsPerSample;
    if (layout.sampleRate < 0)
        return failure("sample rate out of range");
    const int frameBytes = layout.channels * (layout.bitsPerSample / 8);
    layout.dataOffset = chunks.dataOffset;
    // The inner min keeps the subtraction from wrapping when the offset lies past the end.
    layout.dataBytes = std::min<std::uint64_t>(chunks.declaredDataSize, size - std::min(chunks.dataOffset, size));
    if (frameBytes > 0)
        layout.dataBytes -= layout.dataBytes % frameBytes;
    return {layout, {}};
}

} // namespace quillon::server
