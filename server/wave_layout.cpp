#include "server/wave_layout.h"

#include <algorithm>
#include <cstring>

namespace quillon::server {

namespace {

std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

WaveLayoutResult failure(std::string why)
{
    return {std::nullopt, std::move(why)};
}

} // namespace

std::int64_t WaveLayout::durationMs() const
{
    const std::uint64_t bytesPerSecond = std::uint64_t(sampleRate) * channels * (bitsPerSample / 8);
    if (bytesPerSecond == 0)
        return 0;
    return std::int64_t(dataBytes * 1000 / bytesPerSecond);
}

WaveLayoutResult readWaveLayout(std::span<const std::uint8_t> file)
{
    const std::uint64_t size = file.size();
    if (size < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return failure("not a RIFF/WAVE file");

    WaveLayout layout;
    bool haveFormat = false;
    std::uint64_t offset = 12;
    while (offset + 8 <= size) {
        const std::uint8_t* chunk = file.data() + offset;
        const std::uint64_t chunkSize = le32(chunk + 4);
        const std::uint64_t body = offset + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (chunkSize < 16 || body + 16 > size)
                return failure("truncated format chunk");
            const std::uint8_t* f = file.data() + body;
            layout.formatTag = le16(f);
            layout.channels = le16(f + 2);
            layout.sampleRate = int(le32(f + 4));
            layout.bitsPerSample = le16(f + 14);
            if (layout.formatTag == 0xFFFE) {
                // WAVE_FORMAT_EXTENSIBLE: the sub-format GUID begins with the real tag.
                if (chunkSize < 40 || body + 40 > size)
                    return failure("truncated extensible format chunk");
                layout.formatTag = le16(f + 24);
            }
            if (layout.sampleRate < 0)
                return failure("sample rate out of range");
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return failure("data chunk before format chunk");
            const int frameBytes = layout.channels * (layout.bitsPerSample / 8);
            layout.dataOffset = body;
            layout.dataBytes = std::min<std::uint64_t>(chunkSize, size - std::min(body, size));
            if (frameBytes > 0)
                layout.dataBytes -= layout.dataBytes % frameBytes;
            return {layout, {}};
        }
        // Chunks are padded to an even size.
        offset = body + chunkSize + (chunkSize & 1);
    }
    return failure(haveFormat ? "no data chunk" : "no format chunk");
}

} // namespace quillon::server
