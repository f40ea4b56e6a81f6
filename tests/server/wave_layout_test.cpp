// Finding the samples of a received WAV file, and refusing files that are not one.

#include "server/wave_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon::server {
namespace {

std::string le(std::uint32_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xff);
    return out;
}

std::string fmtChunk(int tag, int channels, int rate, int bits)
{
    const int align = channels * bits / 8;
    return "fmt " + le(16, 4) + le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * align, 4) + le(align, 2)
        + le(bits, 2);
}

std::string extensibleChunk(int subTag)
{
    return "fmt " + le(40, 4) + le(0xFFFE, 2) + le(1, 2) + le(16000, 4) + le(32000, 4) + le(2, 2) + le(16, 2)
        + le(22, 2) + le(16, 2) + le(4, 4) + le(subTag, 2) + std::string(14, '\x01');
}

std::string riff(const std::string& chunks)
{
    return "RIFF" + le(std::uint32_t(4 + chunks.size()), 4) + "WAVE" + chunks;
}

WaveLayoutResult read(const std::string& file)
{
    return readWaveLayout({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
}

TEST(WaveLayout, FindsTheSamples)
{
    struct Case {
        const char* name;
        std::string file;
        std::uint64_t offset;
        std::uint64_t bytes;
    };
    const std::string pcm = fmtChunk(1, 1, 16000, 16);
    const std::string samples(32000, '\x10');
    const Case cases[] = {
        {"plain", riff(pcm + "data" + le(32000, 4) + samples), 44, 32000},
        // ffmpeg writes a LIST chunk; an odd-sized chunk is followed by a pad byte.
        {"odd chunk before data", riff(pcm + "LIST" + le(5, 4) + "abcde" + std::string(1, '\0') + "data"
                                        + le(32000, 4) + samples),
         58, 32000},
        {"streamed size", riff(pcm + "data" + le(0xFFFFFFFF, 4) + samples), 44, 32000},
        {"cut short", riff(pcm + "data" + le(32000, 4) + samples.substr(0, 1001)), 44, 1000},
        {"extensible PCM", riff(extensibleChunk(1) + "data" + le(32000, 4) + samples), 68, 32000},
    };
    for (const Case& c : cases) {
        const auto result = read(c.file);
        ASSERT_TRUE(result.layout) << c.name << ": " << result.error;
        EXPECT_EQ(result.layout->dataOffset, c.offset) << c.name;
        EXPECT_EQ(result.layout->dataBytes, c.bytes) << c.name;
        EXPECT_TRUE(result.layout->isAlignerInput()) << c.name;
    }
    EXPECT_EQ(read(cases[0].file).layout->durationMs(), 1000);
}

TEST(WaveLayout, OtherFormatsAreReadButAreNoAlignerInput)
{
    const std::string data = "data" + le(4, 4) + "abcd";
    for (const std::string& format : {fmtChunk(1, 2, 16000, 16), fmtChunk(1, 1, 44100, 16), fmtChunk(1, 1, 16000, 8),
                                      fmtChunk(3, 1, 16000, 32), extensibleChunk(3)}) {
        const auto result = read(riff(format + data));
        ASSERT_TRUE(result.layout) << result.error;
        EXPECT_FALSE(result.layout->isAlignerInput());
    }
}

TEST(WaveLayout, RefusesWhatIsNotAWaveFile)
{
    const std::string pcm = fmtChunk(1, 1, 16000, 16);
    const std::string cases[] = {
        "",
        "RIFF",
        "RIFX" + le(100, 4) + "WAVE" + pcm,
        riff(""),
        riff(pcm),
        riff("data" + le(4, 4) + "abcd" + pcm),
        riff("fmt " + le(16, 4) + "short"),
        riff("LIST" + le(0xFFFFFFF0, 4) + "x"),
        riff(extensibleChunk(1).substr(0, 30)),
    };
    for (const std::string& file : cases) {
        const auto result = read(file);
        EXPECT_FALSE(result.layout) << file.size() << " bytes";
        EXPECT_FALSE(result.error.empty());
    }
}

} // namespace
} // namespace quillon::server
