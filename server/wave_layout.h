#pragma once
// Where the samples of a received WAV file are, read from its RIFF chunks. The client's
// own figures ("duration", "audio_size") are never trusted for billing; this is.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quillon::server {

struct WaveLayout {
    int formatTag = 0;          // 1 = PCM (0xFFFE extensible with a PCM sub-format is reported as 1)
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataBytes = 0;  // what the file really holds, whole samples only

    bool isAlignerInput() const  // 16 kHz mono 16-bit PCM
    {
        return formatTag == 1 && channels == 1 && sampleRate == 16000 && bitsPerSample == 16;
    }
    std::int64_t durationMs() const;
};

struct WaveLayoutResult {
    std::optional<WaveLayout> layout;
    std::string error;
};

// `file` is the whole file. A "data" size larger than the file (streamed writers leave
// 0xFFFFFFFF) is cut to what is there.
WaveLayoutResult readWaveLayout(std::span<const std::uint8_t> file);

} // namespace quillon::server
