#include "media/wave_file.h"

#include "platform/native_path.h"

#include <cstring>
#include <limits>

namespace quillon::media {
namespace {

constexpr size_t kMinimumLength = 44;
constexpr size_t kMaximumLength = static_cast<size_t>(std::numeric_limits<int32_t>::max());

uint32_t read32(const unsigned char* p, bool bigEndian)
{
    if (bigEndian)
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
}

uint16_t read16(const unsigned char* p, bool bigEndian)
{
    return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

bool isBigEndianImage(const unsigned char* bytes)
{
    return std::memcmp(bytes, "RIFX", 4) == 0;
}

} // namespace

std::optional<WaveLayout> locateWaveData(const unsigned char* bytes, size_t length)
{
    if (!bytes || length < kMinimumLength || length > kMaximumLength)
        return std::nullopt;
    bool bigEndian;
    if (std::memcmp(bytes, "RIFF", 4) == 0)
        bigEndian = false;
    else if (std::memcmp(bytes, "RIFX", 4) == 0)
        bigEndian = true;
    else
        return std::nullopt;
    if (std::memcmp(bytes + 8, "WAVEfmt ", 8) != 0)
        return std::nullopt;

    uint64_t fmtSize = read32(bytes + 16, bigEndian);
    uint16_t formatTag = read16(bytes + 20, bigEndian);
    uint64_t channels = read16(bytes + 22, bigEndian);
    uint64_t sampleRate = read32(bytes + 24, bigEndian);
    uint64_t byteRate = read32(bytes + 28, bigEndian);
    uint64_t blockAlign = read16(bytes + 32, bigEndian);
    uint64_t bits = read16(bytes + 34, bigEndian);
    if (formatTag != 1 || fmtSize < 16 || channels < 1)
        return std::nullopt;
    if (bits != 8 && bits != 16 && bits != 32)
        return std::nullopt;
    if (byteRate != channels * (bits * sampleRate / 8) || blockAlign != channels * bits / 8)
        return std::nullopt;

    // Chunk offsets stay below 2^31 + 2^32 + 8, so 64-bit arithmetic cannot overflow.
    uint64_t pos = 20 + fmtSize;
    while (pos + 8 <= length) {
        const unsigned char* chunk = bytes + pos;
        uint64_t size = read32(chunk + 4, bigEndian);
        if (std::memcmp(chunk, "data", 4) == 0) {
            uint64_t offset = pos + 8;
            if (offset + size > length)
                return std::nullopt;
            return WaveLayout{static_cast<int32_t>(offset), static_cast<int32_t>(size)};
        }
        if (std::memcmp(chunk, "fact", 4) == 0 && size != 4)
            return std::nullopt;
        pos += 8 + size;
    }
    return std::nullopt;
}

WaveHeader readWaveHeader(const unsigned char* bytes)
{
    bool bigEndian = isBigEndianImage(bytes);
    WaveHeader h;
    std::memcpy(h.chunkId, bytes, 4);
    h.riffSize = read32(bytes + 4, bigEndian);
    std::memcpy(h.formType, bytes + 8, 4);
    std::memcpy(h.fmtId, bytes + 12, 4);
    h.fmtSize = read32(bytes + 16, bigEndian);
    h.formatTag = read16(bytes + 20, bigEndian);
    h.channels = read16(bytes + 22, bigEndian);
    h.sampleRate = read32(bytes + 24, bigEndian);
    h.byteRate = read32(bytes + 28, bigEndian);
    h.blockAlign = read16(bytes + 32, bigEndian);
    h.bitsPerSample = read16(bytes + 34, bigEndian);
    return h;
}

void WaveFile::clear()
{
    m_buffer.release();
    m_header = WaveHeader{};
    m_fileLength = 0;
    m_dataOffset = 0;
    m_dataSize = 0;
}

bool WaveFile::load(const std::string& path)
{
    return loadNativePath(platform::toNativePath(path));
}

bool WaveFile::loadNativePath(const std::string& nativePath)
{
    clear();
    platform::FileImage image;
    if (image.load(nativePath, kMaximumLength) != platform::FileImage::Status::Ok)
        return false;
    std::optional<WaveLayout> layout = locateWaveData(image.data(), image.size());
    if (!layout)
        return false;
    m_header = readWaveHeader(image.data());
    m_fileLength = static_cast<int32_t>(image.size());
    m_dataOffset = layout->dataOffset;
    m_dataSize = layout->dataSize;
    m_buffer = std::move(image);
    return true;
}

} // namespace quillon::media
