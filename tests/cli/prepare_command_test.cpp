// quillon-cli prepare, run as the built program.
#include "media/wave_file.h"
#include "platform/process.h"
#include "platform/temp_folder.h"
#include "support/child_process.h"
#include "support/file_bytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using quillon::test::ChildResult;
using quillon::test::readFileBytes;
using quillon::test::runChild;

const std::string kCli = std::string(QUILLON_BUILD_DIR) + "/src/cli/quillon-cli";

// GoogleTest builds a new fixture for each test, so each one gets its own scratch folder.
// QUILLON_FFMPEG belongs to the whole process and must be cleared around every test, or one test's
// transcoder would be used by the next.
class PrepareCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running.
        ASSERT_EQ(::access(kCli.c_str(), X_OK), 0) << kCli << " is not built";
        ::unsetenv("QUILLON_FFMPEG");
    }
    void TearDown() override { ::unsetenv("QUILLON_FFMPEG"); }

    // `program` lets a test run a copy of the CLI from another folder.
    ChildResult run(const std::vector<std::string>& args, const std::string& program = kCli)
    {
        std::vector<std::string> argv {program, "prepare"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runChild(argv, scratch.path());
    }

    // Makes half a second of stereo at 44.1 kHz, wrong in both rate and channels, so prepare has
    // to convert it. It needs ffmpeg on PATH. The check is EXPECT because ASSERT cannot be used in
    // a function that returns a value.
    std::string tone(const std::string& name)
    {
        std::string path = scratch.filePath(name);
        EXPECT_TRUE(quillon::platform::runProcess(
                        "ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=44100:duration=0.5", "-ac", "2", path})
                        .succeeded());
        return path;
    }

    // A fatal failure here returns from this helper only; the calling test goes on.
    static void expectSixteenKilohertzMono(const std::string& path)
    {
        quillon::media::WaveFile wave;
        ASSERT_TRUE(wave.loadNativePath(path)) << path;
        EXPECT_EQ(wave.header().sampleRate, 16000u);
        EXPECT_EQ(wave.header().channels, 1);
        EXPECT_EQ(wave.header().bitsPerSample, 16);
    }

    quillon::platform::TempFolder scratch{"quillon-cli-test"};
};

TEST_F(PrepareCommand, PrintsThePathOfTheWavToUse)
{
    std::string media = tone("tone one.mka");
    ChildResult made = run({media});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    // Standard output holds the path and nothing else, so a script can use it directly.
    EXPECT_EQ(made.out, media + ".wav\n");
    EXPECT_EQ(made.err, "");
    expectSixteenKilohertzMono(media + ".wav");

    // Made once, then reused even without a transcoder.
    ::setenv("QUILLON_FFMPEG", "/nonexistent/ffmpeg", 1);
    // Any attempt to convert would fail now, so success shows that the existing WAV was taken.
    ChildResult again = run({media});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, media + ".wav\n");

    // A prepared file is its own WAV.
    std::string wav = media + ".wav";
    // The upper-case extension must be recognised too, and no second ".wav" added. The unusable
    // transcoder is still set for this run.
    std::string direct = scratch.filePath("speech.WAV");
    ASSERT_EQ(::rename(wav.c_str(), direct.c_str()), 0);
    ChildResult itself = run({direct});
    EXPECT_EQ(itself.exitCode, 0) << itself.err;
    EXPECT_EQ(itself.out, direct + "\n");
}

TEST_F(PrepareCommand, PathsInAnotherCodePageRoundTrip)
{
    std::string media = tone("\xe5\xbd\xb1\xe7\x89\x87 1.mka"); // 影片 in UTF-8 on disk
    ::setenv("LANG", "C.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_CTYPE");
    // The code page differs from the UTF-8 locale set above, yet the path must be printed with the
    // same bytes it was given in.
    ChildResult r = run({"--codepage", "GBK", media});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, media + ".wav\n");
    expectSixteenKilohertzMono(media + ".wav");
}

TEST_F(PrepareCommand, FailuresSayWhyInOneLine)
{
    std::string media = tone("tone.mka");
    std::string garbage = scratch.filePath("broken.mp4");
    // 3000 bytes of 0x01 form no media format, so the real ffmpeg runs and rejects the file.
    std::ofstream(garbage) << std::string(3000, '\x01');

    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* transcoder; // QUILLON_FFMPEG, or nullptr for the usual search
        int status;
        std::string message;
    };
    // The codes separate three kinds of failure: 87 when no WAV can be made, 81 when the media
    // cannot be opened as a file, 80 when the command line is wrong.
    const Case cases[] = {
        {"no transcoder", {media}, "/nonexistent/ffmpeg", 87,
         "quillon-cli: no WAV for " + media + ": no transcoder found (looked for '/nonexistent/ffmpeg'"},
        {"unreadable media", {garbage}, nullptr, 87,
         "quillon-cli: no WAV for " + garbage + ": cannot read the audio of " + garbage + ": "
             + garbage + ": Invalid data found when processing input"},
        {"missing media", {scratch.filePath("gone.mp4")}, nullptr, 81,
         "quillon-cli: cannot open " + scratch.filePath("gone.mp4") + ": No such file or directory"},
        {"folder", {scratch.path()}, nullptr, 81, "quillon-cli: " + scratch.path() + " is a folder"},
        {"no media", {}, nullptr, 80, "usage: quillon-cli prepare"},
        {"two media", {media, media}, nullptr, 80, "usage: quillon-cli prepare"},
        {"unknown option", {"--fast", media}, nullptr, 80, "usage: quillon-cli prepare"},
        {"unknown code page", {"--codepage", "NO-SUCH-PAGE", media}, nullptr, 80,
         "quillon-cli: unknown code page 'NO-SUCH-PAGE'"},
    };
    for (const Case& c : cases) {
        // Set or cleared for every case; otherwise the first case's missing transcoder would stay
        // in force for the second, which needs a working one.
        if (c.transcoder)
            ::setenv("QUILLON_FFMPEG", c.transcoder, 1);
        else
            ::unsetenv("QUILLON_FFMPEG");
        ChildResult r = run(c.args);
        EXPECT_EQ(r.exitCode, c.status) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        // Only the start is compared, as the rest of a message may vary with the system.
        EXPECT_THAT(r.err, StartsWith(c.message)) << c.name;
        if (c.status == 1) {
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": one line: " << r.err;
        }
    }
    // Checked after all the cases: no failed run may leave a WAV that a later one would reuse.
    struct stat st {};
    EXPECT_NE(::stat((media + ".wav").c_str(), &st), 0);
    EXPECT_NE(::stat((garbage + ".wav").c_str(), &st), 0);

    // Help that was asked for goes to standard output with status 0, while the same usage text
    // after a mistake goes to standard error with 80.
    ChildResult help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out, StartsWith("usage: quillon-cli prepare"));
}

TEST_F(PrepareCommand, UsesTheTranscoderBesideItselfEvenUnderAFolderWithBlanks)
{
    std::string folder = scratch.filePath("Program Files");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    folder += "/Quillon app";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // The CLI is copied because it looks for a transcoder in its own folder, and this test needs
    // that folder to have blanks in its path.
    std::string cli = folder + "/quillon-cli";
    {
        // The block closes both streams before the copy is run. Linux refuses to execute a file
        // that is still open for writing.
        std::ifstream in(kCli, std::ios::binary);
        std::ofstream out(cli, std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_EQ(::chmod(cli.c_str(), 0755), 0);
    std::string log = scratch.filePath("beside.log");
    std::string beside = folder + "/ffmpeg";
    std::ofstream(beside) << "#!/bin/sh\necho \"$@\" >> '" << log << "'\nexec '"
                          << quillon::platform::findOnPath("ffmpeg") << "' \"$@\"\n";
    ASSERT_EQ(::chmod(beside.c_str(), 0755), 0);

    std::string media = tone("tone.mka");
    ChildResult r = run({media}, cli);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, media + ".wav\n");
    expectSixteenKilohertzMono(media + ".wav");
    std::string runs = readFileBytes(log);
    // The one transcoder run went through the program beside the CLI.
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1) << runs;
    // `-map 0:a:0` takes the first audio stream of the input. The filter after -af is left open.
    EXPECT_THAT(runs, HasSubstr("-y -i " + media + " -map 0:a:0 -af "));
}

} // namespace
