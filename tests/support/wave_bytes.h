#pragma once
// WAV files for tests, built from their RIFF chunks: the canonical 44-byte head of
// 16-bit PCM and whole files for the usual case, and the chunks themselves for tests
// that lay out odd or broken files.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::test {

// `value` as `bytes` little-endian bytes.
std::string littleEndian(uint32_t value, int bytes);

// A chunk's id and declared size, without its body (for sizes that lie).
std::string chunkHead(std::string_view id, uint32_t size);
// A whole chunk: head, body and the pad byte an odd body is followed by.
std::string waveChunk(std::string_view id, std::string_view body);
// "fmt " for a plain format tag with consistent rates.
std::string pcmFormatChunk(uint16_t tag = 1, uint16_t channels = 1, uint32_t sampleRate = 16000,
                           uint16_t bitsPerSample = 16);
// "fmt " in the extensible form (tag 0xFFFE) naming `subFormatTag`, 16 kHz mono 16-bit.
std::string extensibleFormatChunk(uint16_t subFormatTag);
// "RIFF" <size> "WAVE" followed by the chunks.
std::string riffWave(std::string_view chunks);

// The samples as 16-bit little-endian bytes.
std::string pcmSampleBytes(const std::vector<int16_t>& samples);

// "RIFF" ... "data" for `dataBytes` bytes of 16-bit PCM samples.
std::string pcmWaveHead(uint32_t dataBytes, uint32_t sampleRate = 16000, uint16_t channels = 1);

// A whole canonical WAV of these (interleaved) samples.
std::string pcmWaveBytes(const std::vector<int16_t>& samples, uint32_t sampleRate = 16000, uint16_t channels = 1);

} // namespace quillon::test
