// quillon-cli against the real service: the first generate on a fresh machine starts
// varnokd --local, makes an account and logs in by itself; the aligner times the cues.

#include "jobs/service_endpoint.h"
#include "text/code_page.h"
#include "platform/credentials.h"
#include "platform/process.h"
#include "subtitle/subrip.h"
#include "support/file_bytes.h"
#include "support/loopback_port.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <varnok.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace quillon;
namespace fs = std::filesystem;
using quillon::test::readFileBytes;
using quillon::test::writeFileBytes;

namespace {

// Adjacent string literals are joined when compiled, so the build has to define QUILLON_BUILD_DIR
// and QUILLON_SOURCE_DIR as quoted strings.
const char kCli[] = QUILLON_BUILD_DIR "/src/cli/quillon-cli";
const char kMakeMedia[] = QUILLON_SOURCE_DIR "/scripts/make-speech-media.sh";

// One line per expected cue. The tests write these lines as the transcript and later compare the
// cues with them by index, so order and count matter. The Chinese lines have different bytes in
// UTF-8 and GBK, which lets the code page run tell the two apart.
const std::vector<std::string> kLines = {
    "今天我们来聊一聊字幕的制作。",
    "Making subtitles by hand takes a long time.",
    "有了时间轴对齐，几分钟就能完成。",
    "Thank you for watching.",
};

// What one CLI run left behind. The exit code stays -1 when the process did not end by itself, so
// a killed run matches none of the expected codes.
struct CliRun {
    int exitCode = -1;
    std::string out; // stdout and stderr together
};

// Gives each test its own folder, port and therefore its own service and remembered login. The
// environment variables are set in the test process, and the CLI and the service it starts work
// from them.
class MainJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure returns from SetUp here, before the environment is pointed into a folder
        // that could not be made.
        ASSERT_TRUE(m_temp.valid());
        // Everything per-user lives in the test's own folder: no real account is touched.
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        ::setenv("LANG", "C.UTF-8", 1);
        ::unsetenv("LC_ALL");
        // The port is picked anew for each test, so a service left from another test is not met by
        // chance.
        m_server = "127.0.0.1:" + std::to_string(test::unusedLoopbackPort());
        m_port = std::stoi(m_server.substr(10));
    }

    // Runs after a failed assertion too, so the background service does not outlive its test.
    // Where no service was started there is no id file and nothing happens.
    void TearDown() override { stopService(); }

    // Stops the service the CLI started for us (its id is in the data folder).
    void stopService()
    {
        // A missing or unreadable file fails the extraction and ends the call quietly. The test
        // for pid > 0 matters because kill() takes zero and negative ids as whole groups of
        // processes.
        std::ifstream pidFile(m_dir / "data/quillon/service/varnokd.pid");
        int pid = 0;
        if (pidFile >> pid && pid > 0 && ::kill(pid, SIGTERM) == 0) {
            // Signal 0 delivers nothing and only tells whether the process exists. 100 polls 50 ms
            // apart give the service about 5 s to end after SIGTERM, and callers may then delete
            // or inspect its folder.
            for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::kill(pid, SIGKILL);
        }
    }

    // hello.wav (16 kHz mono, "hello there" spoken) and its transcript hello.txt.
    void makeHelloThere()
    {
        // The speech is written first at the synthesiser's own rate, then converted to 16 kHz mono
        // with 16 bits. A failed ASSERT in here leaves only this helper, so callers wrap the call
        // in ASSERT_NO_FATAL_FAILURE to stop as well.
        platform::ProcessResult spoken = platform::runProcess(
            "espeak-ng", {"-v", "en-us", "-w", (m_dir / "raw.wav").string(), "hello there"});
        ASSERT_TRUE(spoken.succeeded()) << spoken.output;
        platform::ProcessResult resampled = platform::runProcess(
            "sox", {(m_dir / "raw.wav").string(), "-r", "16000", "-c", "1", "-b", "16", (m_dir / "hello.wav").string()});
        ASSERT_TRUE(resampled.succeeded()) << resampled.output;
        writeFileBytes(m_dir / "hello.txt", "hello there\n");
    }

    // The login remembered for this test's service.
    int rememberedLogin(const platform::SettingsStore& settings, std::string& user, std::string& password)
    {
        // The place is derived from the same address text that the tests pass as --server, so this
        // looks where the CLI should have stored the login. The tests take 1 as a login found and
        // 0 as none.
        return platform::LoadCredentials(settings, jobs::loginPlace(settings, *jobs::parseServiceEndpoint(m_server)),
                                         user, password);
    }

    // Runs the CLI through "sh -c", which merges stderr into stdout in the order written. The
    // shell's $0 is the CLI path and "$@" the arguments, so blanks in them need no quoting. With
    // exec the CLI replaces the shell, and the exit code is its own.
    CliRun cli(std::vector<std::string> args, const std::string& input = {})
    {
        std::string script = "exec \"$0\" \"$@\" 2>&1";
        // Input goes through a file in the test's folder, under one fixed name. Runs on several
        // threads therefore must not pass input; those that run together here pass none.
        if (!input.empty()) {
            writeFileBytes(m_dir / "stdin.txt", input);
            script = "exec \"$0\" \"$@\" <\"" + (m_dir / "stdin.txt").string() + "\" 2>&1";
        }
        std::vector<std::string> argv {"-c", script, kCli};
        argv.insert(argv.end(), args.begin(), args.end());
        platform::ProcessResult result = platform::runProcess("/bin/sh", argv, 1 << 20);
        return {result.exited ? result.exitCode : -1, result.output};
    }

    // Makes the video; returns the start of each line's speech in milliseconds.
    std::vector<int> makeMedia(const fs::path& transcript, const fs::path& video)
    {
        // The script prints a start and an end for each line, such as "200 2300", and the loop
        // keeps the starts. EXPECT is used because an ASSERT cannot leave a function that returns
        // a value, so callers check the number of onsets themselves.
        platform::ProcessResult made = platform::runProcess(kMakeMedia, {transcript.string(), video.string()});
        EXPECT_TRUE(made.succeeded()) << made.output;
        std::vector<int> onsets;
        std::istringstream lines(made.output);
        int start = 0, end = 0;
        while (lines >> start >> end)
            onsets.push_back(start);
        return onsets;
    }

    // Every line ends in a line feed, the last one included.
    std::string transcriptText() const
    {
        std::string text;
        for (const std::string& line : kLines)
            text += line + "\n";
        return text;
    }

    // Compares the cue texts byte for byte, so the caller passes them in the encoding of the file.
    // There must be at least as many onsets as texts, since both are read with the same index.
    void expectTimedCues(const fs::path& srt, const std::vector<int>& onsets, const std::vector<std::string>& texts)
    {
        subtitle::SubtitleList cues;
        ASSERT_EQ(subtitle::readSubRip(srt.string(), cues), 1) << srt;
        // Has to be fatal: with more cues than texts the loop would read past the end of both
        // vectors.
        ASSERT_EQ(cues.size(), texts.size()) << readFileBytes(srt);
        for (size_t i = 0; i < cues.size(); ++i) {
            EXPECT_EQ(cues[i].text, texts[i]);
            double start = cues[i].start.toSeconds() * 1000.0;
            // Speech that starts at 1200 ms accepts a cue start from 950 to 1450 ms.
            EXPECT_NEAR(start, onsets[i], 250.0) << "cue " << i + 1 << " of " << srt;
            EXPECT_GT(cues[i].end.toSeconds(), cues[i].start.toSeconds());
        }
    }

    // Must stay above m_dir, which is initialised from it; members are built in the order they are
    // declared.
    test::TempDir m_temp {"quillon-e2e"};
    fs::path m_dir = m_temp.path();
    std::string m_server;
    int m_port = 0;
};

} // namespace

// Two runs against one service. The first has to set everything up, the second has to find the
// service and the login already there.
TEST_F(MainJobTest, FirstGenerateSetsEverythingUpAndCuesMeetTheSpeech)
{
    writeFileBytes(m_dir / "talk.txt", transcriptText());
    std::vector<int> onsets = makeMedia(m_dir / "talk.txt", m_dir / "talk.mp4");
    // Guards the onset lookups in expectTimedCues, which trust the two counts to agree.
    ASSERT_EQ(onsets.size(), kLines.size());

    // UTF-8 transcript, UTF-8 code page, default output name.
    CliRun first = cli({"generate", (m_dir / "talk.mp4").string(), (m_dir / "talk.txt").string(), "--server", m_server});
    ASSERT_EQ(first.exitCode, 0) << first.out;
    EXPECT_NE(first.out.find("started the local recognition service"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("made the account"), std::string::npos) << first.out;
    // Each stage line must appear exactly once. The second search starts one character after the
    // first hit, so any repeat is found.
    for (const char* stage : {"正在上传音频，请稍后…\n", "正在上传文本，请稍后…\n", "正在生成字幕，请稍后…\n"}) {
        size_t at = first.out.find(stage);
        EXPECT_NE(at, std::string::npos) << stage;
        EXPECT_EQ(first.out.find(stage, at + 1), std::string::npos) << "one line per stage: " << stage;
    }
    // No -o was given, so the result is expected beside the media: talk.mp4 gives talk.srt.
    expectTimedCues(m_dir / "talk.srt", onsets, kLines);

    // GBK transcript under the GBK code page: uploaded as it is, SubRip written in GBK.
    ASSERT_TRUE(text::setCodePage("GBK"));
    // Converted with the code page set in this process. The CLI is a process of its own and is
    // told by --codepage, so the two must name the same one.
    std::vector<std::string> gbkLines;
    for (const std::string& line : kLines)
        gbkLines.push_back(text::utf8ToCodePage(line));
    writeFileBytes(m_dir / "talk-gbk.txt", text::utf8ToCodePage(transcriptText()));
    CliRun second = cli({"generate", "--codepage", "GBK", (m_dir / "talk.mp4").string(),
                      (m_dir / "talk-gbk.txt").string(), "-o", (m_dir / "gbk.srt").string(), "--server", m_server});
    ASSERT_EQ(second.exitCode, 0) << second.out;
    // Searches for the bare word "started", which is broader than the message of the first run.
    EXPECT_EQ(second.out.find("started"), std::string::npos) << "the running service is reused";
    EXPECT_EQ(second.out.find("made the account"), std::string::npos) << "the remembered login is reused";
    expectTimedCues(m_dir / "gbk.srt", onsets, gbkLines);

    // The password the CLI made up is remembered, and printed or logged nowhere.
    std::string user, password;
    platform::SettingsStore settings((m_dir / "config/quillon/quillon.ini").string());
    ASSERT_EQ(rememberedLogin(settings, user, password), 1);
    // Has to hold before the searches below: an empty password would be found at position 0 of any
    // text and make them fail for the wrong reason.
    ASSERT_GE(password.size(), 16u);
    // The settings file must not hold the password in readable form, even though the login can be
    // loaded back through it.
    EXPECT_EQ(readFileBytes(settings.filePath()).find(password), std::string::npos);
    for (const std::string& text : {first.out, second.out, readFileBytes(m_dir / "data/quillon/service/varnokd.log")})
        EXPECT_EQ(text.find(password), std::string::npos);
}

// First a list that is refused as a whole, then one with two good jobs, a missing video and an
// over-long transcript. The copies of a.mp4 carry the same speech, so one set of onsets serves
// both good jobs.
TEST_F(MainJobTest, BatchGoesOnPastAFailedJobAndSummarises)
{
    writeFileBytes(m_dir / "a.txt", transcriptText());
    std::vector<int> onsets = makeMedia(m_dir / "a.txt", m_dir / "a.mp4");
    fs::copy_file(m_dir / "a.mp4", m_dir / "c.mp4");
    writeFileBytes(m_dir / "c.txt", transcriptText());
    writeFileBytes(m_dir / "long.txt", std::string(100, 'x') + "\n"); // over-long: left out
    fs::create_directory(m_dir / "out");
    // The names are relative, and the expected messages further down show them joined to the
    // folder of the list. The comment line and the blank line must not count as jobs.
    writeFileBytes(m_dir / "list.txt", "a.mp4\ta.txt\n"
                                 "# the second one does not exist\n"
                                 "missing.mp4\ta.txt\n"
                                 "c.mp4\tc.txt\n"
                                 "\n"
                                 "a.mp4\tlong.txt\n");
    // The same media twice would write one output twice.
    CliRun clash = cli({"batch", (m_dir / "list.txt").string(), "--server", m_server});
    // Without -o both a.mp4 lines would end in a.srt, so the batch is refused before any job runs.
    EXPECT_EQ(clash.exitCode, 80) << clash.out;
    fs::copy_file(m_dir / "a.mp4", m_dir / "d.mp4");
    writeFileBytes(m_dir / "list.txt", "a.mp4\ta.txt\nmissing.mp4\ta.txt\nc.mp4\tc.txt\nd.mp4\tlong.txt\n");

    CliRun batch = cli({"batch", (m_dir / "list.txt").string(), "-o", (m_dir / "out").string(), "--report", "--server",
                        m_server});
    // One failed job decides the exit code although two others succeeded.
    EXPECT_EQ(batch.exitCode, 86) << batch.out;
    EXPECT_NE(batch.out.find("以下文件行字数超长（大于30字），建议不超过15字：\r\n" + (m_dir / "long.txt").string()),
              std::string::npos)
        << batch.out;
    // The numbers follow the jobs' places in the list. The job left out keeps number 4, and the
    // failure of job 2 does not stop job 3.
    EXPECT_NE(batch.out.find("1  字幕已生成  " + (m_dir / "a.mp4").string()), std::string::npos) << batch.out;
    EXPECT_NE(batch.out.find("2  字幕生成失败  " + (m_dir / "missing.mp4").string()), std::string::npos);
    EXPECT_NE(batch.out.find("3  字幕已生成  " + (m_dir / "c.mp4").string()), std::string::npos);
    EXPECT_NE(batch.out.find("4  left out"), std::string::npos);
    EXPECT_NE(batch.out.find("耗时："), std::string::npos);
    // Just one job failed. The one left out for its long line must not add a second failure
    // report.
    size_t failure = batch.out.find("生成字幕文件失败！");
    ASSERT_NE(failure, std::string::npos);
    EXPECT_EQ(batch.out.find("生成字幕文件失败！", failure + 1), std::string::npos) << "one failure report";
    expectTimedCues(m_dir / "out/a.srt", onsets, kLines);
    expectTimedCues(m_dir / "out/c.srt", onsets, kLines);
    EXPECT_FALSE(fs::exists(m_dir / "out/missing.srt"));
    EXPECT_FALSE(fs::exists(m_dir / "out/d.srt"));
    // --report: which cues to check, beside each job's subtitles.
    EXPECT_NE(readFileBytes(m_dir / "out/a.check.json").find("\"to_check\""), std::string::npos);
    EXPECT_TRUE(fs::exists(m_dir / "out/c.check.json"));
    EXPECT_FALSE(fs::exists(m_dir / "out/missing.check.json"));
}

// Follows one login through an unknown user, a wrong password, success, a wiped service and
// logout. After each step the remembered login is read back, because a refused login must leave
// nothing behind.
TEST_F(MainJobTest, LoginRemembersOnlyAWorkingLoginAndLogoutForgets)
{
    // One store object serves the whole test while the CLI rewrites the file, so each lookup has
    // to show what the file holds at that moment.
    platform::SettingsStore settings((m_dir / "config/quillon/quillon.ini").string());
    std::string user, password;

    // Nobody named alice yet; the login starts the local service on the way.
    CliRun unknown = cli({"login", "alice", "--server", m_server}, "pw-1\n");
    // An unknown user gives 23 and a wrong password for a known one gives 21.
    EXPECT_EQ(unknown.exitCode, 23) << unknown.out;
    EXPECT_EQ(rememberedLogin(settings, user, password), 0);

    // Makes the account through the client library instead of the CLI. It needs the service that
    // the refused login has just started.
    subtitle_context* context = subtitle_start("127.0.0.1", m_port);
    ASSERT_EQ(subtitle_regist(context, "alice", "pw-1", "alice@example.org"), 0);
    subtitle_end(context);

    CliRun wrong = cli({"login", "alice", "--server", m_server}, "not-it\n");
    EXPECT_EQ(wrong.exitCode, 21) << wrong.out;
    EXPECT_EQ(rememberedLogin(settings, user, password), 0);

    CliRun right = cli({"login", "alice", "--server", m_server}, "pw-1\n");
    ASSERT_EQ(right.exitCode, 0) << right.out;
    EXPECT_EQ(right.out.find("pw-1"), std::string::npos);
    ASSERT_EQ(rememberedLogin(settings, user, password), 1);
    EXPECT_EQ(user, "alice");
    // The input was "pw-1" with a line feed, which must not become part of the password.
    EXPECT_EQ(password, "pw-1");

    // The local service lost its data (say it was wiped): the next job registers the
    // remembered login again instead of failing for good.
    stopService();
    fs::remove_all(m_dir / "data/quillon/service");
    ASSERT_NO_FATAL_FAILURE(makeHelloThere());
    CliRun again = cli({"generate", (m_dir / "hello.wav").string(), (m_dir / "hello.txt").string(), "--server", m_server});
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_TRUE(fs::exists(m_dir / "hello.srt"));
    ASSERT_EQ(rememberedLogin(settings, user, password), 1);
    EXPECT_EQ(user, "alice") << "the remembered login stays what the user chose";

    CliRun out = cli({"logout", "--server", m_server});
    EXPECT_EQ(out.exitCode, 0) << out.out;
    EXPECT_EQ(rememberedLogin(settings, user, password), 0);
}

// Three CLI processes race through first-time setup. All must succeed, yet only one may report
// starting the service and only one making the account.
TEST_F(MainJobTest, GeneratesStartedTogetherOnAFreshMachineShareOneAccount)
{
    ASSERT_NO_FATAL_FAILURE(makeHelloThere());

    // Nothing runs and nothing is remembered yet: every run wants to start the service,
    // make the account and remember its login at the same moment.
    constexpr int kRuns = 3;
    // Sized before the threads start, so each writes its own element and nothing is reallocated
    // under them.
    std::vector<CliRun> runs(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i)
        threads.emplace_back([&, i] {
            // The index is captured by value because the loop goes on changing it. Each run writes
            // its own output file, so only the service and the account are contended.
            runs[i] = cli({"generate", (m_dir / "hello.wav").string(), (m_dir / "hello.txt").string(), "-o",
                           (m_dir / ("out" + std::to_string(i) + ".srt")).string(), "--server", m_server});
        });
    // The results are read only after every thread has ended.
    for (std::thread& t : threads)
        t.join();
    int started = 0, made = 0;
    for (int i = 0; i < kRuns; ++i) {
        EXPECT_EQ(runs[i].exitCode, 0) << runs[i].out;
        EXPECT_TRUE(fs::exists(m_dir / ("out" + std::to_string(i) + ".srt")));
        // The comparison adds 1 for a run that printed the message and 0 otherwise.
        started += runs[i].out.find("started the local recognition service") != std::string::npos;
        made += runs[i].out.find("made the account") != std::string::npos;
    }
    EXPECT_EQ(started, 1) << "one service for all";
    EXPECT_EQ(made, 1) << "one account for all";

    // The service wrote its own id once it listened, and that is the one answering.
    std::ifstream pidFile(m_dir / "data/quillon/service/varnokd.pid");
    int pid = 0;
    ASSERT_TRUE(pidFile >> pid);
    EXPECT_TRUE(platform::processExists(pid));

    // The remembered login works afterwards.
    platform::SettingsStore settings((m_dir / "config/quillon/quillon.ini").string());
    std::string user, password;
    ASSERT_EQ(rememberedLogin(settings, user, password), 1);
    subtitle_context* context = subtitle_start("127.0.0.1", m_port);
    // Starts as null so that the free() below is valid even when the login fails and no session is
    // handed out.
    char* session = nullptr;
    EXPECT_EQ(subtitle_login(context, user.c_str(), password.c_str(), &session), 0);
    std::free(session);
    subtitle_end(context);

    // Returns only after the service has had its time to end, so the check that follows sees the
    // finished cleanup.
    stopService();
    EXPECT_FALSE(fs::exists(m_dir / "data/quillon/service/varnokd.pid")) << "the service takes its id away at exit";
}

// 80 is expected for a wrong command line and 81 for an input that cannot be used. The port stays
// without a service throughout, so every refusal has to come from the CLI's own checks.
TEST_F(MainJobTest, BadCommandLinesAndInputsAreRefusedBeforeAnyService)
{
    writeFileBytes(m_dir / "t.txt", "hello\n");
    writeFileBytes(m_dir / "m.wav", "not really");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    // Several cases fix which check comes first. An unknown option with a missing list gives 80,
    // so options are judged before the list is opened; --force with the same list gives 81, as the
    // option is accepted.
    const Case cases[] = {
        {{"generate", (m_dir / "m.wav").string()}, 80},
        {{"generate", (m_dir / "m.wav").string(), (m_dir / "t.txt").string(), "-o", (m_dir / "x.doc").string()}, 80},
        {{"generate", (m_dir / "m.wav").string(), (m_dir / "t.txt").string(), "--server", "localhost:1"}, 80},
        {{"generate", (m_dir / "m.wav").string(), (m_dir / "t.txt").string(), "--bogus"}, 80},
        {{"generate", (m_dir / "none.mp4").string(), (m_dir / "t.txt").string()}, 81},
        {{"generate", (m_dir / "m.wav").string(), m_dir.string()}, 81},
        {{"batch", (m_dir / "none.list").string()}, 81},
        // Each command takes only its own options: --force is batch's.
        {{"generate", (m_dir / "m.wav").string(), (m_dir / "t.txt").string(), "--force"}, 80},
        {{"batch", (m_dir / "none.list").string(), "--force"}, 81},
        {{"batch", (m_dir / "none.list").string(), "--bogus"}, 80},
        {{"batch"}, 80},
        {{"login", "--bogus", "someone"}, 80},
        {{"login", ""}, 80},
        {{"batch", "--help"}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--server", m_server});
        // A case that brings its own --server keeps its arguments as they are, so the bad address
        // is the only one the CLI sees.
        if (std::find(c.args.begin(), c.args.end(), "--server") != c.args.end())
            args = c.args;
        CliRun run = cli(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
    }
    EXPECT_FALSE(fs::exists(m_dir / "data/quillon/service")) << "no service was started for any of them";
    writeFileBytes(m_dir / "bad.list", "only-one-column\n");
    EXPECT_EQ(cli({"batch", (m_dir / "bad.list").string(), "--server", m_server}).exitCode, 81);
}
