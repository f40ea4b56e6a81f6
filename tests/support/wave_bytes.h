#pragma once
// WAV files for tests: the canonical 44-byte head of 16-bit PCM, and whole files.

#include <cstdint>
#include <string>
#include <vector>

namespace quillon::test {

// "RIFF" ... "data" for `dataBytes` bytes of 16-bit PCM samples.
std::string pcmWaveHead(uint32_t dataBytes, uint32_t sampleRate = 16000, uint16_t channels = 1);

// A whole canonical WAV of these (interleaved) samples.
std::string pcmWaveBytes(const std::vector<int16_t>& samples, uint32_t sampleRate = 16000, uint16_t channels = 1);

} // namespace quillon::test
