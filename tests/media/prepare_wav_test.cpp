/*
 * Follows prepareAudio through its possible answers: use the media itself, reuse a WAV made
 * earlier, or extract a new one beside the media or, if that place is barred, in the cache folder.
 * Whether a file was reused or made is read from the number of runs in the transcoder log, and the
 * TMPDIR is checked for leftovers. Later tests watch the file from outside while two runs replace
 * it, and let ffprobe judge the result independently of the project's own WAV reader.
 */
#include "media/measure_gain.h"
#include "media/prepare_wav.h"
#include "media/wave_chunks.h"
#include "media/wave_file.h"
#include "media_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <sys/wait.h>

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
    // The suffix counts in any mix of cases, and the 8-bit file is accepted too: the sample rate
    // and the single channel decide, not the sample size.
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
    // The logging transcoder creates this file on its first run, so its absence proves that none
    // took place.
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
        // The suffix is added, not exchanged, so stereo.wav becomes stereo.wav.wav and the source
        // is not overwritten.
        EXPECT_EQ(prepared.wavPath, media + ".wav");
        WaveFile wave;
        ASSERT_TRUE(wave.load(media + ".wav")) << media;
        EXPECT_EQ(wave.header().channels, 1);
        EXPECT_EQ(wave.header().sampleRate, 16000u);
    }
    EXPECT_EQ(runs().size(), 2u) << "one transcoder run each";
}

TEST_F(PrepareWavTest, AnEarlierPreparedFileIsReusedOnlyWhenWholeAndNewerThanTheMedia)
{
    namespace fs = std::filesystem;
    // The media is a second long; so is a WAV made from it.
    const test::Bytes wholeBytes = test::monoWave(std::vector<int16_t>(16000, 1000));
    const std::string whole(wholeBytes.begin(), wholeBytes.end());
    const test::Bytes longerBytes = test::monoWave(std::vector<int16_t>(3 * 16000, 1000));
    const std::string longer(longerBytes.begin(), longerBytes.end());
    struct Case {
        const char* what;
        std::string bytes;
        int secondsAfterMedia;
        bool reused;
    };
    // Each refused file breaks one rule. The longer one lasts 3 seconds against 1 second of media.
    // The cut one declares 100 bytes more than it holds, and the one with 64 extra bytes has a
    // data chunk that ends before the file does.
    const Case cases[] = {
        {"whole and newer", whole, 10, true},
        {"whole but older than the media", whole, -10, false},
        {"whole and newer, but made from a longer media", longer, 10, false},
        {"empty", "", 10, false},
        {"cut short", whole.substr(0, whole.size() - 100), 10, false},
        {"data chunk short of the end", whole + std::string(64, '\1'), 10, false},
        {"not a WAV", "some text\n", 10, false},
    };
    std::string media = stereoTone("movie.mka", 48000);
    for (const Case& c : cases) {
        // Written anew for each case, because a refused file has been replaced by a good one in
        // the round before.
        test::writeFile(media + ".wav", test::Bytes(c.bytes.begin(), c.bytes.end()));
        // The time is set relative to the media's own, so the test needs no waiting and does not
        // depend on the clock or on how finely the file system keeps times.
        fs::last_write_time(media + ".wav", fs::last_write_time(media) + std::chrono::seconds(c.secondsAfterMedia));
        size_t runsBefore = runs().size();
        PreparedAudio prepared = prepareAudio(media);
        EXPECT_TRUE(prepared.ready) << c.what << ": " << prepared.error;
        // An unchanged number of runs means that the file was reused.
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
    // The name ends in .wav and the text starts with RIFF, yet neither is enough: the file goes to
    // the transcoder, which rejects it.
    test::writeText(bad, "RIFF but nothing else");
    PreparedAudio prepared = prepareAudio(bad);
    EXPECT_FALSE(prepared.mediaIsWav);
    EXPECT_FALSE(prepared.ready);
    EXPECT_THAT(prepared.error, HasSubstr("cannot read the audio of " + bad));
    EXPECT_FALSE(test::exists(bad + ".wav"));

    // A NUL would make the system open a shorter name: here, a perfectly good file.
    std::string good = stereoTone("good.mka", 44100);
    // The length 5 is given because the literal starts with a NUL, and the plain constructor would
    // stop there and append nothing.
    prepared = prepareAudio(good + std::string("\0.wav", 5));
    EXPECT_FALSE(prepared.ready);
    EXPECT_THAT(prepared.error, HasSubstr("NUL"));
    EXPECT_FALSE(test::exists(good + ".wav"));
    WaveFile wave;
    test::writeFile(scratch.file("real.wav"), test::monoWave({1, 2}));
    // WaveFile::load has to refuse the NUL itself, or it would open real.wav, which exists and is
    // valid.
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

// Whether the bytes are a whole 16 kHz mono WAV (its data chunk runs to the end).
bool isWholeWave(const std::string& bytes)
{
    // The declared size is compared with the real one, so a cut file and one with trailing bytes
    // both fail: data at offset 44 with a declared size of 32000 fits only a file of exactly 32044
    // bytes.
    WaveChunks chunks = walkWaveChunks(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return chunks.hasData && chunks.isSixteenKilohertzMonoPcm()
           && chunks.dataOffset + chunks.declaredDataSize == bytes.size();
}

// Files in a folder, by name.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorted because a directory iterator gives no fixed order, and the lists are compared as a
    // whole.
    std::sort(names.begin(), names.end());
    return names;
}

// Where the media's folder is not ours to write, or the WAV's name there is taken by a
// folder or a link, the WAV is made in a private folder under the cache folder and
// reused from there; nothing of the user's is touched.
TEST_F(PrepareWavTest, AWavThatCannotGoBesideTheMediaGoesToAPrivateFolder)
{
    namespace fs = std::filesystem;
    // The cache folder is moved into the scratch folder, so the test neither finds nor leaves
    // anything in the user's real cache.
    const std::string cache = scratch.file("cache");
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    struct Case {
        const char* what;
        std::function<void(const std::string& media)> arrange;
        bool asAnotherUser; // root may write anywhere: the unwritable folder is tried as nobody
    };
    const std::string notes = scratch.file("notes.wav");
    test::writeText(notes, "the user's own notes");
    const Case cases[] = {
        {"the name is taken by a folder", [](const std::string& media) { fs::create_directory(media + ".wav"); }, false},
        {"the name is a link to a user's file",
         [&](const std::string& media) { fs::create_symlink(notes, media + ".wav"); }, false},
        {"the folder is read-only", [](const std::string& media) { ::chmod(fs::path(media).parent_path().c_str(), 0555); },
         ::geteuid() == 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string folder = scratch.file("case" + std::to_string(++n));
        fs::create_directory(folder);
        const std::string media = stereoTone("case" + std::to_string(n) + "/talk.mka", 44100);
        c.arrange(media);
        // Taken after the obstacle is in place, so the folder or link that blocks the name belongs
        // to the expected content.
        const std::vector<std::string> before = namesIn(folder);

        // Twice: made the first time, reused the second.
        std::vector<PreparedAudio> answers;
        size_t runsBefore = runs().size();
        for (int round = 0; round < 2; ++round) {
            if (!c.asAnotherUser) {
                answers.push_back(prepareAudio(media));
                continue;
            }
            // A child that drops to nobody, owning the test's folders, and says what it got.
            for (const auto& entry : fs::recursive_directory_iterator(scratch.path()))
                ::lchown(entry.path().c_str(), 65534, 65534);
            ::lchown(scratch.path().c_str(), 65534, 65534);
            // The child's memory is its own, so its answer has to come back through a pipe.
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(fds[0]);
                // The group goes first, because after setuid the process would no longer have the
                // right to change it. The exit codes 3 and 4 reach the parent as a failed status.
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(3);
                PreparedAudio got = prepareAudio(media);
                // One character for ready, then the path up to the line break, then the error
                // text. The parent takes it apart in the same order.
                std::string answer = (got.ready ? "1" : "0") + got.wavPath + "\n" + got.error;
                // The child leaves through _exit, so it does not run the destructors of this test,
                // which would remove the scratch folder while the parent still needs it.
                ssize_t written = ::write(fds[1], answer.data(), answer.size());
                ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 4);
            }
            ::close(fds[1]);
            std::string answer;
            char buffer[512];
            // Reading ends only when no write end is open any more, which is why the parent has
            // closed its own copy first. The answer may arrive in several pieces.
            for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
                answer.append(buffer, static_cast<size_t>(got));
            ::close(fds[0]);
            int status = 0;
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
            PreparedAudio got;
            got.ready = answer.substr(0, 1) == "1";
            got.wavPath = answer.substr(1, answer.find('\n') - 1);
            got.error = answer.substr(answer.find('\n') + 1);
            answers.push_back(got);
        }
        ASSERT_TRUE(answers[0].ready) << c.what << ": " << answers[0].error;
        EXPECT_EQ(answers[1].wavPath, answers[0].wavPath) << c.what;
        // One run for the two calls together, so the second call found the file that the first one
        // had put in the cache.
        EXPECT_EQ(runs().size() - runsBefore, 1u) << c.what << ": made once, then reused";

        const fs::path made = answers[0].wavPath;
        EXPECT_EQ(made.filename(), "talk.mka.wav") << c.what;
        // The WAV lies one level further down, in a folder of its own with a name of 32 characters
        // and access for its owner alone.
        EXPECT_EQ(made.parent_path().parent_path(), fs::path(cache) / "quillon" / "prepared") << c.what;
        EXPECT_EQ(made.parent_path().filename().string().size(), 32u) << c.what;
        EXPECT_EQ(fs::status(made.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all) << c.what;
        EXPECT_TRUE(isWholeWave(test::readText(made))) << c.what;
        EXPECT_EQ(namesIn(folder), before) << c.what;
        ::chmod(folder.c_str(), 0755);
    }
    EXPECT_EQ(test::readText(notes), "the user's own notes");
    EXPECT_THAT(leftInTmp(), IsEmpty());
    ::unsetenv("XDG_CACHE_HOME");
}

// Two runs that find the same stale WAV both make it again: whoever looks at the file
// meanwhile sees the stale one or a whole new one, never a gap or a part.
TEST_F(PrepareWavTest, RemakingAStaleWavNeverShowsAPartOrAGap)
{
    namespace fs = std::filesystem;
    // Twenty seconds of sound keep the two conversions busy long enough for the loop below to look
    // at the file many times.
    const std::string media = stereoTone("long.mka", 44100, 20);
    const std::string wav = media + ".wav";
    const test::Bytes staleBytes = test::monoWave(std::vector<int16_t>(16000, 1000));
    const std::string stale(staleBytes.begin(), staleBytes.end());
    // This file is whole and written after the media, so its length alone makes it stale: 1 second
    // against 20.
    test::writeFile(wav, staleBytes);

    std::atomic<int> running {2};
    PreparedAudio answers[2];
    std::thread first([&] { answers[0] = prepareAudio(media); --running; });
    std::thread second([&] { answers[1] = prepareAudio(media); --running; });
    int looks = 0;
    int gaps = 0;
    int parts = 0;
    // Ends when both runs are finished. The limit of 60 seconds keeps a hanging run from making
    // this loop spin without end.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         running > 0 && std::chrono::steady_clock::now() < until; ++looks) {
        std::ifstream in(wav, std::ios::binary);
        // A failed open means that the name was missing at that moment, as it would be if the old
        // file were deleted before the new one took its place.
        if (!in) {
            ++gaps;
            continue;
        }
        // The extra parentheses keep this from being read as the declaration of a function.
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (bytes != stale && !isWholeWave(bytes))
            ++parts;
    }
    first.join();
    second.join();
    EXPECT_EQ(gaps, 0) << "of " << looks << " looks";
    EXPECT_EQ(parts, 0) << "of " << looks << " looks";
    for (const PreparedAudio& answer : answers) {
        EXPECT_TRUE(answer.ready) << answer.error;
        EXPECT_EQ(answer.wavPath, wav);
    }
    const std::string made = test::readText(wav);
    EXPECT_TRUE(isWholeWave(made));
    // Twenty seconds at 32000 bytes each are 640000 bytes, far from the 32000 bytes of sound in
    // the stale file, so this also proves that it was replaced.
    EXPECT_NEAR(static_cast<double>(made.size()), 20 * 32000.0, 32000.0);
    // The whole folder is compared, so a half-made file left under another name beside the media
    // would show as well.
    EXPECT_EQ(namesIn(scratch.path()),
              (std::vector<std::string> {"logging-ffmpeg", "long.mka", "long.mka.wav", "runs.log", "tmp"}));
    EXPECT_THAT(leftInTmp(), IsEmpty());
}

// The prepared file, checked by the transcoder's own prober.
struct PeerCase {
    const char* name;
    const char* file;
    std::vector<std::string> make; // ffmpeg arguments before the output path
    // The source is below the threshold, so the result has to come out amplified.
    bool quiet;
};

// ffmpeg's sine source has an eighth of full scale, so the factors 8 and 7 bring the first two
// close to the top, while 0.5 leaves the last far below the threshold.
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
    // Checks the fixture itself first, so that an encoder problem is not taken for a fault in the
    // preparation.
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
    EXPECT_EQ(runs().size(), 1u) << "one decoding pass, quiet or not";
    // Whatever peaks below 20000 is raised, so no result with sound should stay under that. A
    // quiet source must end near 32767, and 32000 leaves a little room.
    EXPECT_GE(peakLevel(wave), c.quiet ? 32000 : 20000);
}

INSTANTIATE_TEST_SUITE_P(Cases, PreparedOutput, ::testing::ValuesIn(kPeerCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillon::media
