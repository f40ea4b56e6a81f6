// quillon-cli generate and batch stopped by Ctrl-C or SIGTERM at each stage that waits:
// the local service's start, the login, the transcoder, the service's answer. Within a second the program ends with
// 128 + the signal, and leaves no output, no scratch folder and no child behind.
#include "platform/process.h"
#include "support/file_bytes.h"
#include "support/loopback_port.h"
#include "support/temp_folder.h"
#include "support/wave_bytes.h"
#include "varnok/scripted_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillon::testing::ScriptedServer;
using quillon::testing::ServerConnection;
using quillon::testing::Script;
using quillon::testing::replyFrame;

const std::string kCli = std::string(QUILLON_BUILD_DIR) + "/src/cli/quillon-cli";

void answer(ServerConnection& c, uint32_t type, const std::string& body)
{
    if (c.readFrame())
        c.send(replyFrame(type + 100, 0, body));
}

// The service's side, by connection: the program's check that something listens, its
// question whether this is a recognition service, then registration and login succeed,
// then whatever comes is taken and never answered.
Script registerThenLogin(int connection)
{
    return [connection](ServerConnection& c) {
        if (connection == 1)
            answer(c, 5, "");
        else if (connection == 2)
            answer(c, 1, "");
        else if (connection == 3)
            answer(c, 2, R"({"session":"s-1"})");
        else
            c.readUntilClosed();
    };
}

enum class Stage { ServiceStart, Login, Extraction, Upload };

struct InterruptCase {
    const char* name;
    const char* command; // generate or batch
    Stage stage;
    int signal;
};

void PrintTo(const InterruptCase& c, std::ostream* os)
{
    *os << c.name;
}

const InterruptCase kCases[] = {
    {"generate_service_start_ctrl_c", "generate", Stage::ServiceStart, SIGINT},
    {"generate_login_ctrl_c", "generate", Stage::Login, SIGINT},
    {"generate_transcoder_sigterm", "generate", Stage::Extraction, SIGTERM},
    {"generate_upload_ctrl_c", "generate", Stage::Upload, SIGINT},
    {"batch_upload_sigterm", "batch", Stage::Upload, SIGTERM},
};

class CliInterrupt : public ::testing::TestWithParam<InterruptCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::access(kCli.c_str(), X_OK), 0) << kCli << " is not built";
        fs::create_directories(m_dir.path() / "tmp");
        fs::create_directories(m_dir.path() / "config");
    }

    fs::path path(const std::string& name) const { return m_dir.path() / name; }

    // Starts quillon-cli with its own temp root and settings; output to a file.
    pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                std::string program = kCli)
    {
        std::vector<std::string> env = {"TMPDIR=" + path("tmp").string(), "XDG_CONFIG_HOME=" + path("config").string(),
                                        "XDG_DATA_HOME=" + path("data").string(), "LANG=C.UTF-8",
                                        "PATH=/usr/local/bin:/usr/bin:/bin"};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<std::string> argv {program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argvp, envp;
        for (auto& a : argv)
            argvp.push_back(a.data());
        argvp.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string log = path("cli.log").string();
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argvp.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    quillon::test::TempDir m_dir {"quillon-cli-interrupt"};
};

TEST_P(CliInterrupt, StopsWithinASecondAndLeavesNothing)
{
    const InterruptCase& c = GetParam();
    std::vector<Script> scripts;
    for (int connection = 0; connection < 5; ++connection)
        scripts.push_back(registerThenLogin(c.stage == Stage::Login && connection != 1 ? 0 : connection));
    ScriptedServer server(scripts, 20s);

    // A 16 kHz mono WAV goes up as it is; anything else goes through the transcoder,
    // which here plays its input at its natural pace (20 s).
    std::string media;
    std::vector<std::string> env;
    if (c.stage == Stage::Extraction) {
        media = path("tone.wav").string();
        auto made = quillon::platform::runProcess("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                             "sine=frequency=300:duration=20:sample_rate=44100", media});
        ASSERT_TRUE(made.succeeded()) << made.output;
        std::string slow = path("slow-ffmpeg").string();
        std::ofstream(slow) << "#!/bin/sh\necho $$ > '" << path("ffmpeg.pid").string() << "'\nexec ffmpeg -re \"$@\"\n";
        fs::permissions(slow, fs::perms::owner_all);
        env.push_back("QUILLON_FFMPEG=" + slow);
    } else {
        media = path("talk.wav").string();
        std::string wave = quillon::test::pcmWaveBytes(std::vector<int16_t>(32000, 257));
        quillon::test::writeFileBytes(media, wave);
    }
    quillon::test::writeFileBytes(path("talk.txt"), "hello\n");
    quillon::test::writeFileBytes(path("list.tsv"), media + "\t" + path("talk.txt").string() + "\n");

    // The local service is started on demand when nothing answers on loopback. A copy of
    // the program finds the one beside it: here one that never comes up.
    std::string program = kCli;
    int servicePid = 0;
    int port = server.port();
    if (c.stage == Stage::ServiceStart) {
        fs::create_directories(path("bin"));
        program = path("bin/quillon-cli").string();
        fs::copy_file(kCli, program);
        std::ofstream(path("bin/varnokd")) << "#!/bin/sh\necho $$ > '" << path("varnokd.started").string()
                                           << "'\nexec sleep 30\n";
        fs::permissions(path("bin/varnokd"), fs::perms::owner_all);
        port = quillon::test::unusedLoopbackPort();
    }
    std::string server_ = "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> args = std::string(c.command) == "generate"
        ? std::vector<std::string> {"generate", media, path("talk.txt").string(), "-o", path("out.srt").string()}
        : std::vector<std::string> {"batch", path("list.tsv").string(), "-o", path("").string()};
    args.insert(args.end(), {"--server", server_});
    pid_t cli = start(args, env, program);
    ASSERT_GT(cli, 0);

    // Wait until the program is in the stage to interrupt.
    auto inStage = [&] {
        switch (c.stage) {
        case Stage::ServiceStart: return fs::exists(path("varnokd.started"));
        case Stage::Login: return server.connectionCount() >= 3;
        case Stage::Upload: return server.connectionCount() >= 5;
        case Stage::Extraction: return fs::exists(path("ffmpeg.pid"));
        }
        return false;
    };
    for (int i = 0; i < 1000 && !inStage(); ++i)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(200ms); // well inside the wait
    ASSERT_TRUE(inStage()) << quillon::test::readFileBytes(path("cli.log"));

    auto signalled = std::chrono::steady_clock::now();
    ::kill(cli, c.signal);
    int status = 0;
    pid_t waited = 0;
    while ((waited = ::waitpid(cli, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - signalled < 5s)
        std::this_thread::sleep_for(5ms);
    auto took = std::chrono::steady_clock::now() - signalled;
    if (waited == 0) {
        ::kill(cli, SIGKILL);
        ::waitpid(cli, &status, 0);
    }
    std::string log = quillon::test::readFileBytes(path("cli.log"));
    EXPECT_LT(took, 1s) << log;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself rather than stopping: " << log;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << log;
    EXPECT_NE(log.find("stopped"), std::string::npos) << log;

    EXPECT_FALSE(fs::exists(path("out.srt")));
    EXPECT_FALSE(fs::exists(path("talk.srt")));
    EXPECT_FALSE(fs::exists(media + ".wav")) << "no half-made WAV";
    EXPECT_TRUE(fs::is_empty(path("tmp"))) << "scratch folders are removed";
    if (c.stage == Stage::Extraction) {
        int transcoder = 0;
        std::ifstream(path("ffmpeg.pid")) >> transcoder;
        ASSERT_GT(transcoder, 0);
        EXPECT_NE(::kill(transcoder, 0), 0) << "the transcoder was ended and reaped";
    }
    if (c.stage == Stage::ServiceStart) {
        std::ifstream(path("varnokd.started")) >> servicePid;
        ASSERT_GT(servicePid, 0);
        // It is not our child: ended, it is gone or a zombie left for the system to reap.
        std::string stat = quillon::test::readFileBytes("/proc/" + std::to_string(servicePid) + "/stat");
        size_t state = stat.rfind(") ");
        EXPECT_TRUE(stat.empty() || (state != std::string::npos && stat.compare(state + 2, 1, "Z") == 0))
            << "the half-started service was ended: " << stat;
        if (!stat.empty())
            ::kill(servicePid, SIGKILL);
        EXPECT_FALSE(fs::exists(path("data/quillon/service/varnokd.pid")));
    }
    server.finish();
}

INSTANTIATE_TEST_SUITE_P(Stages, CliInterrupt, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
