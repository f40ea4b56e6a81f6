#include "support/wave_bytes.h"

namespace quillon::test {

std::string pcmWaveHead(uint32_t dataBytes, uint32_t sampleRate, uint16_t channels)
{
    std::string head;
    auto le = [&head](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            head += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    head += "RIFF";
    le(36 + dataBytes, 4);
    head += "WAVEfmt ";
    le(16, 4);
    le(1, 2);
    le(channels, 2);
    le(sampleRate, 4);
    le(sampleRate * channels * 2, 4);
    le(channels * 2u, 2);
    le(16, 2);
    head += "data";
    le(dataBytes, 4);
    return head;
}

std::string pcmWaveBytes(const std::vector<int16_t>& samples, uint32_t sampleRate, uint16_t channels)
{
    std::string wave = pcmWaveHead(static_cast<uint32_t>(samples.size() * 2), sampleRate, channels);
    wave.reserve(wave.size() + samples.size() * 2);
    for (int16_t s : samples) {
        wave += static_cast<char>(static_cast<uint16_t>(s) & 0xFF);
        wave += static_cast<char>(static_cast<uint16_t>(s) >> 8);
    }
    return wave;
}

} // namespace quillon::test
