/*
 * Checks how the sound of a media file becomes a 16 kHz mono 16-bit WAV, mostly by running real
 * extractions. The fixture's SetUp puts a logging transcoder and a private TMPDIR in place, so a
 * test can compare the result, the recorded command lines and whatever was left in the temporary
 * folder. Tests that need a failing, idle or absent transcoder swap it with setTranscoderOverride,
 * which TearDown undoes. The volume step and the path marking need no transcoder and are tested
 * without the fixture.
 */
#include "media/audio_extraction.h"
#include "media/measure_gain.h"
#include "media/prepare_wav.h"
#include "media/volume_step.h"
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
        // At 16 kHz, 1600 samples last a tenth of a second.
        std::vector<int16_t> samples(1600, 0);
        // A square wave, four samples up and four down, at half the peak: for 19999 it swings
        // between 9999 and -9999. The one sample at index 100 therefore decides the peak on its
        // own.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>((i % 8 < 4 ? 1 : -1) * (peak / 2));
        samples[100] = peak;
        std::string path = scratch.file(name);
        test::writeFile(path, test::monoWave(samples));
        return path;
    }
};

TEST_F(ExtractAudioTest, OneTranscoderRunInAPrivateFolderThenTheResultIsMovedIntoPlace)
{
    std::string media = stereoTone("tone.mka", 44100);
    std::string output = scratch.file("tone.mka.wav");

    // The return value is 0 for a missing transcoder too, as a later test shows, so it is the file
    // and the log below that prove the work was done.
    EXPECT_EQ(ExtractAudio(media, output), 0);

    auto runs = this->runs();
    ASSERT_EQ(runs.size(), 1u) << "one decoding pass";
    // loggedRuns has already dropped the leading "run", so the eight fields are the arguments
    // alone and index 7 is the output path, which comes last.
    ASSERT_EQ(runs[0].size(), 8u);
    std::string raw = runs[0][7];
    EXPECT_THAT(raw, StartsWith(tmpDir() + "/quillon-extract-"));
    EXPECT_THAT(raw, testing::EndsWith("/raw.wav"));
    const char* format = "aformat=sample_fmts=s16:sample_rates=16000:channel_layouts=mono";
    EXPECT_THAT(runs[0], ElementsAre("-y", "-i", media, "-map", "0:a:0", "-af", format, raw));
    EXPECT_THAT(leftInTmp(), IsEmpty());

    WaveFile wave;
    ASSERT_TRUE(wave.load(output));
    EXPECT_EQ(wave.header().sampleRate, 16000u);
    EXPECT_EQ(wave.header().channels, 1);
    EXPECT_EQ(wave.header().bitsPerSample, 16);
    // One second of 16000 samples at 2 bytes each is 32000 bytes. The margin of 2000 bytes is
    // about 62 ms of sound.
    EXPECT_NEAR(wave.dataSize(), 32000, 2000);
}

TEST_F(ExtractAudioTest, QuietMaterialIsAmplifiedToFullScaleAndLoudMaterialIsLeftAsItIs)
{
    // The two peaks sit on either side of the threshold: 19999 is raised to full scale, 20000 is
    // left alone.
    std::string quiet = levelFile("quiet.level", 19999);
    std::string loud = levelFile("loud.level", 20000);

    ExtractionResult q = extractAudioFile(quiet, quiet + ".wav");
    ASSERT_TRUE(q.produced) << q.error;
    EXPECT_EQ(runs().size(), 1u) << "the volume step needs no second transcoder run";
    WaveFile wave;
    ASSERT_TRUE(wave.load(quiet + ".wav"));
    WaveFile input;
    ASSERT_TRUE(input.load(quiet));
    // The input is already 16 kHz mono, so the conversion neither adds nor drops samples and the
    // two files can be compared index by index.
    ASSERT_EQ(wave.dataSize(), input.dataSize());
    EXPECT_EQ(peakLevel(wave), 32767);
    // Every sample scaled by the same gain: the shape is kept.
    const float gain = static_cast<float>(32767.0 / 19999);
    for (int32_t i = 0; i + 1 < input.dataSize(); i += 2) {
        // The low byte comes first, and the cast restores the sign: bytes 18 FC make 0xFC18, which
        // is -1000 as an int16_t.
        const auto in = static_cast<int16_t>(input.samples()[i] | input.samples()[i + 1] << 8);
        const auto out = static_cast<int16_t>(wave.samples()[i] | wave.samples()[i + 1] << 8);
        // The expected value comes from amplifiedSample itself, so this loop proves that one gain
        // reached the whole file. The rounding and clipping are pinned down with plain numbers in
        // the VolumeStep test.
        ASSERT_EQ(out, amplifiedSample(in, gain)) << "sample " << i / 2;
    }

    ExtractionResult l = extractAudioFile(loud, loud + ".wav");
    ASSERT_TRUE(l.produced) << l.error;
    // Moved into place as converted: the samples are the input's.
    ASSERT_TRUE(wave.load(loud + ".wav"));
    // Both objects are loaded a second time here, so the comparison depends on load replacing the
    // contents of the earlier file.
    ASSERT_TRUE(input.load(loud));
    ASSERT_EQ(wave.dataSize(), input.dataSize());
    EXPECT_EQ(std::memcmp(wave.samples(), input.samples(), static_cast<size_t>(input.dataSize())), 0);
    EXPECT_THAT(leftInTmp(), IsEmpty());
}

TEST(VolumeStep, ScalesRoundsAndClipsEachSample)
{
    // The halves show the rounding: 3 x 1.5 is 4.5 and gives 4, and -4.5 gives -4, so a half does
    // not move away from zero. 19999 x 1.64 is about 32798 and stops at 32767, while -20000 x 1.64
    // is -32800 and stops at -32768.
    const struct {
        int16_t in;
        float gain;
        int16_t out;
    } cases[] = {
        {1000, 1.5f, 1500}, {-1000, 1.5f, -1500}, {3, 1.5f, 4},       {-3, 1.5f, -4},
        {19999, 1.64f, 32767}, {-20000, 1.64f, -32768}, {0, 30.0f, 0}, {1, 32767.0f, 32767},
    };
    for (const auto& c : cases)
        EXPECT_EQ(amplifiedSample(c.in, c.gain), c.out) << c.in << " x " << c.gain;
}

TEST(VolumeStep, LevelsAWaveFileInPlaceAndRefusesWhatIsNotOne)
{
    test::Scratch scratch;
    // Quiet, with an odd last byte in the data chunk that is no sample and stays as it is.
    test::Bytes quiet = test::waveHead(test::Format {1, 1, 16000, 16});
    test::appendChunk(quiet, "data", 5, {0xE8, 0x03, 0x18, 0xFC, 0x7F}); // 1000, -1000
    test::fixRiffSize(quiet);
    std::string path = scratch.file("quiet.wav");
    test::writeFile(path, quiet);
    LevelOutcome level = levelWaveFile(path);
    ASSERT_TRUE(level.ok) << level.error;
    EXPECT_TRUE(level.amplified);
    const std::string afterText = test::readText(path);
    // Copied into unsigned bytes because a plain char may be signed: a low byte of 0xFF would then
    // be -1 and set the upper bits when the two bytes are joined.
    const test::Bytes after(afterText.begin(), afterText.end());
    ASSERT_EQ(after.size(), quiet.size());
    const size_t data = after.size() - 5; // the data chunk ends the file
    // The peak is 1000, so the gain is 32.767. The negative sample ends at -32767, not at the
    // limit of -32768, because both signs get the same factor.
    EXPECT_EQ(static_cast<int16_t>(after[data] | after[data + 1] << 8), 32767);
    EXPECT_EQ(static_cast<int16_t>(after[data + 2] | after[data + 3] << 8), -32767);
    EXPECT_EQ(after[data + 4], 0x7F);
    EXPECT_TRUE(std::equal(quiet.begin(), quiet.begin() + static_cast<long>(data), after.begin()))
        << "the header is untouched";

    std::string text = scratch.file("text.wav");
    // The file is rewritten in place, so a refusal must come before anything is written: the text
    // has to read back unchanged.
    test::writeText(text, std::string(200, 'x'));
    EXPECT_FALSE(levelWaveFile(text).ok);
    EXPECT_EQ(test::readText(text), std::string(200, 'x'));
    EXPECT_FALSE(levelWaveFile(scratch.file("missing.wav")).ok);
}

// A peak of 0 has no usable gain, since 32767 / 0 is not finite, so silence has to pass through as
// it is.
TEST_F(ExtractAudioTest, SilenceIsNotAmplified)
{
    std::string media = scratch.file("silence.mka");
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=22050:cl=stereo", "-t", "0.5", media}));
    ExtractionResult r = extractAudioFile(media, media + ".wav");
    ASSERT_TRUE(r.produced) << r.error;
    WaveFile wave;
    ASSERT_TRUE(wave.load(media + ".wav"));
    EXPECT_EQ(peakLevel(wave), 0);
    // Half a second in the output format is 16000 bytes, whatever the rate and channels of the
    // source. The bound shows that the silence was kept, not dropped.
    EXPECT_GT(wave.dataSize(), 15000);
}

TEST_F(ExtractAudioTest, TakesTheFirstOfSeveralSoundTracks)
{
    // A dubbed film: a WAV holds one stream, so the first (main) track is the one aligned.
    std::string media = scratch.file("dubbed.mka");
    // Both inputs are mapped into one file, the tone first and the silence second, so the peak of
    // the result tells which track was taken.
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
    // A function and not a path, because the scratch folder exists only once the test runs, long
    // after this table is built. It creates the input, or just names one that is absent, and
    // returns the path.
    std::function<std::string(test::Scratch&)> media;
    // A piece of the transcoder's own message, which has to survive into the reported error.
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

// GoogleTest finds this through the argument's namespace and prints the case name where it would
// otherwise dump the bytes of the struct.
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
    // The count is 1 for the missing file as well, so its message comes from the transcoder and
    // not from a check made beforehand.
    EXPECT_EQ(runs().size(), 1u) << "nothing runs after a failed step";
}

// The case names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UnreadableMedia, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtractAudioTest, MissingTranscoderLeavesNothingBehind)
{
    // stereoTone calls the real ffmpeg directly and ignores the override, so media can be made
    // whatever transcoder is set.
    std::string media = stereoTone("tone.wav", 44100);
    // Tries both ways of naming a program: a path where no file exists, and a bare name that has
    // to be searched for.
    for (std::string program : {scratch.file("no-such-ffmpeg"), std::string("quillon-no-such-program")}) {
        platform::setTranscoderOverride(program);
        // A missing transcoder still yields 0, so a caller of ExtractAudio learns of the failure
        // only from the absent file, while extractAudioFile reports it.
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
    // Opening a FIFO for reading blocks until something opens it for writing, which never happens
    // here, so only the stop can end the run.
    ASSERT_EQ(::mkfifo(media.c_str(), 0600), 0);
    std::stop_source source;
    // extractAudioFile blocks the test's thread, so the stop has to come from another one. The 300
    // ms give the transcoder time to start, so that a running process is stopped and not one about
    // to start.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        source.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    ExtractionResult r = extractAudioFile(media, media + ".wav", source.get_token());
    auto took = std::chrono::steady_clock::now() - started;
    // Joined before the checks, since destroying a std::thread that is still joinable ends the
    // whole program.
    stopper.join();
    EXPECT_FALSE(r.produced);
    EXPECT_TRUE(r.stopped);
    EXPECT_LT(took, std::chrono::seconds(10)) << "the transcoder would wait on the pipe for ever";
    EXPECT_FALSE(test::exists(media + ".wav"));
    EXPECT_THAT(leftInTmp(), IsEmpty()) << "the scratch folder goes with the stopped run";

    // Asked to stop before it starts, nothing runs at all.
    std::string tone = stereoTone("tone.wav", 44100);
    // The same source is used again on purpose: a stop once requested cannot be taken back, so the
    // token is already stopped when prepareAudio begins.
    PreparedAudio prepared = prepareAudio(tone, source.get_token());
    EXPECT_FALSE(prepared.ready);
    EXPECT_TRUE(prepared.stopped);
    EXPECT_FALSE(test::exists(tone + ".wav"));
}

TEST_F(ExtractAudioTest, ATranscoderRunThatLeavesNoUsableWavProducesNothing)
{
    // A stub where the WAV should be and a failure, as a full disk would leave.
    std::string real = test::realTranscoder();
    // The empty loop leaves the last argument in "last", which is the output path, so the script
    // can write its stub exactly where the WAV is expected.
    platform::setTranscoderOverride(test::writeScript(
        scratch.file("failing-ffmpeg"),
        "for last in \"$@\"; do :; done\n"
        "printf 'RIFF' > \"$last\"; echo 'out.wav: No space left on device' >&2; exit 1\n"));
    std::string media = levelFile("quiet.level", 5000);
    ExtractionResult r = extractAudioFile(media, media + ".wav");
    EXPECT_FALSE(r.produced);
    EXPECT_THAT(r.error, HasSubstr("cannot read the audio of " + media + ": out.wav: No space left"));
    EXPECT_FALSE(test::exists(media + ".wav"));
    EXPECT_THAT(leftInTmp(), IsEmpty());

    // A transcoder that claims success but writes nothing, or a stub, is caught too.
    platform::setTranscoderOverride(test::writeScript(scratch.file("lazy-ffmpeg"), "exit 0\n"));
    r = extractAudioFile(media, media + ".wav");
    EXPECT_FALSE(r.produced);
    EXPECT_THAT(r.error, HasSubstr("the transcoder wrote no file"));
    EXPECT_FALSE(test::exists(media + ".wav"));

    // The 12 bytes have the right head but no fmt or data chunk, and the script exits with 0. Only
    // reading the converted file can reveal that it is useless.
    platform::setTranscoderOverride(test::writeScript(
        scratch.file("stub-ffmpeg"), "for last in \"$@\"; do :; done\nprintf 'RIFF....WAVE' > \"$last\"\n"));
    r = extractAudioFile(media, media + ".wav");
    EXPECT_FALSE(r.produced);
    EXPECT_THAT(r.error, HasSubstr("cannot read the converted audio of " + media));
    EXPECT_FALSE(test::exists(media + ".wav"));
    EXPECT_THAT(leftInTmp(), IsEmpty());
}

TEST_F(ExtractAudioTest, ScratchFilesInTheWorkingFolderAreNeverUsed)
{
    // Files an older build left in the working folder must neither be read nor touched.
    std::string work = scratch.file("work");
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    // These are valid 16 kHz mono WAVs, so if the code picked one of them up by name the run would
    // seem to succeed.
    test::Bytes stale = test::monoWave(std::vector<int16_t>(800, 12345));
    test::writeFile(work + "/raw.wav", stale);
    test::writeFile(work + "/raw1.wav", stale);
    std::string bad = scratch.file("bad.avi");
    test::writeText(bad, "definitely not a video");

    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    // The working folder belongs to the whole process, so it is changed just around the call and
    // restored before the checks that may fail.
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
    // The text is not a WAV and still counts as the result, so extractAudioFile does not look
    // inside an existing output. Judging whether an earlier file is whole and fresh is left to
    // prepareAudio.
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
        // Four folders add 4 x 71 = 284 bytes and the file name another 125, so the path passes
        // 400 bytes however short the scratch path is, while each single name stays within the
        // usual limit of 255.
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
    // The first three names are relative on purpose: an absolute path would begin with a slash and
    // hide the leading dash and the prefix that looks like a protocol.
    ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
    for (const std::string& name : names) {
        // A hard link gives the same recording another name without encoding it again.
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
    // What stands before the first colon decides. A slash or a blank there rules out a protocol
    // name, so those paths stay as they are, while "talk:" could be one and is marked. A lone "-"
    // would mean standard input. "-x.mp4" needs no mark because it follows -i and is taken as its
    // value.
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
    // The lengths differ so that a mix-up shows: half a second gives about 16000 bytes and two
    // seconds about 64000, far outside each other's margin.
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
