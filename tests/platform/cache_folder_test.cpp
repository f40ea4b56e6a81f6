/*
 * Checks that sweeping a cache area deletes a folder left unused for longer than the limit, and
 * spares one asked for again, a link, and what the link points to. XDG_CACHE_HOME is set to a
 * temporary folder first, so that both privateCacheFolder and sweepCacheArea work inside it.
 */
#include "platform/cache_folder.h"
#include "platform/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

namespace quillon::platform {
namespace {

// lstat looks at a link itself, so a link counts as existing even when its target is gone.
bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void makeOld(const std::string& path, int days)
{
    const timespec then {std::time(nullptr) - days * 24 * 3600, 0};
    const timespec times[2] {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(CacheFolder, SweepRemovesOnlyOurFoldersUnusedForLong)
{
    TempFolder home("quillon-test");
    ASSERT_TRUE(home.isValid());
    ::setenv("XDG_CACHE_HOME", home.path().c_str(), 1);

    const std::string used = privateCacheFolder("prepared", "/media/a.mp4");
    const std::string unused = privateCacheFolder("prepared", "/media/b.mp4");
    ASSERT_FALSE(used.empty());
    ASSERT_FALSE(unused.empty());
    EXPECT_NE(used, unused);
    // Written before the folder is aged, since adding an entry renews a folder's modification
    // time.
    std::ofstream(unused + "/b.mp4.wav") << "RIFF";
    makeOld(unused, 30);
    makeOld(used, 30);
    EXPECT_EQ(privateCacheFolder("prepared", "/media/a.mp4"), used); // used again: fresh

    // A link in the area, to an old folder elsewhere, is neither followed nor removed.
    const std::string elsewhere = home.filePath("elsewhere");
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    std::ofstream(elsewhere + "/keep") << "x";
    makeOld(elsewhere, 30);
    const std::string link = home.path() + "/quillon/prepared/link";
    ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);

    // With a limit of 14 days, unused at 30 days goes; used was aged alike but renewed by the
    // second request, so the count is 1.
    EXPECT_EQ(sweepCacheArea("prepared", std::chrono::hours(24 * 14)), 1);
    EXPECT_FALSE(exists(unused));
    EXPECT_TRUE(exists(used));
    EXPECT_TRUE(exists(link));
    EXPECT_TRUE(exists(elsewhere + "/keep"));
    EXPECT_EQ(sweepCacheArea("missing-area", std::chrono::hours(1)), 0);
    ::unsetenv("XDG_CACHE_HOME");
}

} // namespace
} // namespace quillon::platform
