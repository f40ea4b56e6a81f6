#pragma once
// The one walk over a WAV file's RIFF chunks, for every reader of WAV files: the whole
// image WaveFile checks, the service's received recordings and the aligner's streamed
// input. It finds the format and the data chunk and reports what it met; each reader
// then applies its own rules to that.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quillon::media {

// Reads `count` bytes at `offset` of the file; false when they are not all there.
using WaveByteReader = std::function<bool(uint64_t offset, void* out, size_t count)>;

struct WaveWalkRules {
    bool padOddChunks = true;    // RIFF pads an odd chunk to an even size
    bool allowBigEndian = false; // "RIFX" files with big-endian fields
};

struct WaveChunks {
    bool isWave = false;    // "RIFF" (or "RIFX") ... "WAVE"
    bool bigEndian = false;
    uint32_t riffSize = 0;

    bool hasFormat = false;
    bool formatFirst = false; // the format chunk comes right after "WAVE"
    uint64_t formatSize = 0;
    uint16_t rawFormatTag = 0; // as stored: 0xFFFE for the extensible form
    uint16_t formatTag = 0;    // the extensible form's sub-format tag, else rawFormatTag
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;

    bool hasData = false;
    uint64_t dataOffset = 0;
    uint32_t declaredDataSize = 0; // as stored; may reach past the end of the file
    bool badFact = false;          // a "fact" chunk before the data whose size is not 4

    std::string error; // when !hasData: "not a RIFF/WAVE file", "no format chunk", ...

    // 16 kHz mono 16-bit integer PCM, plain or extensible: what the aligner takes.
    bool isSixteenKilohertzMonoPcm() const
    {
        return formatTag == 1 && channels == 1 && sampleRate == 16000 && bitsPerSample == 16;
    }
};

// A field of a RIFF header: 32 or 16 bits at `p`, little-endian (big-endian in "RIFX").
uint32_t riffField32(const unsigned char* p, bool bigEndian);
uint16_t riffField16(const unsigned char* p, bool bigEndian);

// Walks the chunks of a file of `fileSize` bytes up to its data chunk.
WaveChunks walkWaveChunks(uint64_t fileSize, const WaveByteReader& read, const WaveWalkRules& rules = {});

// The same over a whole image in memory.
WaveChunks walkWaveChunks(const unsigned char* bytes, size_t length, const WaveWalkRules& rules = {});

} // namespace quillon::media
