#pragma once
// The recording quillon-align aligns: a 16 kHz mono 16-bit WAV is read in place, piece by
// piece, so hours of audio never sit in memory at once; anything else goes through the
// media preparation first.

#include "platform/unique_fd.h"

#include <cstdint>
#include <span>
#include <string>

namespace quillon::align {

class WaveInput {
public:
    WaveInput() = default;
    WaveInput(const WaveInput&) = delete;
    WaveInput& operator=(const WaveInput&) = delete;

    // Opens `path`, preparing a 16 kHz mono WAV from it when needed. False with error().
    bool open(const std::string& path);

    int64_t sampleCount() const { return m_samples; }
    // Fills `out` from sample `offset`; returns how many samples were read.
    size_t read(int64_t offset, std::span<int16_t> out) const;
    const std::string& error() const { return m_error; }

private:
    // 1: usable as it is, 0: a valid WAV of another format, -1: not a WAV we can read.
    int openWave(const std::string& path);

    platform::UniqueFd m_fd;
    int64_t m_dataOffset = 0;
    int64_t m_samples = 0;
    std::string m_error;
};

} // namespace quillon::align
