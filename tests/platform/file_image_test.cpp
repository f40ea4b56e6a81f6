/*
 * Checks that an image holds a file's bytes exactly, hands them over when moved, and is left empty
 * by a failed load. Both tests load the same image object more than once, so a load also has to
 * replace what the one before it left.
 */
#include "platform/file_image.h"
#include "platform/temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sys/stat.h>

namespace quillon::platform {
namespace {

std::string randomBytes(size_t size)
{
    // Seeding with the size gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(size);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

TEST(FileImage, HoldsSmallAndLargeFilesExactly)
{
    TempFolder folder("quillon-test");
    // Below and above the size where the block comes from its own mapping.
    for (size_t size : {size_t(0), size_t(1), size_t(4096), size_t(3) << 20}) {
        std::string path = folder.filePath("file" + std::to_string(size));
        std::string bytes = randomBytes(size);
        std::ofstream(path, std::ios::binary) << bytes;

        FileImage image;
        ASSERT_EQ(image.load(path, size), FileImage::Status::Ok) << size;
        ASSERT_EQ(image.size(), size);
        // Holds for size 0 too: a loaded file of no bytes is still an image, unlike a moved-from
        // one.
        ASSERT_FALSE(image.isEmpty());
        EXPECT_EQ(std::memcmp(image.data(), bytes.data(), size), 0);

        FileImage moved = std::move(image);
        EXPECT_TRUE(image.isEmpty());
        EXPECT_EQ(moved.size(), size);
        // The limit is inclusive: 4096 bytes load with limit 4096 above and are TooLarge for 4095.
        // No limit lies below 0, so the empty file loads again.
        EXPECT_EQ(image.load(path, size ? size - 1 : 0), size ? FileImage::Status::TooLarge : FileImage::Status::Ok);
    }
}

TEST(FileImage, RefusesWhatIsNotAReadableFile)
{
    TempFolder folder("quillon-test");
    std::string fifo = folder.filePath("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string file = folder.filePath("file");
    std::ofstream(file) << "content";

    FileImage image;
    ASSERT_EQ(image.load(file, 100), FileImage::Status::Ok);
    EXPECT_EQ(image.load(fifo, 100), FileImage::Status::NotARegularFile) << "and does not wait for a writer";
    EXPECT_TRUE(image.isEmpty());
    EXPECT_EQ(image.load(folder.path(), 100), FileImage::Status::NotARegularFile);
    EXPECT_EQ(image.load(folder.filePath("missing"), 100), FileImage::Status::CannotOpen);
    EXPECT_EQ(image.size(), 0u);
}

} // namespace
} // namespace quillon::platform
