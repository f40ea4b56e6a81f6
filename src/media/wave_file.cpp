/*
 * Decides whether a WAV image is acceptable and where its samples lie, working from bytes in
 * memory or from positioned reads on a descriptor. Both routes run walkWaveChunks under the same
 * rules and hand its findings to acceptedLayout, so they apply the same tests. readWaveHeader
 * decodes fixed offsets and relies on the image having been accepted first. WaveFile::load takes
 * the memory route and keeps the image only once it has passed.
 */
#include "media/wave_file.h"

#include "media/wave_chunks.h"
#include "platform/fd_io.h"
#include "platform/file_check.h"
#include "platform/native_path.h"

#include <cstring>
#include <limits>

namespace quillon::media {
namespace {

constexpr size_t kMinimumLength = 44;
// Offsets and sizes are stored as int32_t, so a longer file could not be described.
constexpr size_t kMaximumLength = static_cast<size_t>(std::numeric_limits<int32_t>::max());

bool isBigEndianImage(const unsigned char* bytes)
{
    return std::memcmp(bytes, "RIFX", 4) == 0;
}

// The canonical layout only: the format chunk first, odd chunks unpadded.
constexpr WaveWalkRules kCanonical {false, true};

// The rules a whole file of `length` bytes must meet beyond its chunk walk.
std::optional<WaveLayout> acceptedLayout(const WaveChunks& chunks, uint64_t length)
{
    if (!chunks.hasFormat || !chunks.formatFirst || !chunks.hasData || chunks.badFact)
        return std::nullopt;
    // Widened to 64 bits because a large sample rate times the sample width could wrap in 32 bits
    // and match a false byteRate.
    uint64_t channels = chunks.channels;
    uint64_t bits = chunks.bitsPerSample;
    uint64_t sampleRate = chunks.sampleRate;
    if (chunks.rawFormatTag != 1 || chunks.formatSize < 16 || channels < 1)
        return std::nullopt;
    if (bits != 8 && bits != 16 && bits != 32)
        return std::nullopt;
    // Two channels of 16 bits at 44100 must give byteRate 2 * (16 * 44100 / 8) = 176400 and
    // blockAlign 2 * 16 / 8 = 4.
    if (chunks.byteRate != channels * (bits * sampleRate / 8) || chunks.blockAlign != channels * bits / 8)
        return std::nullopt;
    // The samples must end inside the file. Both callers cap length at kMaximumLength, so passing
    // this test also means the casts below fit int32_t.
    if (chunks.dataOffset + chunks.declaredDataSize > length)
        return std::nullopt;
    return WaveLayout {static_cast<int32_t>(chunks.dataOffset), static_cast<int32_t>(chunks.declaredDataSize)};
}

} // namespace

std::optional<WaveLayout> locateWaveData(const unsigned char* bytes, size_t length)
{
    if (!bytes || length < kMinimumLength || length > kMaximumLength)
        return std::nullopt;
    return acceptedLayout(walkWaveChunks(bytes, length, kCanonical), length);
}

std::optional<WaveFileLayout> inspectWaveFile(const std::string& nativePath)
{
    platform::OpenedFile file = platform::openReadableFile(nativePath);
    if (!file.check.readable)
        return std::nullopt;
    return inspectWaveFile(file.fd.get(), static_cast<uint64_t>(file.check.size));
}

std::optional<WaveFileLayout> inspectWaveFile(int fd, uint64_t length)
{
    if (fd < 0 || length < kMinimumLength || length > kMaximumLength)
        return std::nullopt;
    auto read = [fd](uint64_t offset, void* out, size_t count) {
        return platform::readFullyAt(fd, out, count, static_cast<int64_t>(offset));
    };
    std::optional<WaveLayout> layout = acceptedLayout(walkWaveChunks(length, read, kCanonical), length);
    unsigned char head[36];
    // The header is fetched only for an accepted layout. Its 36 bytes lie within the minimum
    // length checked above, so a failure here is a read error or a file that has since shrunk.
    if (!layout || !read(0, head, sizeof head))
        return std::nullopt;
    return WaveFileLayout {readWaveHeader(head), *layout};
}

WaveHeader readWaveHeader(const unsigned char* bytes)
{
    // The first four bytes settle the byte order of the numeric fields; the text tags are copied
    // as stored.
    bool bigEndian = isBigEndianImage(bytes);
    WaveHeader h;
    std::memcpy(h.chunkId, bytes, 4);
    h.riffSize = riffField32(bytes + 4, bigEndian);
    std::memcpy(h.formType, bytes + 8, 4);
    std::memcpy(h.fmtId, bytes + 12, 4);
    h.fmtSize = riffField32(bytes + 16, bigEndian);
    h.formatTag = riffField16(bytes + 20, bigEndian);
    h.channels = riffField16(bytes + 22, bigEndian);
    h.sampleRate = riffField32(bytes + 24, bigEndian);
    h.byteRate = riffField32(bytes + 28, bigEndian);
    h.blockAlign = riffField16(bytes + 32, bigEndian);
    h.bitsPerSample = riffField16(bytes + 34, bigEndian);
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
    // Emptying the object first means that each failure return below leaves nothing of an earlier
    // file.
    clear();
    platform::FileImage image;
    if (image.load(nativePath, kMaximumLength) != platform::FileImage::Status::Ok)
        return false;
    std::optional<WaveLayout> layout = locateWaveData(image.data(), image.size());
    if (!layout)
        return false;
    // Header, length and layout are taken from `image` before the move below gives its contents to
    // m_buffer.
    m_header = readWaveHeader(image.data());
    m_fileLength = static_cast<int32_t>(image.size());
    m_dataOffset = layout->dataOffset;
    m_dataSize = layout->dataSize;
    m_buffer = std::move(image);
    return true;
}

} // namespace quillon::media
