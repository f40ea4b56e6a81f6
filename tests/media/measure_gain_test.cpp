#include "media/audio_extraction.h"
#include "media/measure_gain.h"
#include "media_test_support.h"

#include <gtest/gtest.h>

namespace quillon::media {
namespace {

struct GainCase {
    const char* name;
    std::vector<int16_t> samples;
    int peak;
    const char* printedGain; // nullptr: no volume step
};

const GainCase kGainCases[] = {
    {"just_below_threshold", {0, 19999, -100, 3}, 19999, "1.64"},
    {"negative_peak_below_threshold", {5, -19999, 100}, 19999, "1.64"},
    {"at_threshold", {20000, -3}, 20000, nullptr},
    {"negative_peak_is_loud", {-30000, 5000, 0}, 30000, nullptr},
    {"most_negative_sample", {-32768}, 32768, nullptr},
    {"very_quiet", {1, -1}, 1, "32767.00"},
    {"silence", {0, 0, 0, 0}, 0, nullptr},
    {"empty_data", {}, 0, nullptr},
};

void PrintTo(const GainCase& c, std::ostream* os)
{
    *os << c.name;
}

class Gain : public ::testing::TestWithParam<GainCase> {};

TEST_P(Gain, FollowsThePeak)
{
    const GainCase& c = GetParam();
    test::Scratch scratch;
    std::string path = scratch.file("level.wav");
    test::writeFile(path, test::monoWave(c.samples));

    WaveFile wave;
    ASSERT_TRUE(wave.load(path));
    EXPECT_EQ(peakLevel(wave), c.peak);

    std::optional<float> gain = MeasureGain(path);
    if (!c.printedGain) {
        EXPECT_FALSE(gain.has_value());
        return;
    }
    ASSERT_TRUE(gain.has_value());
    EXPECT_EQ(*gain, static_cast<float>(32767.0 / c.peak));
    EXPECT_EQ(formatGain(*gain), c.printedGain);
}

INSTANTIATE_TEST_SUITE_P(Cases, Gain, ::testing::ValuesIn(kGainCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MeasureGain, ReadsSamplesAsLittleEndianWhateverTheHeaderSays)
{
    // An 8-bit file: its bytes still count as 16-bit little-endian samples.
    test::Bytes b = test::waveHead(test::Format{1, 1, 16000, 8});
    test::appendChunk(b, "data", 4, {0x10, 0x27, 0x00, 0x00}); // 0x2710 = 10000
    test::fixRiffSize(b);
    test::Scratch scratch;
    std::string path = scratch.file("eight.wav");
    test::writeFile(path, b);

    std::optional<float> gain = MeasureGain(path);
    ASSERT_TRUE(gain.has_value());
    EXPECT_EQ(formatGain(*gain), "3.28");
}

TEST(MeasureGain, UnloadableFilesNeedNoVolumeStep)
{
    test::Scratch scratch;
    EXPECT_FALSE(MeasureGain(scratch.file("missing.wav")).has_value());
    std::string text = scratch.file("text.wav");
    test::writeText(text, std::string(200, 'x'));
    EXPECT_FALSE(MeasureGain(text).has_value());
}

} // namespace
} // namespace quillon::media
