// quillon-cli generate against a scripted service: what the user is told when the media
// cannot be turned into audio, and when the service's result cannot be right.
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"
#include "support/wave_bytes.h"
#include "varnok/scripted_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using quillon::testing::ScriptedServer;
using quillon::testing::ServerConnection;
using quillon::testing::replyFrame;
using quillon::testing::replyHeader;

// QUILLON_BUILD_DIR is a string literal set by the build, so the tests run the program from the
// build tree and not one installed on PATH. Each test checks with access() first, so a missing
// binary reads as "not built" rather than as a wrong exit code.
const std::string kCli = std::string(QUILLON_BUILD_DIR) + "/src/cli/quillon-cli";

// Two runs with different transcoders: the first names a file that does not exist, the second a
// script that fails with control sequences in its message. Both must end with 87.
TEST(GenerateCommand, AMissingTranscoderIsNamedWithItsOwnExitCode)
{
    ASSERT_EQ(::access(kCli.c_str(), X_OK), 0) << kCli << " is not built";
    quillon::test::TempDir dir("quillon-cli-generate");
    // The listening check, then every request succeeds.
    std::atomic<int> connection {0};
    // The counter is captured by reference and so must outlive the server. It is declared first
    // and therefore destroyed last.
    ScriptedServer server([&connection](ServerConnection& c) {
        int n = connection++;
        if (n == 0)
            return;
        // A reply carries the request's type plus 100 and status 0. Only login, type 2, needs a
        // body, because the program takes its session from there.
        if (auto frame = c.readFrame())
            c.send(replyFrame(frame->header.type + 100, 0, frame->header.type == 2 ? R"({"session":"s"})" : ""));
    });
    ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    ::setenv("QUILLON_FFMPEG", dir.file("no-such-ffmpeg").c_str(), 1);
    // The file has to exist, so that the run fails for want of a transcoder and not for want of
    // the media.
    quillon::test::writeFileBytes(dir.file("talk.mp4"), "not a film");
    quillon::test::writeFileBytes(dir.file("talk.txt"), "hello\n");

    auto run = quillon::test::runChild({kCli, "generate", dir.file("talk.mp4"), dir.file("talk.txt"), "--server",
                                        "127.0.0.1:" + std::to_string(server.port())},
                                       dir.path());
    ::unsetenv("QUILLON_FFMPEG");
    EXPECT_EQ(run.exitCode, 87) << run.err;
    EXPECT_NE(run.err.find("no transcoder found"), std::string::npos) << run.err;
    // The message must also give the path that was looked for, so a mistyped QUILLON_FFMPEG can be
    // spotted.
    EXPECT_NE(run.err.find("no-such-ffmpeg"), std::string::npos) << run.err;
    // Neither subtitles nor a WAV may appear beside the media after a failed run.
    EXPECT_FALSE(fs::exists(dir.file("talk.srt")));
    EXPECT_FALSE(fs::exists(dir.file("talk.mp4.wav")));
    // Finishing the server before reading its count keeps a connection still being handled from
    // being missed.
    server.finish();
    // The listening check, the question whether it is a recognition service, registration,
    // login and logout: no upload was tried.
    EXPECT_EQ(server.connectionCount(), 5);

    // A transcoder's words reach the terminal without its control sequences.
    std::string noisy = dir.file("noisy-ffmpeg");
    // The doubled backslashes leave the escapes for the shell's printf, which turns \033 into ESC
    // and \007 into BEL. On a terminal the first sequence would change the window title and the
    // second clear the screen.
    quillon::test::writeFileBytes(noisy, "#!/bin/sh\nprintf '\\033]0;retitled\\007\\033[2Jcannot decode\\n' >&2\nexit 1\n");
    ::chmod(noisy.c_str(), 0755);
    ::setenv("QUILLON_FFMPEG", noisy.c_str(), 1);
    auto loud = quillon::test::runChild({kCli, "generate", dir.file("talk.mp4"), dir.file("talk.txt"), "--server",
                                         "127.0.0.1:" + std::to_string(server.port())},
                                        dir.path());
    ::unsetenv("QUILLON_FFMPEG");
    EXPECT_EQ(loud.exitCode, 87) << loud.err;
    // Each control byte becomes one question mark and the printable rest stays. ESC gives the
    // first, then BEL and the second ESC stand side by side and give the pair before "[2J".
    EXPECT_NE(loud.err.find("?]0;retitled??[2Jcannot decode"), std::string::npos) << loud.err;
    EXPECT_EQ(loud.err.find('\033'), std::string::npos);
    EXPECT_EQ(loud.err.find('\007'), std::string::npos);
}

// A service that takes any upload and answers it with `result`; connection 0 is the
// listening check.
void answerWith(ServerConnection& c, int connection, const std::string& result)
{
    // Returning without a reply is enough here, since the check only asks whether something
    // accepts the connection.
    if (connection == 0)
        return;
    auto frame = c.readFrame();
    // A client that closes without sending a request leaves no frame to answer.
    if (!frame)
        return;
    // Type 6 is the upload, the one request whose frame is followed by raw audio and text. The
    // others are complete once the frame is read.
    if (frame->header.type != 6) {
        c.send(replyFrame(frame->header.type + 100, 0, frame->header.type == 2 ? R"({"session":"s"})" : ""));
        return;
    }
    // Reads a number out of the JSON body without a parser: from the quoted name to the next
    // colon, then stoul skips blanks and stops at the first non-digit. `"audio_size": 32044,`
    // gives 32044. The body must contain the name.
    auto size = [&frame](const std::string& name) {
        auto at = frame->body.find("\"" + name + "\"");
        at = frame->body.find(':', at);
        return std::stoul(frame->body.substr(at + 1));
    };
    // The upload is answered twice: a bare header before the data is taken, then the result once
    // all of it has arrived. The announced sizes say how much to discard, audio first and text
    // second. If the audio breaks off, && skips the text and no result is sent.
    c.send(replyHeader(106, 0, 0, 0));
    if (c.discard(size("audio_size")) && c.discard(size("text_size")))
        c.send(replyFrame(106, 0, result));
}

TEST(GenerateCommand, AResultThatCannotBeRightLeavesTheEarlierOutputAndFails)
{
    ASSERT_EQ(::access(kCli.c_str(), X_OK), 0) << kCli << " is not built";
    quillon::test::TempDir dir("quillon-cli-generate-result");
    ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    // One second of 16 kHz mono: used as it is, no transcoder needed.
    quillon::test::writeFileBytes(dir.file("talk.wav"), quillon::test::pcmWaveBytes(std::vector<int16_t>(16000, 100), 16000, 1));
    quillon::test::writeFileBytes(dir.file("talk.txt"), "hello\n");
    const std::string earlier = "1\n00:00:00,000 --> 00:00:01,000\nkept\n\n";
    // The first result holds no cue at all. The second is well formed, but its cue ends at 30 s
    // while the audio lasts 16000 / 16000 = 1 s.
    const char* const results[] = {"\n", "1,0\n00:00:00,000 --> 00:00:30,000\nhello\n\n"};
    for (const char* result : results) {
        // Written anew for each result, so that damage done in one round cannot affect the next.
        quillon::test::writeFileBytes(dir.file("talk.srt"), earlier);
        // A fresh counter and server per round make connection 0 the listening check again.
        std::atomic<int> connection {0};
        ScriptedServer server([&connection, result](ServerConnection& c) { answerWith(c, connection++, result); });
        auto run = quillon::test::runChild({kCli, "generate", dir.file("talk.wav"), dir.file("talk.txt"), "--server",
                                            "127.0.0.1:" + std::to_string(server.port())},
                                           dir.path());
        EXPECT_NE(run.exitCode, 0) << run.err;
        // The expected words are Chinese for "data format error".
        EXPECT_NE(run.err.find("数据格式错误"), std::string::npos) << run.err;
        // Compared byte for byte: the old subtitles must be neither truncated nor replaced.
        EXPECT_EQ(quillon::test::readFileBytes(dir.file("talk.srt")), earlier) << run.err;
        server.finish();
    }
}

// With --report the user keeps which cues to check: the ones the service marked (status 3),
// in UTF-8 whatever the code page; nothing when the job fails.
TEST(GenerateCommand, TheReportNamesTheCuesTheServiceMarked)
{
    ASSERT_EQ(::access(kCli.c_str(), X_OK), 0) << kCli << " is not built";
    quillon::test::TempDir dir("quillon-cli-generate-report");
    ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    // 32000 samples at 16 kHz make 2 s, so the second cue, ending at 1.8 s, lies within the audio.
    quillon::test::writeFileBytes(dir.file("talk.wav"), quillon::test::pcmWaveBytes(std::vector<int16_t>(32000, 100), 16000, 1));
    // The second line is 你好 in GBK, bytes that are not valid UTF-8. The run is told so with
    // --codepage GBK.
    quillon::test::writeFileBytes(dir.file("talk.txt"), "hello\n\xC4\xE3\xBA\xC3\n");
    // The first line of a cue is its number and its status. "1,0" is an unmarked cue and "2,3" a
    // marked one, so the report must list only cue 2.
    const std::string result = "1,0\r\n00:00:00,100 --> 00:00:00,900\r\nhello\r\n\r\n"
                               "2,3\r\n00:00:01,000 --> 00:00:01,800\r\n\xC4\xE3\xBA\xC3\r\n\r\n";
    // The count carries on into the second run, whose listening check is then no longer connection
    // 0. It ends in answerWith at the missing frame instead.
    std::atomic<int> connection {0};
    ScriptedServer server([&](ServerConnection& c) { answerWith(c, connection++, result); });
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    auto run = quillon::test::runChild({kCli, "generate", dir.file("talk.wav"), dir.file("talk.txt"), "--report",
                                        dir.file("talk.check.json"), "--codepage", "GBK", "--server", address},
                                       dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("1 marked for checking"), std::string::npos) << run.err;
    const std::string report = quillon::test::readFileBytes(dir.file("talk.check.json"));
    // The tabs after the colons belong to the report's format and are matched exactly. The cue
    // text is expected in UTF-8 although the service sent it in GBK.
    for (const char* expected : {"\"to_check\":\t[2]", "\"text\":\t\"你好\"", "\"start\":\t\"00:00:01,000\"",
                                 "\"check\":\tfalse", "\"check\":\ttrue", "\"cue_count\":\t2"})
        EXPECT_NE(report.find(expected), std::string::npos) << expected << " not in\n" << report;

    // A report that cannot be written fails the command, the subtitles written all the same.
    auto unwritable = quillon::test::runChild({kCli, "generate", dir.file("talk.wav"), dir.file("talk.txt"), "-o",
                                               dir.file("again.srt"), "--report", dir.file("no-folder/r.json"),
                                               "--server", address},
                                              dir.path());
    EXPECT_NE(unwritable.exitCode, 0);
    EXPECT_NE(unwritable.err.find("no-folder/r.json"), std::string::npos) << unwritable.err;
    EXPECT_TRUE(fs::exists(dir.file("again.srt")));

    // With --report as the last argument there is no name left for it to take.
    auto missing = quillon::test::runChild({kCli, "generate", dir.file("talk.wav"), dir.file("talk.txt"), "--report"},
                                           dir.path());
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_NE(missing.err.find("--report needs a file name"), std::string::npos) << missing.err;
    server.finish();
}

} // namespace

TEST(GenerateCommand, ATranscriptOfNoKnownEncodingIsRefusedNamingItsLine)
{
    ASSERT_EQ(::access(kCli.c_str(), X_OK), 0) << kCli << " is not built";
    quillon::test::TempDir dir("quillon-cli-generate-encoding");
    std::atomic<int> uploads {0};
    ScriptedServer server([&uploads](ServerConnection& c) {
        if (auto frame = c.readFrame()) {
            // The comparison adds 1 for an upload and 0 for any other request.
            uploads += frame->header.type == 6;
            c.send(replyFrame(frame->header.type + 100, 0, frame->header.type == 2 ? R"({"session":"s"})" : ""));
        }
    });
    ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    quillon::test::writeFileBytes(dir.file("talk.wav"), quillon::test::pcmWaveBytes(std::vector<int16_t>(16000, 100), 16000, 1));
    // 0x80 cannot start a UTF-8 character and 0xFF never occurs in one, so the second line is
    // invalid under the code page given.
    quillon::test::writeFileBytes(dir.file("talk.txt"), "hello\n\x80\xFF\xFE\x80 there\n");
    auto run = quillon::test::runChild({kCli, "generate", "--codepage", "UTF-8", dir.file("talk.wav"),
                                        dir.file("talk.txt"), "--server", "127.0.0.1:" + std::to_string(server.port())},
                                       dir.path());
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("line 2"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir.file("talk.srt")));
    server.finish();
    // Read after finish(), so an upload on a late connection would still be counted.
    EXPECT_EQ(uploads.load(), 0) << "nothing went up";
}
