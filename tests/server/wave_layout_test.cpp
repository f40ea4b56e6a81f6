// Finding the samples of a received WAV file, and refusing files that are not one.

#include "server/wave_layout.h"
#include "support/wave_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon::server {
namespace {

using quillon::test::chunkHead;
using quillon::test::extensibleFormatChunk;
using quillon::test::pcmFormatChunk;
using quillon::test::riffWave;
using quillon::test::waveChunk;

// Passes a pointer with an explicit length, so zero bytes inside the file image count as data and
// do not end it.
WaveLayoutResult read(const std::string& file)
{
    return readWaveLayout({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
}

// The size in the data head is only an upper bound: the result is cut to what the file holds, in
// whole samples. 0xFFFFFFFF yields the 32000 bytes present, and 1001 bytes of 16-bit mono yield
// 1000.
TEST(WaveLayout, FindsTheSamples)
{
    struct Case {
        const char* name;
        std::string file;
        std::uint64_t offset;
        std::uint64_t bytes;
    };
    const std::string pcm = pcmFormatChunk(1, 1, 16000, 16);
    const std::string samples(32000, '\x10');
    // Offsets count the bytes before the first sample: 12 of RIFF header, 24 of format chunk and 8
    // of data head make 44. The odd chunk adds 8 + 5 + 1 = 14; the extensible format chunk takes
    // 48 bytes instead of 24.
    const Case cases[] = {
        {"plain", riffWave(pcm + chunkHead("data", 32000) + samples), 44, 32000},
        // ffmpeg writes a LIST chunk; an odd-sized chunk is followed by a pad byte.
        {"odd chunk before data", riffWave(pcm + waveChunk("LIST", "abcde") + chunkHead("data", 32000) + samples),
         58, 32000},
        {"streamed size", riffWave(pcm + chunkHead("data", 0xFFFFFFFF) + samples), 44, 32000},
        {"cut short", riffWave(pcm + chunkHead("data", 32000) + samples.substr(0, 1001)), 44, 1000},
        {"extensible PCM", riffWave(extensibleFormatChunk(1) + chunkHead("data", 32000) + samples), 68, 32000},
    };
    for (const Case& c : cases) {
        const auto result = read(c.file);
        ASSERT_TRUE(result.layout) << c.name << ": " << result.error;
        EXPECT_EQ(result.layout->dataOffset, c.offset) << c.name;
        EXPECT_EQ(result.layout->dataBytes, c.bytes) << c.name;
        EXPECT_TRUE(result.layout->isAlignerInput()) << c.name;
    }
    // 32000 bytes at 16000 two-byte samples a second last 1000 ms. A missing layout would already
    // have ended the test in the loop.
    EXPECT_EQ(read(cases[0].file).layout->durationMs(), 1000);
}

TEST(WaveLayout, OtherFormatsAreReadButAreNoAlignerInput)
{
    const std::string data = chunkHead("data", 4) + "abcd";
    // These differ from the accepted format in channels, rate, sample width or format tag; tag 3
    // is IEEE float.
    for (const std::string& format : {pcmFormatChunk(1, 2, 16000, 16), pcmFormatChunk(1, 1, 44100, 16), pcmFormatChunk(1, 1, 16000, 8),
                                      pcmFormatChunk(3, 1, 16000, 32), extensibleFormatChunk(3)}) {
        const auto result = read(riffWave(format + data));
        ASSERT_TRUE(result.layout) << result.error;
        EXPECT_FALSE(result.layout->isAlignerInput());
    }
}

TEST(WaveLayout, RefusesWhatIsNotAWaveFile)
{
    const std::string pcm = pcmFormatChunk(1, 1, 16000, 16);
    // The LIST size is near the 32-bit limit: added to offset 20 it would wrap to 4, back inside
    // the file.
    const std::string cases[] = {
        "",
        "RIFF",
        "RIFX" + quillon::test::littleEndian(100, 4) + "WAVE" + pcm,
        riffWave(""),
        riffWave(pcm),
        riffWave(chunkHead("data", 4) + "abcd" + pcm),
        riffWave(chunkHead("fmt ", 16) + "short"),
        riffWave(chunkHead("LIST", 0xFFFFFFF0) + "x"),
        riffWave(extensibleFormatChunk(1).substr(0, 30)),
    };
    for (const std::string& file : cases) {
        const auto result = read(file);
        EXPECT_FALSE(result.layout) << file.size() << " bytes";
        EXPECT_FALSE(result.error.empty());
    }
}

} // namespace
} // namespace quillon::server
