/*
 * Runs real programs such as sh, cat, printf and sleep to check how they are started, fed, ended
 * and reported on. runProcess waits for a program and returns a ProcessResult that keeps apart a
 * failed start, an exit code, a signal, a stop and a time limit. ConnectedProcess leaves its
 * program running and talks to it over a socket until stop. Further tests cover the last line of
 * an output and the search for executables.
 */
#include "platform/process.h"
#include "platform/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <sys/stat.h>

namespace quillon::platform {
namespace {

using ::testing::HasSubstr;

TEST(RunProcess, ArgumentsArriveLiterallyWithoutAShell)
{
    const std::vector<std::string> arguments = {
        "two  blanks", "\"double\" and 'single'", "a;b && c | d", "$HOME `id` $(id)", "", "*", "-x", "\\"};
    // printf gets a backslash and an n in its format and turns them into a newline itself. It
    // reuses the format for each further argument, so each comes back on a line of its own, the
    // empty one as an empty line.
    std::vector<std::string> args = {"%s\\n"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    ProcessResult r = runProcess("printf", args);
    ASSERT_TRUE(r.succeeded()) << r.describe("printf");
    std::string expected;
    for (const std::string& a : arguments)
        expected += a + "\n";
    EXPECT_EQ(r.output, expected);
}

TEST(RunProcess, ReportsExitCodesSignalsAndStartFailures)
{
    ProcessResult exit3 = runProcess("sh", {"-c", "echo out; echo err >&2; exit 3"});
    EXPECT_TRUE(exit3.started);
    EXPECT_TRUE(exit3.exited);
    EXPECT_EQ(exit3.exitCode, 3);
    EXPECT_FALSE(exit3.succeeded());
    EXPECT_EQ(exit3.output, "out\nerr\n");
    EXPECT_EQ(exit3.describe("sh"), "sh ended with exit code 3");

    // $$ is the shell's own pid, so the shell dies by a signal and has no exit code.
    ProcessResult killed = runProcess("sh", {"-c", "kill -9 $$"});
    EXPECT_TRUE(killed.started);
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_FALSE(killed.succeeded());

    for (std::string missing : {std::string("/nonexistent/folder/ffmpeg"), std::string("quillon-no-such-program")}) {
        ProcessResult r = runProcess(missing, {});
        EXPECT_FALSE(r.started) << missing;
        EXPECT_EQ(r.startError, ENOENT);
        EXPECT_THAT(r.describe(missing), HasSubstr("cannot start " + missing + ": No such file"));
    }

    TempFolder folder("quillon-test");
    std::string plain = folder.filePath("plain");
    std::ofstream(plain) << "echo never\n";
    ::chmod(plain.c_str(), 0644);
    // A program's argument ends at its first NUL, so this one could not arrive whole and is
    // refused before the start.
    ProcessResult withNul = runProcess("printf", {std::string("a\0b", 3)});
    EXPECT_FALSE(withNul.started);
    EXPECT_EQ(withNul.startError, EINVAL);

    ProcessResult notExecutable = runProcess(plain, {});
    EXPECT_FALSE(notExecutable.started);
    EXPECT_EQ(notExecutable.startError, EACCES);
}

TEST(RunProcess, InputIsEmptyAndOnlyTheOutputsTailIsKept)
{
    // Reading standard input must end at once instead of waiting for a terminal.
    ProcessResult cat = runProcess("cat", {});
    EXPECT_TRUE(cat.succeeded());
    EXPECT_EQ(cat.output, "");

    // The last lines have 9 bytes with their newline, so the 100 kept are 11 whole lines, line4989
    // to line4999, and the newline before them.
    ProcessResult loud = runProcess("sh", {"-c", "i=0; while [ $i -lt 5000 ]; do echo line$i; i=$((i+1)); done"}, 100);
    EXPECT_TRUE(loud.succeeded());
    EXPECT_EQ(loud.output.size(), 100u);
    EXPECT_TRUE(loud.output.ends_with("line4999\n"));
}

// A program and the one it started, both sleeping; the second's pid is printed first.
ProcessOptions quick(std::stop_token stop = {}, std::chrono::milliseconds limit = std::chrono::milliseconds(0))
{
    // A limit of zero means none: the runs below that pass no limit end normally or by their stop
    // token.
    ProcessOptions options;
    options.stop = std::move(stop);
    options.timeLimit = limit;
    return options;
}

bool processGone(pid_t pid)
{
    // A killed grandchild is reaped by init; until then it may linger as a zombie.
    for (int i = 0; i < 200; ++i) {
        // Signal 0 sends nothing and only asks whether the pid exists. With 200 tries 5 ms apart
        // the wait is about one second.
        if (::kill(pid, 0) != 0)
            return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        // The state is the third field; splitting at blanks finds it as long as the program's name
        // has none, as with sleep.
        std::string pidText, name, state;
        if (stat >> pidText >> name >> state && state == "Z")
            return true;
        ::usleep(5000);
    }
    return false;
}

TEST(RunProcess, StopAndTimeLimitEndTheProgramAndWhatItStarted)
{
    const std::vector<std::string> sleepers = {"-c", "sleep 30 & echo $!; sleep 30"};
    struct Case {
        const char* name;
        bool stopFromAnotherThread;
        std::chrono::milliseconds limit;
    };
    for (const Case& c : {Case {"stop", true, std::chrono::milliseconds(0)},
                          Case {"time limit", false, std::chrono::milliseconds(300)}}) {
        std::stop_source source;
        std::thread stopper;
        if (c.stopFromAnotherThread) {
            stopper = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                source.request_stop();
            });
        }
        auto started = std::chrono::steady_clock::now();
        ProcessResult r = runProcess("sh", sleepers, quick(source.get_token(), c.limit));
        auto took = std::chrono::steady_clock::now() - started;
        // Joined before any ASSERT can return, because destroying a joinable thread ends the whole
        // test program. In the time limit case no thread was started.
        if (stopper.joinable())
            stopper.join();
        EXPECT_TRUE(r.started) << c.name;
        EXPECT_EQ(r.stopped, c.stopFromAnotherThread) << c.name;
        EXPECT_EQ(r.timedOut, !c.stopFromAnotherThread) << c.name;
        EXPECT_FALSE(r.succeeded()) << c.name;
        // The sleepers would take 30 s; a loaded machine still ends them in well under 10.
        EXPECT_LT(took, std::chrono::seconds(10)) << c.name;
        EXPECT_THAT(r.describe("sh"), HasSubstr("stopped")) << c.name;
        pid_t grandchild = std::atoi(r.output.c_str());
        ASSERT_GT(grandchild, 0) << c.name << ": " << r.output;
        EXPECT_TRUE(processGone(grandchild)) << c.name << ": the program's own child is ended too";
    }

    // A stop requested beforehand counts as stopped, and the program is not started at all.
    std::stop_source early;
    early.request_stop();
    ProcessResult never = runProcess("sh", {"-c", "echo ran"}, quick(early.get_token()));
    EXPECT_FALSE(never.started);
    EXPECT_TRUE(never.stopped);
    EXPECT_EQ(never.output, "");

    // A token that is never triggered changes nothing.
    std::stop_source unused;
    ProcessResult normal = runProcess("sh", {"-c", "echo ok"}, quick(unused.get_token()));
    EXPECT_TRUE(normal.succeeded());
    EXPECT_EQ(normal.output, "ok\n");
}

TEST(ConnectedProcess, TalksOverItsSocketAndLeavesWhenDropped)
{
    ConnectedProcess worker;
    ASSERT_TRUE(worker.start("cat"));
    ASSERT_GE(worker.socket(), 0);
    const char hello[] = "ping\n";
    ASSERT_EQ(::write(worker.socket(), hello, 5), 5);
    char echo[5] = {};
    size_t got = 0;
    // A read may bring fewer bytes than asked for, so reading goes on until all five are there.
    while (got < 5) {
        ssize_t n = ::read(worker.socket(), echo + got, 5 - got);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(std::string(echo, 5), "ping\n");
    // Kept because stop sets pid to -1. An ended process not yet waited for would still answer
    // signal 0, so the kill check below proves it was reaped.
    int pid = worker.pid();
    worker.stop(false); // cat ends at the end of its input
    EXPECT_EQ(worker.pid(), -1);
    EXPECT_NE(::kill(pid, 0), 0) << "reaped";

    ConnectedProcess stubborn;
    ASSERT_TRUE(stubborn.start("sleep", {"30"}));
    auto started = std::chrono::steady_clock::now();
    // sleep does not read its input, so the end of that input would not make it leave as cat does.
    stubborn.stop(true);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "sleep 30 was killed";

    ConnectedProcess missing;
    EXPECT_FALSE(missing.start("/nonexistent/worker"));
    EXPECT_EQ(missing.startError(), ENOENT);
}

TEST(ProcessResult, LastOutputLineSkipsBlanksAndProgressReturns)
{
    // A carriage return ends a line like a newline does, and lines of blanks are passed over.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"only", "only"},
        {"first\nsecond\n", "second"},
        {"a\nerror: bad input\n\n  \n", "error: bad input"},
        {"size=1kB\rsize=2kB\r", "size=2kB"},
        {"\n\n", ""},
    };
    for (const auto& [output, expected] : cases) {
        ProcessResult r;
        r.output = output;
        EXPECT_EQ(r.lastOutputLine(), expected) << output;
    }
}

TEST(FindOnPath, FindsExecutablesOnly)
{
    std::string sh = findOnPath("sh");
    EXPECT_FALSE(sh.empty());
    EXPECT_EQ(sh.front(), '/');
    EXPECT_EQ(findOnPath(sh), sh);
    EXPECT_EQ(findOnPath("quillon-no-such-program"), "");
    TempFolder folder("quillon-test");
    std::string plain = folder.filePath("plain");
    std::ofstream(plain) << "echo never\n";
    ::chmod(plain.c_str(), 0644);
    EXPECT_EQ(findOnPath(plain), "");
    // A folder usually has its execute bits set, so the bits alone would not rule it out.
    EXPECT_EQ(findOnPath(folder.path()), "");
    EXPECT_EQ(findOnPath(""), "");
}

} // namespace
} // namespace quillon::platform
