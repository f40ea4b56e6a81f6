/*
 * Makes real folders on disk and inspects them with stat calls. The first test checks name, mode
 * and removal when the scope closes; the second points TMPDIR at another folder, then at a missing
 * one, and finally puts the earlier setting back.
 */
#include "platform/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace quillon::platform {
namespace {

bool exists(const std::string& path)
{
    // lstat looks at a link itself, so even a dangling one counts as existing.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(TempFolder, IsPrivateUniqueAndRemovedWithItsContents)
{
    std::string kept;
    {
        TempFolder a("quillon-test");
        TempFolder b("quillon-test");
        ASSERT_TRUE(a.isValid()) << a.errorText();
        ASSERT_TRUE(b.isValid());
        EXPECT_NE(a.path(), b.path());
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(a.path().rfind(tempRoot() + "/quillon-test-", 0), 0u) << a.path();

        struct stat st {};
        ASSERT_EQ(::stat(a.path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        std::ofstream(a.filePath("raw.wav")) << "x";
        ASSERT_EQ(::mkdir(a.filePath("sub").c_str(), 0700), 0);
        std::ofstream(a.filePath("sub/deeper")) << "y";
        // A removal that followed this link would reach outside the folder, into /etc.
        ASSERT_EQ(::symlink("/etc", a.filePath("link").c_str()), 0);
        kept = a.path();
    }
    EXPECT_FALSE(exists(kept));
    EXPECT_TRUE(exists("/etc/hostname")) << "links are removed, not followed";
}

TEST(TempFolder, FollowsTmpdirAndReportsWhenItCannotCreate)
{
    const char* old = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer; afterwards `old` only tells set from
    // unset.
    std::string saved = old ? old : "";
    TempFolder parent("quillon-test");
    ASSERT_TRUE(parent.isValid());

    ::setenv("TMPDIR", (parent.path() + "/").c_str(), 1);
    // The slash added to TMPDIR is expected to be gone from the root.
    EXPECT_EQ(tempRoot(), parent.path());
    {
        TempFolder inner("x");
        EXPECT_TRUE(inner.isValid());
        EXPECT_EQ(inner.path().rfind(parent.path() + "/x-", 0), 0u);
    }
    ::setenv("TMPDIR", (parent.path() + "/missing").c_str(), 1);
    TempFolder failed("x");
    EXPECT_FALSE(failed.isValid());
    EXPECT_NE(failed.errorText().find("cannot create a temporary folder in " + parent.path() + "/missing"),
              std::string::npos);

    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

} // namespace
} // namespace quillon::platform
