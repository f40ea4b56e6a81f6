#include "media/audio_extraction.h"
#include "media/measure_gain.h"
#include "media/prepare_wav.h"
#include "media/wave_file.h"
#include "media_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <thread>

namespace quillon::media {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class ExtractAudioTest : public test::MediaFixture {
protected:
    // A 16 kHz mono WAV under a name the transcoder has no format for, so it is
    // extracted, and its samples reach the gain check unchanged.
    std::string levelFile(const std::string& name, int16_t peak)
    {
        std::vector<int16_t> samples(1600, 0);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>((i % 8 < 4 ? 1 : -1) * (peak / 2));
        samples[100] = peak;
        std::string path = scratch.file(name);
        test::writeFile(path, test::monoWave(samples));
        return path;
    }
};

TEST_F(ExtractAudioTest, RunsTakeOutAndConvertInAPrivateFolderThenMovesTheResultIntoPlace)
{
    std::string media = stereoTone("tone.mka", 44100);
    std::string output = scratch.file("tone.mka.wav");

    EXPECT_EQ(ExtractAudio(media, output), 0);

    auto runs = this->runs();
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_EQ(runs[0].size(), 8u);
    std::string raw = runs[0][7];
    EXPECT_THAT(raw, StartsWith(tmpDir() + "/quillon-extract-"));
    EXPECT_THAT(raw, testing::EndsWith("/raw.wav"));
    std::string folder = raw.substr(0, raw.size() - 7);
    const char* format = "aformat=sample_fmts=s16:sample_rates=16000:channel_layouts=mono";
    EXPECT_THAT(runs[0], ElementsAre("-y", "-i", media, "-map", "0:a:0", "-af", format, raw));
    EXPECT_THAT(runs[1], ElementsAre("-y", "-i", raw, "-filter_complex", format, folder + "raw1.wav"));
    EXPECT_THAT(leftInTmp(), IsEmpty());

    WaveFile wave;
    ASSERT_TRUE(wave.load(output));
    EXPECT_EQ(wave.header().sampleRate, 16000u);
    EXPECT_EQ(wave.header().channels, 1);
    EXPECT_EQ(wave.header().bitsPerSample, 16);
    EXPECT_NEAR(wave.dataSize(), 32000, 2000);
}

TEST_F(ExtractAudioTest, QuietMaterialGetsAVolumeStepAndLoudMaterialDoesNot)
{
    std::string quiet = levelFile("quiet.level", 19999);
    std::string loud = levelFile("loud.level", 20000);

    ExtractionResult q = extractAudioFile(quiet, quiet + ".wav");
    ASSERT_TRUE(q.produced) << q.error;
    auto runs = this->runs();
    ASSERT_EQ(runs.size(), 3u);
    std::string raw1 = runs[1][5];
    std::string amplified = runs[2][5];
    EXPECT_THAT(runs[2], ElementsAre("-y", "-i", raw1, "-filter_complex", "volume=volume=1.64", amplified));
    EXPECT_EQ(amplified.substr(0, amplified.rfind('/')), raw1.substr(0, raw1.rfind('/')))
        << "the last step also writes into the private folder";
    WaveFile wave;
    ASSERT_TRUE(wave.load(quiet + ".wav"));
    EXPECT_EQ(peakLevel(wave), 32767);

    ::unlink(log.c_str());
    ExtractionResult l = extractAudioFile(loud, loud + ".wav");
    ASSERT_TRUE(l.produced) << l.error;
    EXPECT_EQ(this->runs().size(), 2u);
    // Moved into place as converted: the samples are the input's.
    ASSERT_TRUE(wave.load(loud + ".wav"));
    WaveFile input;
    ASSERT_TRUE(input.load(loud));
    ASSERT_EQ(wave.dataSize(), input.dataSize());
    EXPECT_EQ(std::memcmp(wave.samples(), input.samples(), static_cast<size_t>(input.dataSize())), 0);
    EXPECT_THAT(leftInTmp(), IsEmpty());
}

TEST_F(ExtractAudioTest, SilenceIsNotAmplified)
{
    std::string media = scratch.file("silence.mka");
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=22050:cl=stereo", "-t", "0.5", media}));
    ExtractionResult r = extractAudioFile(media, media + ".wav");
    ASSERT_TRUE(r.produced) << r.error;
    EXPECT_EQ(runs().size(), 2u);
    WaveFile wave;
    ASSERT_TRUE(wave.load(media + ".wav"));
    EXPECT_EQ(peakLevel(wave), 0);
    EXPECT_GT(wave.dataSize(), 15000);
}

TEST_F(ExtractAudioTest, TakesTheFirstOfSeveralSoundTracks)
{
    // A dubbed film: a WAV holds one stream, so the first (main) track is the one aligned.
    std::string media = scratch.file("dubbed.mka");
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "sine=f=440:duration=0.5", "-f", "lavfi", "-i",
                              "anullsrc=r=16000:cl=mono", "-t", "0.5", "-map", "0", "-map", "1", media}));
    ExtractionResult r = extractAudioFile(media, media + ".wav");
    ASSERT_TRUE(r.produced) << r.error;
    WaveFile wave;
    ASSERT_TRUE(wave.load(media + ".wav"));
    EXPECT_GT(peakLevel(wave), 0) << "the silent second track was taken";
}

struct FailureCase {
    const char* name;
    std::function<std::string(test::Scratch&)> media;
    const char* reason;
};

const FailureCase kFailures[] = {
    {"garbage", [](test::Scratch& s) {
         std::string p = s.file("bad.mp4");
         test::writeText(p, std::string(5000, '\x17') + "not a movie");
         return p;
     },
     "Invalid data found"},
    {"missing", [](test::Scratch& s) { return s.file("gone.mp4"); }, "No such file"},
    {"video_without_sound", [](test::Scratch& s) {
         std::string p = s.file("mute.mp4");
         test::ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=0.5:size=64x48:rate=10", "-c:v", "mpeg4", p});
         return p;
     },
     "matches no streams"},
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnreadableMedia : public ExtractAudioTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UnreadableMedia, ProducesNothingAndSaysWhy)
{
    std::string media = GetParam().media(scratch);
    std::string output = media + ".wav";
    ExtractionResult r = extractAudioFile(media, output);
    EXPECT_FALSE(r.produced);
    EXPECT_THAT(r.error, HasSubstr("cannot read the audio of " + media));
    EXPECT_THAT(r.error, HasSubstr(GetParam().reason));
    EXPECT_FALSE(test::exists(output));
    EXPECT_THAT(leftInTmp(), IsEmpty());
    EXPECT_EQ(runs().size(), 1u) << "nothing runs after a failed step";
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableMedia, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtractAudioTest, MissingTranscoderLeavesNothingBehind)
{
    std::string media = stereoTone("tone.wav", 44100);
    for (std::string program : {scratch.file("no-such-ffmpeg"), std::string("quillon-no-such-program")}) {
        platform::setTranscoderOverride(program);
        EXPECT_EQ(ExtractAudio(media, media + ".wav"), 0);
        ExtractionResult r = extractAudioFile(media, media + ".wav");
        EXPECT_FALSE(r.produced);
        EXPECT_THAT(r.error, HasSubstr("no transcoder found"));
        EXPECT_TRUE(r.noTranscoder);
        EXPECT_THAT(r.error, HasSubstr(program));
        EXPECT_FALSE(test::exists(media + ".wav"));
        EXPECT_THAT(leftInTmp(), IsEmpty());
    }
}

TEST_F(ExtractAudioTest, AStopEndsTheRunningTranscoderAndLeavesNothing)
{
    // The real transcoder waits on a pipe nobody writes to, as it would on a slow source.
    std::string media = scratch.file("never.fifo");
    ASSERT_EQ(::mkfifo(media.c_str(), 0600), 0);
    std::stop_source source;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        source.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    ExtractionResult r = extractAudioFile(media, media + ".wav", source.get_token());
    auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    EXPECT_FALSE(r.produced);
    EXPECT_TRUE(r.stopped);
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_FALSE(test::exists(media + ".wav"));
    EXPECT_THAT(leftInTmp(), IsEmpty()) << "the scratch folder goes with the stopped run";

    // Asked to stop before it starts, nothing runs at all.
    std::string tone = stereoTone("tone.wav", 44100);
    PreparedAudio prepared = prepareAudio(tone, source.get_token());
    EXPECT_FALSE(prepared.ready);
    EXPECT_TRUE(prepared.stopped);
    EXPECT_FALSE(test::exists(tone + ".wav"));
}

TEST_F(ExtractAudioTest, AFailingLastStepLeavesNoPartialOutput)
{
    // The volume step writes a stub and fails, as an interrupted or full disk would.
    std::string real = test::realTranscoder();
    platform::setTranscoderOverride(test::writeScript(
        scratch.file("failing-ffmpeg"),
        "case \"$*\" in *volume=volume*) for last in \"$@\"; do :; done\n"
        "  printf 'RIFF' > \"$last\"; echo 'out.wav: No space left on device' >&2; exit 1;;\n"
        "esac\nexec '" + real + "' \"$@\"\n"));
    std::string media = levelFile("quiet.level", 5000);
    ExtractionResult r = extractAudioFile(media, media + ".wav");
    EXPECT_FALSE(r.produced);
    EXPECT_THAT(r.error, HasSubstr("cannot amplify the audio of " + media + ": out.wav: No space left"));
    EXPECT_FALSE(test::exists(media + ".wav"));
    EXPECT_THAT(leftInTmp(), IsEmpty());

    // A transcoder that claims success but writes nothing is caught too.
    platform::setTranscoderOverride(test::writeScript(scratch.file("lazy-ffmpeg"), "exit 0\n"));
    r = extractAudioFile(media, media + ".wav");
    EXPECT_FALSE(r.produced);
    EXPECT_THAT(r.error, HasSubstr("the transcoder wrote no file"));
    EXPECT_FALSE(test::exists(media + ".wav"));
}

TEST_F(ExtractAudioTest, ScratchFilesInTheWorkingFolderAreNeverUsed)
{
    // Files an older build left in the working folder must neither be read nor touched.
    std::string work = scratch.file("work");
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    test::Bytes stale = test::monoWave(std::vector<int16_t>(800, 12345));
    test::writeFile(work + "/raw.wav", stale);
    test::writeFile(work + "/raw1.wav", stale);
    std::string bad = scratch.file("bad.avi");
    test::writeText(bad, "definitely not a video");

    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(work.c_str()), 0);
    ExtractionResult r = extractAudioFile(bad, bad + ".wav");
    ASSERT_EQ(::chdir(old), 0);

    EXPECT_FALSE(r.produced);
    EXPECT_FALSE(test::exists(bad + ".wav"));
    std::string staleText(stale.begin(), stale.end());
    EXPECT_EQ(test::readText(work + "/raw.wav"), staleText);
    EXPECT_EQ(test::readText(work + "/raw1.wav"), staleText);
}

TEST_F(ExtractAudioTest, AnExistingOutputIsNeverReplaced)
{
    std::string media = stereoTone("tone.mka", 48000);
    std::string output = media + ".wav";
    test::writeText(output, "made by an earlier run");
    ExtractionResult r = extractAudioFile(media, output);
    EXPECT_TRUE(r.produced) << "the file another run finished counts as the result";
    EXPECT_EQ(test::readText(output), "made by an earlier run");
    EXPECT_THAT(leftInTmp(), IsEmpty());
}

TEST_F(ExtractAudioTest, PathsReachTheTranscoderLiterally)
{
    std::string source = stereoTone("source.mka", 44100, 0.3);
    std::string deep = scratch.path();
    // Deep enough that the whole path is far past the traditional 260-byte limit.
    for (int i = 0; i < 4; ++i) {
        deep += "/" + std::string(70, 'd' + i);
        ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
    }
    const std::string names[] = {
        "with blanks and 'quotes' \"double\"; rm -rf x $(echo no).mka",
        "talk: part 1.mka", // read as a protocol name unless marked as a file
        "-starts-with-dash.mka",
        deep + "/" + std::string(120, 'n') + ".mka",
    };
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
    for (const std::string& name : names) {
        ASSERT_EQ(::link(source.c_str(), name.c_str()), 0) << name;
        ExtractionResult r = extractAudioFile(name, name + ".wav");
        EXPECT_TRUE(r.produced) << name << ": " << r.error;
        WaveFile wave;
        EXPECT_TRUE(wave.load(name + ".wav")) << name;
        EXPECT_EQ(wave.header().sampleRate, 16000u);
    }
    ASSERT_EQ(::chdir(old), 0);
    EXPECT_GT(names[3].size(), 400u);
}

TEST(TranscoderPathArgument, MarksOnlyPathsTheTranscoderWouldMisread)
{
    const std::pair<std::string, std::string> cases[] = {
        {"movie.mp4", "movie.mp4"},
        {"/srv/a:b/movie.mp4", "/srv/a:b/movie.mp4"},
        {"my movie: part 1.mp4", "my movie: part 1.mp4"},
        {"talk: part 1.mp4", "file:talk: part 1.mp4"},
        {"http://example.invalid/x.mp4", "file:http://example.invalid/x.mp4"},
        {"concat:a.mp4|b.mp4", "file:concat:a.mp4|b.mp4"},
        {"subfile,,start,0,end,0,,:x.mp4", "file:subfile,,start,0,end,0,,:x.mp4"},
        {"-", "file:-"},
        {"-x.mp4", "-x.mp4"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(transcoderPathArgument(path), expected) << path;
}

TEST_F(ExtractAudioTest, TwoExtractionsAtOnceDoNotMix)
{
    std::string shortMedia = stereoTone("short.mka", 44100, 0.5);
    std::string longMedia = stereoTone("long.mka", 48000, 2.0);
    ExtractionResult a, b;
    std::thread first([&] { a = extractAudioFile(shortMedia, shortMedia + ".wav"); });
    std::thread second([&] { b = extractAudioFile(longMedia, longMedia + ".wav"); });
    first.join();
    second.join();
    ASSERT_TRUE(a.produced) << a.error;
    ASSERT_TRUE(b.produced) << b.error;
    WaveFile wave;
    ASSERT_TRUE(wave.load(shortMedia + ".wav"));
    EXPECT_NEAR(wave.dataSize(), 16000, 2000);
    ASSERT_TRUE(wave.load(longMedia + ".wav"));
    EXPECT_NEAR(wave.dataSize(), 64000, 2000);
    EXPECT_THAT(leftInTmp(), IsEmpty());
}

} // namespace
} // namespace quillon::media
