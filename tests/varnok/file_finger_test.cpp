#include "varnok.h"
#include "varnok_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <string>

using namespace quillon::testing;

namespace {

std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) % 256);
    return bytes;
}

TEST(VarnokFileFinger, GivesTheMd5OfTheWholeContentInLowercaseHex)
{
    TempDir dir;
    const struct {
        const char* name;
        std::string content;
        const char* digest;
    } cases[] = {
        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"short", "secret", "5ebe2294ecd0e0f08eab7690d2a6ee69"},
        // Longer than any read block, ending in a partial one.
        {"several blocks", pattern(3 * (1 << 20) + 17), "a9a3d18cac8c95d4bdeae2d821be2e00"},
    };
    for (const auto& c : cases) {
        char* finger = file_finger(dir.file(c.name, c.content).c_str());
        ASSERT_NE(finger, nullptr) << c.name;
        EXPECT_STREQ(finger, c.digest) << c.name;
        std::free(finger);
    }
}

TEST(VarnokFileFinger, UnreadableFilesGiveNullAndSayWhy)
{
    TempDir dir;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(file_finger(dir.path("missing").c_str()), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "fopen: No such file or directory\n");

    // A folder opens but cannot be read: no digest of nothing passes for it.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(file_finger(dir.path("").c_str()), nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStderr(), "");

    // A FIFO nobody writes to and an endless device are refused at once, not read forever.
    ASSERT_EQ(::mkfifo(dir.path("pipe").c_str(), 0600), 0);
    for (const std::string& endless : {dir.path("pipe"), std::string("/dev/zero")}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(file_finger(endless.c_str()), nullptr) << endless;
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("not a regular file"), std::string::npos);
    }
}

}  // namespace
