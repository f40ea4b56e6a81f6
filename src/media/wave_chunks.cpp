/*
 * Walks RIFF chunks from the start of a WAV file and stops at the data chunk, noting the format on
 * the way. Bytes come through a reader callback, so one walk serves both files and memory images;
 * the in-memory overload only wraps its buffer in such a callback. Success shows as hasData, and a
 * failed walk still returns the fields gathered so far beside its error.
 */
#include "media/wave_chunks.h"

#include <cstring>

namespace quillon::media {

uint32_t riffField32(const unsigned char* p, bool bigEndian)
{
    if (bigEndian)
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
}

uint16_t riffField16(const unsigned char* p, bool bigEndian)
{
    return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

namespace {

WaveChunks failed(WaveChunks chunks, const char* why)
{
    chunks.error = why;
    return chunks;
}

} // namespace

WaveChunks walkWaveChunks(uint64_t fileSize, const WaveByteReader& read, const WaveWalkRules& rules)
{
    WaveChunks chunks;
    unsigned char head[12];
    if (fileSize < 12 || !read(0, head, sizeof head) || std::memcmp(head + 8, "WAVE", 4) != 0)
        return failed(chunks, "not a RIFF/WAVE file");
    if (std::memcmp(head, "RIFX", 4) == 0 && rules.allowBigEndian)
        chunks.bigEndian = true;
    else if (std::memcmp(head, "RIFF", 4) != 0)
        return failed(chunks, "not a RIFF/WAVE file");
    chunks.isWave = true;
    const bool big = chunks.bigEndian;
    chunks.riffSize = riffField32(head + 4, big);

    // Offsets stay below 2^32 chunks of 2^32 bytes, so 64-bit arithmetic cannot overflow.
    uint64_t offset = 12;
    // A chunk needs its 8-byte header inside the file. A failed header read ends the walk like the
    // end of the file, with the message chosen by whether a format was seen.
    while (offset + 8 <= fileSize) {
        unsigned char chunk[8];
        if (!read(offset, chunk, sizeof chunk))
            break;
        const uint64_t size = riffField32(chunk + 4, big);
        const uint64_t body = offset + 8;
        // The first format chunk counts; a later one is one more chunk to pass.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && !chunks.hasFormat) {
            // The 16 bytes every format chunk has are read first; the extensible form adds 24 more
            // behind them, which puts the GUID at byte 24.
            unsigned char f[40] = {};
            if (size < 16 || body + 16 > fileSize || !read(body, f, 16))
                return failed(chunks, "truncated format chunk");
            chunks.hasFormat = true;
            chunks.formatFirst = offset == 12;
            chunks.formatSize = size;
            chunks.rawFormatTag = chunks.formatTag = riffField16(f, big);
            chunks.channels = riffField16(f + 2, big);
            chunks.sampleRate = riffField32(f + 4, big);
            chunks.byteRate = riffField32(f + 8, big);
            chunks.blockAlign = riffField16(f + 12, big);
            chunks.bitsPerSample = riffField16(f + 14, big);
            if (chunks.rawFormatTag == 0xFFFE) {
                // WAVE_FORMAT_EXTENSIBLE: the sub-format GUID begins with the real tag.
                if (size < 40 || body + 40 > fileSize || !read(body + 16, f + 16, 24))
                    return failed(chunks, "truncated extensible format chunk");
                chunks.formatTag = riffField16(f + 24, big);
            }
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The walk ends at the data chunk, so a format chunk after it would go unseen.
            if (!chunks.hasFormat)
                return failed(chunks, "data chunk before format chunk");
            chunks.hasData = true;
            chunks.dataOffset = body;
            chunks.declaredDataSize = static_cast<uint32_t>(size);
            return chunks;
        } else if (std::memcmp(chunk, "fact", 4) == 0 && size != 4) {
            chunks.badFact = true;
        }
        // A chunk at 12 with size 5 has its body at 20; the next header is at 26 with padding, 25
        // without.
        offset = body + size + (rules.padOddChunks ? (size & 1) : 0);
    }
    return failed(chunks, chunks.hasFormat ? "no data chunk" : "no format chunk");
}

WaveChunks walkWaveChunks(const unsigned char* bytes, size_t length, const WaveWalkRules& rules)
{
    return walkWaveChunks(
        length,
        [bytes, length](uint64_t offset, void* out, size_t count) {
            // Checking offset first keeps length - offset from wrapping, and comparing count with
            // the difference avoids an overflowing sum.
            if (!bytes || offset > length || count > length - offset)
                return false;
            std::memcpy(out, bytes + offset, count);
            return true;
        },
        rules);
}

} // namespace quillon::media
