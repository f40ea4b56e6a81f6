/*
 * Builds WAV files in memory by joining strings: littleEndian writes the numbers, chunkHead and
 * waveChunk frame the bodies, and riffWave puts the outer header in front. The pcm functions
 * combine these into a head or a whole file.
 */
#include "support/wave_bytes.h"

namespace quillon::test {

std::string littleEndian(uint32_t value, int bytes)
{
    std::string out;
    // The lowest byte goes first: 16000 is 0x3E80, so two bytes give 80 3E. `bytes` must not
    // exceed 4, as a shift by 32 is undefined.
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string chunkHead(std::string_view id, uint32_t size)
{
    return std::string(id) + littleEndian(size, 4);
}

std::string waveChunk(std::string_view id, std::string_view body)
{
    // The declared size leaves out the pad byte: a body of 3 bytes declares 3 but the chunk takes
    // 8 + 3 + 1 = 12.
    std::string chunk = chunkHead(id, static_cast<uint32_t>(body.size())) + std::string(body);
    if (body.size() % 2 != 0)
        chunk += '\0';
    return chunk;
}

std::string pcmFormatChunk(uint16_t tag, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample)
{
    // Bytes per frame: 2 channels of 16 bits give 4, and at 16000 Hz a byte rate of 64000.
    const uint32_t blockAlign = channels * bitsPerSample / 8u;
    return waveChunk("fmt ", littleEndian(tag, 2) + littleEndian(channels, 2) + littleEndian(sampleRate, 4)
                                 + littleEndian(sampleRate * blockAlign, 4) + littleEndian(blockAlign, 2)
                                 + littleEndian(bitsPerSample, 2));
}

std::string extensibleFormatChunk(uint16_t subFormatTag)
{
    // The plain fields, the extension's size (22), valid bits, the channel mask, and the
    // sub-format GUID, whose first two bytes are the tag.
    return waveChunk("fmt ", littleEndian(0xFFFE, 2) + littleEndian(1, 2) + littleEndian(16000, 4)
                                 + littleEndian(32000, 4) + littleEndian(2, 2) + littleEndian(16, 2)
                                 + littleEndian(22, 2) + littleEndian(16, 2) + littleEndian(4, 4)
                                 + littleEndian(subFormatTag, 2) + std::string(14, '\x01'));
}

std::string riffWave(std::string_view chunks)
{
    // The size counts "WAVE" and the chunks, but not the eight bytes before them.
    return "RIFF" + littleEndian(static_cast<uint32_t>(4 + chunks.size()), 4) + "WAVE" + std::string(chunks);
}

std::string pcmSampleBytes(const std::vector<int16_t>& samples)
{
    std::string bytes;
    bytes.reserve(samples.size() * 2);
    for (int16_t s : samples) {
        // Going through uint16_t keeps the bit pattern of negative samples: -2 is 0xFFFE and gives
        // FE FF.
        bytes += static_cast<char>(static_cast<uint16_t>(s) & 0xFF);
        bytes += static_cast<char>(static_cast<uint16_t>(s) >> 8);
    }
    return bytes;
}

std::string pcmWaveHead(uint32_t dataBytes, uint32_t sampleRate, uint16_t channels)
{
    // The RIFF size counts the data that follows this head too.
    std::string head = riffWave(pcmFormatChunk(1, channels, sampleRate, 16) + chunkHead("data", dataBytes));
    // riffWave saw no samples, so its size is replaced: 4 for "WAVE", 24 for "fmt " and 8 for the
    // data head make 36, and 100 data bytes give 136.
    return head.substr(0, 4) + littleEndian(36 + dataBytes, 4) + head.substr(8);
}

std::string pcmWaveBytes(const std::vector<int16_t>& samples, uint32_t sampleRate, uint16_t channels)
{
    return pcmWaveHead(static_cast<uint32_t>(samples.size() * 2), sampleRate, channels) + pcmSampleBytes(samples);
}

} // namespace quillon::test
