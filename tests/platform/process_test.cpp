#include "platform/process.h"
#include "platform/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sys/stat.h>

namespace quillon::platform {
namespace {

using ::testing::HasSubstr;

TEST(RunProcess, ArgumentsArriveLiterallyWithoutAShell)
{
    const std::vector<std::string> arguments = {
        "two  blanks", "\"double\" and 'single'", "a;b && c | d", "$HOME `id` $(id)", "", "*", "-x", "\\"};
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

    ProcessResult loud = runProcess("sh", {"-c", "i=0; while [ $i -lt 5000 ]; do echo line$i; i=$((i+1)); done"}, 100);
    EXPECT_TRUE(loud.succeeded());
    EXPECT_EQ(loud.output.size(), 100u);
    EXPECT_TRUE(loud.output.ends_with("line4999\n"));
}

TEST(ProcessResult, LastOutputLineSkipsBlanksAndProgressReturns)
{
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
    EXPECT_EQ(findOnPath(folder.path()), "");
    EXPECT_EQ(findOnPath(""), "");
}

} // namespace
} // namespace quillon::platform
