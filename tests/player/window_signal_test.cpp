// The real `quillon`, started as a desktop session would start it (offscreen here, with a
// home of its own, a service port nothing listens on and no automatic login, so that no
// local service is started), made to play its media with a
// fresh edit not yet in the crash journal, then asked to end by a signal: it must end
// within its two seconds (a loaded machine gets several times that), as a normal exit,
// and leave the crash journal with the edit in it.

#include "player_test_media.h"

#include "subtitle/edit_journal.h"
#include "support/loopback_port.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quillon::player::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string fileText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts `argv` with the environment `changes` applied to ours; the child's pid.
pid_t startWith(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& changes)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const auto& change : changes)
            replaced |= text.rfind(change.first + "=", 0) == 0;
        if (!replaced)
            environment.push_back(text);
    }
    for (const auto& change : changes)
        environment.push_back(change.first + "=" + change.second);
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args, env;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : environment)
            env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    return pid;
}

// Waits up to `limit` for `pid` to end; its wait status, or -1 when it is still running.
int waitForExit(pid_t pid, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

TEST(WindowSignals, AfterPlayingTheWindowEndsOnTheSignalAndKeepsTheJournal)
{
    for (int signal : {SIGTERM, SIGHUP}) {
        quillon::test::TempDir home{"quillon-signal"};
        ASSERT_TRUE(home.valid());
        const fs::path root = home.path();
        for (const char* folder : {"config/quillon", "state", "data", "cache", "runtime"})
            fs::create_directories(root / folder);
        fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(root / "config/quillon/quillon.ini")
            << "[service]\naddress=127.0.0.1\nport=" << quillon::test::unusedLoopbackPort()
            << "\n[update]\nautoupdate=0\n[login]\nautologin=0\n";
        std::ofstream(root / "cues.srt") << "1\r\n00:00:00,500 --> 00:00:01,500\r\nfirst\r\n\r\n"
                                            "2\r\n00:00:02,000 --> 00:00:03,000\r\nsecond\r\n\r\n";
        const fs::path report = root / "probe";
        const std::string asan = std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "");
        const pid_t pid = startWith(
            {QUILLON_PROGRAM, (root / "cues.srt").string(), testMedia("av.mp4")},
            {{"HOME", root.string()},
             {"XDG_CONFIG_HOME", (root / "config").string()},
             {"XDG_STATE_HOME", (root / "state").string()},
             {"XDG_DATA_HOME", (root / "data").string()},
             {"XDG_CACHE_HOME", (root / "cache").string()},
             {"XDG_RUNTIME_DIR", (root / "runtime").string()},
             {"QT_QPA_PLATFORM", "offscreen"},
             {"SDL_AUDIODRIVER", "dummy"},
             {"LD_PRELOAD", QUILLON_WINDOW_PROBE},
             {"QUILLON_PROBE_REPORT", report.string()},
             // The probe is loaded ahead of the sanitizer's runtime; the window's leaks
             // are not what this test is about.
             {"ASAN_OPTIONS", asan + ":verify_asan_link_order=0:detect_leaks=0"}});
        ASSERT_GT(pid, 0);
        bool playing = false;
        for (int i = 0; i < 3000 && !playing; ++i) {
            std::this_thread::sleep_for(10ms);
            playing = fileText(report).find("playing") != std::string::npos;
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                break;
        }
        if (!playing) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            FAIL() << "the window did not play (probe: " << fileText(report) << ")";
        }
        const auto sent = std::chrono::steady_clock::now();
        kill(pid, signal);
        const int status = waitForExit(pid, 10s);
        const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        if (status == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            FAIL() << "still running 10 s after signal " << signal;
        }
        EXPECT_LT(took, 6.0) << "signal " << signal; // the goal is 2 s
        EXPECT_TRUE(WIFEXITED(status)) << "signal " << signal << ": ended by it, not on its own";
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        }
        const auto journals = subtitle::findAbandonedJournals((root / "state/quillon").string());
        ASSERT_EQ(journals.size(), 1u) << "signal " << signal;
        const auto content = subtitle::readJournal(journals.front());
        ASSERT_TRUE(content) << "signal " << signal;
        ASSERT_EQ(content->cues.size(), 2u);
        EXPECT_EQ(content->cues[0].text, "edited just before the end") << "signal " << signal;
    }
}

} // namespace
} // namespace quillon::player::test
