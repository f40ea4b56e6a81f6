/*
 * Checks two lookups that report trouble through their result: whether a path can be read, with
 * the reason when it cannot, and where a helper program lies. The first test builds files, a
 * folder, a link and a pipe and runs their paths through a table. The second tries a name that is
 * missing beside the executable and one that is there.
 */
#include "platform/file_check.h"
#include "platform/program_folder.h"

#include "support/file_bytes.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillon::platform;
namespace fs = std::filesystem;

TEST(CheckReadableFile, SaysWhyAPathCannotBeRead)
{
    quillon::test::TempDir dir;
    quillon::test::writeFileBytes(dir.file("ok.txt"), "12345");
    quillon::test::writeFileBytes(dir.file("locked.txt"), "x");
    ::chmod(dir.file("locked.txt").c_str(), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    fs::create_directory(dir.file("folder"));
    fs::create_symlink(dir.file("ok.txt"), dir.file("link.txt"));
    // Root can open a file of mode 0, so what locked.txt should give depends on who runs the test.
    bool root = ::geteuid() == 0;

    struct Case {
        std::string path;
        bool readable;
        std::string why;
    };
    // The length 3 keeps the NUL inside the last path; made from the literal alone it would be
    // just "a".
    const Case cases[] = {
        {dir.file("ok.txt"), true, ""},
        {dir.file("link.txt"), true, ""},
        {dir.file("missing.txt"), false, "No such file or directory"},
        {dir.file("folder"), false, "it is a folder"},
        {dir.file("pipe"), false, "not a regular file"}, // never opened: that would block
        {dir.file("locked.txt"), root, root ? "" : "Permission denied"},
        {std::string("a\0b", 3), false, "the path contains a NUL byte"},
    };
    for (const Case& c : cases) {
        FileCheck check = checkReadableFile(c.path);
        EXPECT_EQ(check.readable, c.readable) << c.path;
        EXPECT_EQ(check.why, c.why) << c.path;
    }
    EXPECT_EQ(checkReadableFile(dir.file("ok.txt")).size, 5);
    EXPECT_TRUE(isDirectory(dir.file("folder")));
    EXPECT_FALSE(isDirectory(dir.file("ok.txt")));
}

TEST(CompanionProgram, BesideUsFirstAndTheBuildTreeOnlyFromTheBuildTree)
{
    // This test runs from the build tree, so the build-tree path is allowed here.
    ASSERT_TRUE(runningFromBuildTree());
    quillon::test::TempDir dir;
    std::string tool = dir.file("tool");
    quillon::test::writeFileBytes(tool, "#!/bin/sh\n");
    ::chmod(tool.c_str(), 0755);
    // No such program lies beside the test, so the second argument is the answer, provided it
    // exists: the absent path below gives an empty string.
    EXPECT_EQ(companionProgram("quillon-no-such-companion", tool), tool);
    EXPECT_EQ(companionProgram("quillon-no-such-companion"), "");
    EXPECT_EQ(companionProgram("quillon-no-such-companion", dir.file("absent")), "");
    // Our own executable is beside us, by definition.
    std::string self = fs::read_symlink("/proc/self/exe").filename().string();
    EXPECT_EQ(companionProgram(self, tool), programFolder() + "/" + self);
}
