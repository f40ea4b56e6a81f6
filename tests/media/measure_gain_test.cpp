/*
 * Writes small WAV files and checks the peak found in them and the gain derived from it. The peak
 * is read in two ways, by peakLevel from a loaded file and by filePeakLevel in blocks, and both
 * must agree. MeasureGain then answers 32767 / peak for peaks from 1 to 19999 and nothing for
 * silence, louder files or files that cannot be read.
 */
#include "media/audio_extraction.h"
#include "media/measure_gain.h"
#include "media_test_support.h"

#include <gtest/gtest.h>

namespace quillon::media {
namespace {

struct GainCase {
    const char* name;
    std::vector<int16_t> samples;
    // An int, because the peak of the sample -32768 is 32768, one more than an int16_t can hold.
    int peak;
    bool amplified; // a volume step is wanted
};

const GainCase kGainCases[] = {
    {"just_below_threshold", {0, 19999, -100, 3}, 19999, true},
    {"negative_peak_below_threshold", {5, -19999, 100}, 19999, true},
    {"at_threshold", {20000, -3}, 20000, false},
    {"negative_peak_is_loud", {-30000, 5000, 0}, 30000, false},
    {"most_negative_sample", {-32768}, 32768, false},
    {"very_quiet", {1, -1}, 1, true},
    {"silence", {0, 0, 0, 0}, 0, false},
    {"empty_data", {}, 0, false},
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
    EXPECT_EQ(filePeakLevel(path), c.peak) << "read in blocks, the same peak";

    std::optional<float> gain = MeasureGain(path);
    if (!c.amplified) {
        EXPECT_FALSE(gain.has_value());
        return;
    }
    ASSERT_TRUE(gain.has_value());
    // Exact equality works because the quotient is formed as a double and narrowed to float once.
    // For a peak of 19999 it is about 1.638.
    EXPECT_EQ(*gain, static_cast<float>(32767.0 / c.peak));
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
    EXPECT_EQ(*gain, static_cast<float>(32767.0 / 10000));
}

// The empty answer is the same as for a loud or silent file, so a caller cannot tell from
// MeasureGain alone that the file was unreadable.
TEST(MeasureGain, UnloadableFilesNeedNoVolumeStep)
{
    test::Scratch scratch;
    EXPECT_FALSE(MeasureGain(scratch.file("missing.wav")).has_value());
    std::string text = scratch.file("text.wav");
    test::writeText(text, std::string(200, 'x'));
    EXPECT_FALSE(MeasureGain(text).has_value());
    EXPECT_FALSE(filePeakLevel(text).has_value());
}

TEST(MeasureGain, APeakInAnyBlockOfALongFileCounts)
{
    // Just over a mebibyte of quiet samples (the reader's block) with the loudest sample
    // last, alone in the second block.
    std::vector<int16_t> samples((1 << 19) + 1, 300);
    // If the second block were skipped, the peak would be 300 and a gain would be reported. With
    // -21000 counted, the file is past the threshold and needs none.
    samples.back() = -21000;
    test::Scratch scratch;
    std::string path = scratch.file("long.wav");
    test::writeFile(path, test::monoWave(samples));
    EXPECT_EQ(filePeakLevel(path), 21000);
    EXPECT_FALSE(MeasureGain(path).has_value());
}

} // namespace
} // namespace quillon::media
