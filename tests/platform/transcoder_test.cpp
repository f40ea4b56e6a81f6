/*
 * Checks the program's own folder against the running executable, and the order in which a
 * transcoder is chosen: setter, then QUILLON_FFMPEG, then the default search. Setter and
 * environment are process-wide, so each step builds on the one before, and the end clears both.
 */
#include "platform/process.h"
#include "platform/program_folder.h"
#include "platform/transcoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace quillon::platform {
namespace {

TEST(ProgramFolder, IsTheFolderOfThisExecutable)
{
    std::string folder = programFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    EXPECT_NE(folder.back(), '/');
    char self[4096];
    // readlink adds no terminating null, hence the string built from `n` below.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(self, static_cast<size_t>(n)).rfind(folder + "/", 0), 0u);
}

TEST(Transcoder, OverrideReplacesTheSearch)
{
    ::unsetenv("QUILLON_FFMPEG");
    setTranscoderOverride(std::nullopt);
    std::string found = transcoderProgram();
    // The default is the build's choice looked up on PATH (nothing sits beside the tests).
    EXPECT_EQ(found, findOnPath(QUILLON_FFMPEG_PROGRAM_FOR_TESTS));
    EXPECT_NE(transcoderSearchDescription().find("'ffmpeg' in " + programFolder()), std::string::npos);

    ::setenv("QUILLON_FFMPEG", "/nonexistent/ffmpeg", 1);
    // A path that does not exist gives an empty result, with no fall back to the default.
    EXPECT_EQ(transcoderProgram(), "");
    EXPECT_NE(transcoderSearchDescription().find("/nonexistent/ffmpeg"), std::string::npos);
    ::setenv("QUILLON_FFMPEG", "sh", 1);
    EXPECT_EQ(transcoderProgram(), findOnPath("sh"));

    setTranscoderOverride("quillon-no-such-program");
    EXPECT_EQ(transcoderProgram(), "") << "the setter wins over the environment";
    setTranscoderOverride(std::nullopt);
    // Clearing the override uncovers the environment's "sh", which is still set.
    EXPECT_EQ(transcoderProgram(), findOnPath("sh"));
    ::unsetenv("QUILLON_FFMPEG");
}

} // namespace
} // namespace quillon::platform
