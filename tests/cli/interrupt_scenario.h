#pragma once
// quillon-cli generate and batch brought to each stage that waits (the local service's
// start, the login, the transcoder, the service's answer) and stopped there by Ctrl-C or
// SIGTERM. Shared by the test, which checks what the program leaves behind, and the
// benchmark, which measures how soon it stops against the one-second goal.
#include "platform/process.h"
#include "support/file_bytes.h"
#include "support/loopback_port.h"
#include "support/temp_folder.h"
#include "support/wave_bytes.h"
#include "varnok/scripted_server.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quillon::test::interrupt {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillon::testing::replyFrame;
using quillon::testing::Script;
using quillon::testing::ScriptedServer;
using quillon::testing::ServerConnection;

inline const std::string kCli = std::string(QUILLON_BUILD_DIR) + "/src/cli/quillon-cli";

inline void answer(ServerConnection& c, uint32_t type, const std::string& body)
{
    if (c.readFrame())
        c.send(replyFrame(type + 100, 0, body));
}

// The service's side, by connection: the program's check that something listens, its
// question whether this is a recognition service, then registration and login succeed,
// then whatever comes is taken and never answered.
inline Script registerThenLogin(int connection)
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

inline void PrintTo(const InterruptCase& c, std::ostream* os)
{
    *os << c.name;
}

inline const InterruptCase kCases[] = {
    {"generate_service_start_ctrl_c", "generate", Stage::ServiceStart, SIGINT},
    {"generate_login_ctrl_c", "generate", Stage::Login, SIGINT},
    {"generate_transcoder_sigterm", "generate", Stage::Extraction, SIGTERM},
    {"generate_upload_ctrl_c", "generate", Stage::Upload, SIGINT},
    {"batch_upload_sigterm", "batch", Stage::Upload, SIGTERM},
};

struct Stopped {
    std::chrono::steady_clock::duration took {};
    bool ended = false; // within the wait; otherwise killed
    int status = 0;     // as waitpid gives it
    std::string log;    // what the program printed
};

// One run: the fixture, the scripted service and the program, brought to the case's stage.
class Scenario {
public:
    explicit Scenario(const InterruptCase& c)
        : m_case(c)
    {
        if (::access(kCli.c_str(), X_OK) != 0) {
            m_error = kCli + " is not built";
            return;
        }
        fs::create_directories(path("tmp"));
        fs::create_directories(path("config"));
        std::vector<Script> scripts;
        for (int connection = 0; connection < 5; ++connection)
            scripts.push_back(registerThenLogin(c.stage == Stage::Login && connection != 1 ? 0 : connection));
        m_server = std::make_unique<ScriptedServer>(scripts, 20s);

        // A 16 kHz mono WAV goes up as it is; anything else goes through the transcoder,
        // which here plays its input at its natural pace (20 s).
        std::vector<std::string> env;
        if (c.stage == Stage::Extraction) {
            m_media = path("tone.wav").string();
            auto made = quillon::platform::runProcess(
                "ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "sine=frequency=300:duration=20:sample_rate=44100", m_media});
            if (!made.succeeded()) {
                m_error = made.output;
                return;
            }
            std::string slow = path("slow-ffmpeg").string();
            std::ofstream(slow) << "#!/bin/sh\necho $$ > '" << path("ffmpeg.pid").string()
                                << "'\nexec ffmpeg -re \"$@\"\n";
            fs::permissions(slow, fs::perms::owner_all);
            env.push_back("QUILLON_FFMPEG=" + slow);
        } else {
            m_media = path("talk.wav").string();
            quillon::test::writeFileBytes(m_media, quillon::test::pcmWaveBytes(std::vector<int16_t>(32000, 257)));
        }
        quillon::test::writeFileBytes(path("talk.txt"), "hello\n");
        quillon::test::writeFileBytes(path("list.tsv"), m_media + "\t" + path("talk.txt").string() + "\n");

        // The local service is started on demand when nothing answers on loopback. A copy of
        // the program finds the one beside it: here one that never comes up.
        std::string program = kCli;
        int port = m_server->port();
        if (c.stage == Stage::ServiceStart) {
            fs::create_directories(path("bin"));
            program = path("bin/quillon-cli").string();
            fs::copy_file(kCli, program);
            std::ofstream(path("bin/varnokd")) << "#!/bin/sh\necho $$ > '" << path("varnokd.started").string()
                                               << "'\nexec sleep 30\n";
            fs::permissions(path("bin/varnokd"), fs::perms::owner_all);
            port = quillon::test::unusedLoopbackPort();
        }
        std::string server = "127.0.0.1:" + std::to_string(port);
        std::vector<std::string> args = std::string(c.command) == "generate"
            ? std::vector<std::string> {"generate", m_media, path("talk.txt").string(), "-o", path("out.srt").string()}
            : std::vector<std::string> {"batch", path("list.tsv").string(), "-o", path("").string()};
        args.insert(args.end(), {"--server", server});
        m_cli = start(args, env, program);
        if (m_cli <= 0) {
            m_error = "cannot start " + program;
            return;
        }
        // Wait until the program is in the stage to interrupt, then well inside the wait.
        for (int i = 0; i < 2000 && !inStage(); ++i)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(200ms);
        if (!inStage())
            m_error = "never reached the stage: " + quillon::test::readFileBytes(path("cli.log"));
    }

    ~Scenario()
    {
        if (m_cli > 0 && !m_reaped) {
            ::kill(m_cli, SIGKILL);
            ::waitpid(m_cli, nullptr, 0);
        }
        if (m_server)
            m_server->finish();
    }

    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    // Why the scenario could not be set up; "" when the program waits in its stage.
    const std::string& error() const { return m_error; }
    fs::path path(const std::string& name) const { return m_dir.path() / name; }
    const std::string& media() const { return m_media; }

    // Sends the case's signal and waits up to `patience` for the program to end.
    Stopped interrupt(std::chrono::steady_clock::duration patience)
    {
        Stopped stopped;
        auto signalled = std::chrono::steady_clock::now();
        ::kill(m_cli, m_case.signal);
        pid_t waited = 0;
        while ((waited = ::waitpid(m_cli, &stopped.status, WNOHANG)) == 0
               && std::chrono::steady_clock::now() - signalled < patience)
            std::this_thread::sleep_for(2ms);
        stopped.took = std::chrono::steady_clock::now() - signalled;
        stopped.ended = waited == m_cli;
        if (!stopped.ended) {
            ::kill(m_cli, SIGKILL);
            ::waitpid(m_cli, &stopped.status, 0);
        }
        m_reaped = true;
        stopped.log = quillon::test::readFileBytes(path("cli.log"));
        return stopped;
    }

private:
    bool inStage() const
    {
        switch (m_case.stage) {
        case Stage::ServiceStart: return fs::exists(path("varnokd.started"));
        case Stage::Login: return m_server->connectionCount() >= 3;
        case Stage::Upload: return m_server->connectionCount() >= 5;
        case Stage::Extraction: return fs::exists(path("ffmpeg.pid"));
        }
        return false;
    }

    // Starts quillon-cli with its own temp root and settings; output to a file.
    pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                const std::string& program)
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
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argvp.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    InterruptCase m_case;
    quillon::test::TempDir m_dir {"quillon-cli-interrupt"};
    std::unique_ptr<ScriptedServer> m_server;
    std::string m_media;
    std::string m_error;
    pid_t m_cli = -1;
    bool m_reaped = false;
};

} // namespace quillon::test::interrupt
