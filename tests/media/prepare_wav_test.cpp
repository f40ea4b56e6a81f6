#include "media/measure_gain.h"
#include "media/prepare_wav.h"
#include "media/wave_file.h"
#include "media_fixture.h"

#include <chrono>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillon::media {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

class PrepareWavTest : public test::MediaFixture {};

TEST_F(PrepareWavTest, SixteenKilohertzMonoWavIsUsedAsItIs)
{
    struct Case {
        const char* name;
        test::Format format;
    };
    const Case cases[] = {
        {"speech.WAV", {1, 1, 16000, 16}},
        {"speech.Wav", {1, 1, 16000, 16}},
        {"eight-bit.wav", {1, 1, 16000, 8}},
    };
    for (const Case& c : cases) {
        std::string media = scratch.file(c.name);
        test::Bytes b = test::waveHead(c.format);
        test::appendChunk(b, "data", 4, {0, 1, 0, 1});
        test::fixRiffSize(b);
        test::writeFile(media, b);

        PreparedAudio prepared = prepareAudio(media);
        EXPECT_TRUE(prepared.mediaIsWav) << c.name;
        EXPECT_TRUE(prepared.ready);
        EXPECT_EQ(prepared.wavPath, media);
        EXPECT_TRUE(PrepareWav(media));
        EXPECT_FALSE(test::exists(media + ".wav")) << c.name;
    }
    EXPECT_FALSE(test::exists(log)) << "no transcoder ran";
    EXPECT_THAT(leftInTmp(), IsEmpty());
}

TEST_F(PrepareWavTest, OtherWavFilesAreExtractedBesideThemselves)
{
    std::string stereo = stereoTone("stereo.wav", 44100);
    // 16 kHz mono, but not a WAV by name: still extracted.
    std::string named = scratch.file("speech.wave");
    test::writeFile(named, test::monoWave(std::vector<int16_t>(1600, 25000)));

    for (const std::string& media : {stereo, named}) {
        PreparedAudio prepared = prepareAudio(media);
        EXPECT_FALSE(prepared.mediaIsWav);
        EXPECT_TRUE(prepared.ready) << prepared.error;
        EXPECT_EQ(prepared.wavPath, media + ".wav");
        WaveFile wave;
        ASSERT_TRUE(wave.load(media + ".wav")) << media;
        EXPECT_EQ(wave.header().channels, 1);
        EXPECT_EQ(wave.header().sampleRate, 16000u);
    }
    EXPECT_EQ(runs().size(), 4u);
}

TEST_F(PrepareWavTest, AnEarlierPreparedFileIsReusedOnlyWhenWholeAndNewerThanTheMedia)
{
    namespace fs = std::filesystem;
    const test::Bytes wholeBytes = test::monoWave(std::vector<int16_t>(1600, 1000));
    const std::string whole(wholeBytes.begin(), wholeBytes.end());
    struct Case {
        const char* what;
        std::string bytes;
        int secondsAfterMedia;
        bool reused;
    };
    const Case cases[] = {
        {"whole and newer", whole, 10, true},
        {"whole but older than the media", whole, -10, false},
        {"empty", "", 10, false},
        {"cut short", whole.substr(0, whole.size() - 100), 10, false},
        {"data chunk short of the end", whole + std::string(64, '\1'), 10, false},
        {"not a WAV", "some text\n", 10, false},
    };
    std::string media = stereoTone("movie.mka", 48000);
    for (const Case& c : cases) {
        test::writeFile(media + ".wav", test::Bytes(c.bytes.begin(), c.bytes.end()));
        fs::last_write_time(media + ".wav", fs::last_write_time(media) + std::chrono::seconds(c.secondsAfterMedia));
        size_t runsBefore = runs().size();
        PreparedAudio prepared = prepareAudio(media);
        EXPECT_TRUE(prepared.ready) << c.what << ": " << prepared.error;
        EXPECT_EQ(runs().size() == runsBefore, c.reused) << c.what;
        WaveFile wave;
        ASSERT_TRUE(wave.load(media + ".wav")) << c.what;
        EXPECT_EQ(wave.header().sampleRate, 16000u) << c.what;
        if (c.reused)
            EXPECT_EQ(test::readText(media + ".wav"), c.bytes) << c.what;
    }
}

TEST_F(PrepareWavTest, FailureIsReportedAndLeavesNoFile)
{
    std::string bad = scratch.file("broken.wav");
    test::writeText(bad, "RIFF but nothing else");
    PreparedAudio prepared = prepareAudio(bad);
    EXPECT_FALSE(prepared.mediaIsWav);
    EXPECT_FALSE(prepared.ready);
    EXPECT_THAT(prepared.error, HasSubstr("cannot read the audio of " + bad));
    EXPECT_FALSE(test::exists(bad + ".wav"));

    // A NUL would make the system open a shorter name: here, a perfectly good file.
    std::string good = stereoTone("good.mka", 44100);
    prepared = prepareAudio(good + std::string("\0.wav", 5));
    EXPECT_FALSE(prepared.ready);
    EXPECT_THAT(prepared.error, HasSubstr("NUL"));
    EXPECT_FALSE(test::exists(good + ".wav"));
    WaveFile wave;
    test::writeFile(scratch.file("real.wav"), test::monoWave({1, 2}));
    EXPECT_FALSE(wave.load(scratch.file("real.wav") + std::string("\0x", 2)));

    platform::setTranscoderOverride(scratch.file("nowhere/ffmpeg"));
    std::string media = stereoTone("fine.mka", 44100);
    EXPECT_FALSE(PrepareWav(media));
    prepared = prepareAudio(media);
    EXPECT_FALSE(prepared.ready);
    EXPECT_THAT(prepared.error, HasSubstr("no transcoder found"));
    EXPECT_FALSE(test::exists(media + ".wav"));
    EXPECT_THAT(leftInTmp(), IsEmpty());
}

// The prepared file, checked by the transcoder's own prober.
struct PeerCase {
    const char* name;
    const char* file;
    std::vector<std::string> make; // ffmpeg arguments before the output path
    bool quiet;
};

const PeerCase kPeerCases[] = {
    {"video_with_stereo_48k",
     "movie.mp4",
     {"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=10", "-f", "lavfi", "-i",
      "sine=frequency=300:sample_rate=48000:duration=1", "-af", "pan=stereo|c0=8*c0|c1=8*c0", "-c:v",
      "libx264", "-c:a", "aac", "-shortest"},
     false},
    {"mp3",
     "song.mp3",
     {"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=44100:duration=1", "-af",
      "pan=stereo|c0=7*c0|c1=7*c0", "-c:a", "libmp3lame"},
     false},
    {"quiet_recording",
     "quiet.m4a",
     {"-f", "lavfi", "-i", "sine=frequency=200:sample_rate=22050:duration=1", "-af", "volume=0.5", "-c:a",
      "aac"},
     true},
};

void PrintTo(const PeerCase& c, std::ostream* os)
{
    *os << c.name;
}

class PreparedOutput : public PrepareWavTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(PreparedOutput, IsSixteenKilohertzMonoSixteenBit)
{
    const PeerCase& c = GetParam();
    std::string media = scratch.file(c.file);
    std::vector<std::string> make = c.make;
    make.push_back(media);
    ASSERT_TRUE(test::ffmpeg(make));
    ASSERT_EQ(test::probeAudio(media).audioStreams, 1);

    PreparedAudio prepared = prepareAudio(media);
    ASSERT_TRUE(prepared.ready) << prepared.error;
    test::AudioProbe probe = test::probeAudio(prepared.wavPath);
    EXPECT_EQ(probe.audioStreams, 1);
    EXPECT_EQ(probe.codec, "pcm_s16le");
    EXPECT_EQ(probe.sampleFormat, "s16");
    EXPECT_EQ(probe.sampleRate, 16000);
    EXPECT_EQ(probe.channels, 1);

    WaveFile wave;
    ASSERT_TRUE(wave.load(prepared.wavPath));
    EXPECT_NEAR(wave.dataSize(), 32000, 2000);
    EXPECT_EQ(runs().size(), c.quiet ? 3u : 2u);
    EXPECT_GE(peakLevel(wave), c.quiet ? 32000 : 20000);
}

INSTANTIATE_TEST_SUITE_P(Cases, PreparedOutput, ::testing::ValuesIn(kPeerCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillon::media
