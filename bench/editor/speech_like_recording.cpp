/*
 * Synthesises 16-bit test audio by computing one period of a noisy 220 Hz tone, loud and then
 * nearly silent, and copying its bytes until the requested length is filled, so that only 43,200
 * samples ever cost any arithmetic.
 */
#include "speech_like_recording.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quillon::bench {

std::vector<unsigned char> speechLikeRecording(size_t samples)
{
    const size_t period = 2700 * 16;
    std::vector<unsigned char> pattern(period * 2);
    uint32_t noise = 12345;
    for (size_t i = 0; i < period; ++i) {
        noise = noise * 1664525u + 1013904223u;
        double t = static_cast<double>(i) / 16000.0;
        double envelope = t < 1.9 ? 0.6 : 0.02;
        // The noise term spans -2048 to 2047, so the loud part peaks near 0.6 * 14048 = 8429 and
        // fits int16_t.
        auto v = static_cast<int16_t>(envelope * (12000 * std::sin(t * 2 * M_PI * 220) + static_cast<int>(noise >> 20) - 2048));
        pattern[2 * i] = static_cast<unsigned char>(v & 0xFF);
        pattern[2 * i + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
    }
    std::vector<unsigned char> bytes(samples * 2);
    // The last copy is cut to the bytes left, and zero samples copy nothing.
    for (size_t offset = 0; offset < bytes.size(); offset += pattern.size())
        std::copy_n(pattern.begin(), std::min(pattern.size(), bytes.size() - offset),
                    bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

} // namespace quillon::bench
