// SignalWatcher in a child process of its own: the request reaches the program's loop, a
// loop that does not end is ended at the deadline, a second signal ends it at once, and
// programs started from it still die of the signals.

#include "platform/stop_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using quillon::platform::SignalWatcher;

enum class Loop { EndsOnRequest, NeverEnds, StartsAProgram };

struct ChildRun {
    int status = 0;
    double seconds = 0; // from the first signal to the end
};

// Forks a child that watches SIGTERM and SIGHUP and behaves as `loop`, sends it `count`
// SIGTERMs once it is ready, and waits for it (10 s at most).
ChildRun runChild(Loop loop, std::chrono::milliseconds deadline, int count)
{
    int ready[2];
    if (pipe(ready) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        std::atomic<int> asked{0};
        SignalWatcher watcher({SIGTERM, SIGHUP}, [&](int signal) { asked = signal; }, deadline);
        pid_t started = 0;
        if (loop == Loop::StartsAProgram) {
            started = fork();
            if (started == 0) {
                execl("/bin/sleep", "sleep", "10", static_cast<char*>(nullptr));
                _exit(127);
            }
        }
        (void)!write(ready[1], &started, sizeof started);
        if (loop == Loop::StartsAProgram) {
            int status = 0;
            waitpid(started, &status, 0);
            _exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 60 : 61);
        }
        for (int i = 0; i < 1000; ++i) {
            if (loop == Loop::EndsOnRequest && asked.load() == SIGTERM)
                _exit(50);
            std::this_thread::sleep_for(10ms);
        }
        _exit(70);
    }
    pid_t started = 0;
    (void)!read(ready[0], &started, sizeof started);
    close(ready[0]);
    close(ready[1]);
    // A started program is sent the signal once it runs as itself (before its exec it is
    // still a copy of the child, with the child's handler).
    for (int i = 0; started > 0 && i < 500; ++i) {
        std::ifstream comm("/proc/" + std::to_string(started) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "sleep")
            break;
        std::this_thread::sleep_for(2ms);
    }
    const auto sent = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(50ms); // two at once would arrive as one
        kill(started > 0 ? started : pid, SIGTERM);
    }
    ChildRun run;
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid, &run.status, WNOHANG) == pid) {
            run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
            return run;
        }
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &run.status, 0);
    run.seconds = 99;
    return run;
}

TEST(SignalWatcher, HandsTheSignalOverAndEndsTheProcessWhenTheLoopDoesNot)
{
    struct Case {
        const char* what;
        Loop loop;
        std::chrono::milliseconds deadline;
        int signals;
        int exitCode;
        double atLeast, atMost;
    };
    const Case cases[] = {
        {"the loop ends on the request", Loop::EndsOnRequest, 5000ms, 1, 50, 0, 3},
        {"a stuck loop is ended at the deadline", Loop::NeverEnds, 300ms, 1, 128 + SIGTERM, 0.25, 5},
        {"a second signal ends it at once", Loop::NeverEnds, 30000ms, 2, 128 + SIGTERM, 0, 5},
        {"a program started from it dies of the signal", Loop::StartsAProgram, 5000ms, 1, 60, 0, 5},
    };
    for (const Case& c : cases) {
        ChildRun run = runChild(c.loop, c.deadline, c.signals);
        ASSERT_TRUE(WIFEXITED(run.status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(run.status), c.exitCode) << c.what;
        EXPECT_GE(run.seconds, c.atLeast) << c.what;
        EXPECT_LE(run.seconds, c.atMost) << c.what;
    }
}

} // namespace
