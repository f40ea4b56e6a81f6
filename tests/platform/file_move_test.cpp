/*
 * Checks moving a finished file to its target, first refusing to overwrite and then replacing.
 * checkMoves runs the whole sequence on two folders, and the two tests call it with folders on one
 * file system and on two, where a plain rename cannot work and the bytes must be copied. It counts
 * the target folder's entries along the way, so a leftover temporary file shows up.
 */
#include "platform/file_move.h"
#include "platform/temp_folder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace quillon::platform {
namespace {

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

size_t entries(const std::string& folder)
{
    size_t n = 0;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened counts as 0 entries, which fails the checks for 1u.
    while (dirent* e = dir ? ::readdir(dir) : nullptr)
        n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    if (dir)
        ::closedir(dir);
    return n;
}

void checkMoves(const TempFolder& source, const TempFolder& target)
{
    std::string from = source.filePath("finished.wav");
    std::string to = target.filePath("movie.mp4.wav");
    std::ofstream(from) << "complete";
    std::ofstream(to) << "earlier";

    EXPECT_EQ(moveFileNoReplace(from, to), MoveOutcome::TargetExists);
    EXPECT_EQ(readText(to), "earlier");
    EXPECT_EQ(readText(from), "complete");
    EXPECT_EQ(entries(target.path()), 1u) << "no temporary file left beside the target";

    ::unlink(to.c_str());
    EXPECT_EQ(moveFileNoReplace(from, to), MoveOutcome::Moved);
    EXPECT_EQ(readText(to), "complete");
    EXPECT_FALSE(exists(from));
    EXPECT_EQ(entries(target.path()), 1u);

    std::string error;
    EXPECT_EQ(moveFileNoReplace(from, to + ".again", &error), MoveOutcome::Failed);
    EXPECT_NE(error.find("cannot create " + to + ".again"), std::string::npos) << error;
    // The folder no/such does not exist; the file at to must survive the failed move.
    EXPECT_EQ(moveFileNoReplace(to, target.filePath("no/such/folder.wav"), &error), MoveOutcome::Failed);
    EXPECT_TRUE(exists(to));

    // Replacing: the earlier file gives way to the whole new one, with no stray copy.
    std::ofstream(from) << "remade";
    EXPECT_EQ(moveFileReplacing(from, to), MoveOutcome::Moved);
    EXPECT_EQ(readText(to), "remade");
    EXPECT_FALSE(exists(from));
    EXPECT_EQ(entries(target.path()), 1u);
    std::ofstream(from) << "remade";
    EXPECT_EQ(moveFileReplacing(from, target.filePath("no/such/folder.wav"), &error), MoveOutcome::Failed);
    EXPECT_EQ(readText(from), "remade");
    EXPECT_EQ(entries(target.path()), 1u);
}

TEST(MoveFileNoReplace, WithinOneFileSystem)
{
    TempFolder source("quillon-test");
    TempFolder target("quillon-test");
    checkMoves(source, target);
}

TEST(MoveFileNoReplace, AcrossFileSystems)
{
    TempFolder source("quillon-test");
    const char* old = std::getenv("TMPDIR");
    // A copy, since the setenv below may invalidate what getenv returned.
    std::string saved = old ? old : "";
    ::setenv("TMPDIR", "/dev/shm", 1);
    // Only target's creation needs the changed TMPDIR; it is put back before the skip below can
    // leave the test.
    TempFolder target("quillon-test");
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");

    // Equal st_dev means one file system, and then this test would only repeat the one above.
    struct stat a {}, b {};
    if (!target.isValid() || ::stat(source.path().c_str(), &a) != 0 || ::stat(target.path().c_str(), &b) != 0
        || a.st_dev == b.st_dev)
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    checkMoves(source, target);
}

} // namespace
} // namespace quillon::platform
