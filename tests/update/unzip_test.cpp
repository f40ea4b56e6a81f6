// Extraction of packages: what a good package gives, and the checks that do not show up
// end to end (links already in the way, damaged data, limits).

#include "support/file_bytes.h"
#include "support/temp_folder.h"
#include "update/my_unzip.h"
#include "update/release_package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace quillon::update {
namespace {

using test::TempDir;

// Uses the same path on every call, so a second package made in one test takes the place of the
// first.
std::string zipOf(const TempDir& dir, const std::vector<ZipEntry>& entries)
{
    std::string path = dir.file("package.zip");
    std::string error;
    EXPECT_TRUE(writeZip(path, entries, error)) << error;
    return path;
}

// lstat looks at the entry itself and does not follow a link. If the call fails, st stays zeroed
// and the result is 0.
unsigned modeOf(const fs::path& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(CMyUnZip, ExtractsFoldersFilesAndExecutableBits)
{
    TempDir dir;
    std::string zip = zipOf(dir, {{"bin/", {}, {}, 040755},
                                  {"bin/quillon", {}, "program", 0100755},
                                  {"share/quillon/deep/data.txt", {}, "data", 0100600},
                                  {"empty.txt", {}, "", 0100644}});
    fs::create_directories(dir.path() / "out");
    CMyUnZip unzip;
    ASSERT_TRUE(unzip.Open(zip)) << unzip.lastError();
    ASSERT_EQ(unzip.GetCount(), 4);
    bool folder = false;
    std::string name;
    ASSERT_TRUE(unzip.Extract(0, dir.file("out"), folder, name));
    EXPECT_TRUE(folder);
    // The name comes back without the trailing slash that marks a folder entry.
    EXPECT_EQ(name, "bin");
    for (int i = 1; i < 4; ++i)
        ASSERT_TRUE(unzip.Extract(i, dir.file("out"), folder, name)) << unzip.lastError();
    unzip.Close();
    // A count of -1 tells a closed archive from an open one that is empty.
    EXPECT_EQ(unzip.GetCount(), -1);
    EXPECT_EQ(test::readFileBytes(dir.path() / "out/bin/quillon"), "program");
    EXPECT_EQ(modeOf(dir.path() / "out/bin/quillon"), 0755u);
    EXPECT_EQ(test::readFileBytes(dir.path() / "out/share/quillon/deep/data.txt"), "data");
    // Stored as 0600 but extracted as 0644: only the executable bit is taken from the package, not
    // the other permissions.
    EXPECT_EQ(modeOf(dir.path() / "out/share/quillon/deep/data.txt"), 0644u);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "out/empty.txt"));
}

// Covers both places a link can sit: "lib" is a parent folder of the entry, "file" is the entry's
// own name. The second link dangles, so following it would create outside/victim.
TEST(CMyUnZip, NeverWritesThroughALinkAlreadyInTheDestination)
{
    TempDir dir;
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "outside");
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "out/lib");
    fs::create_symlink(dir.path() / "outside/victim", dir.path() / "out/file");
    for (const char* entry : {"lib/planted.so", "file"}) {
        SCOPED_TRACE(entry);
        CMyUnZip unzip;
        EXPECT_FALSE(unzip.ExtractAll(zipOf(dir, {{entry, {}, "x"}}), dir.file("out")));
        EXPECT_TRUE(fs::is_empty(dir.path() / "outside"));
    }
}

TEST(CMyUnZip, RefusesDamagedDataAndWhatExceedsTheLimits)
{
    TempDir dir;
    // A run of one letter would compress to a few bytes; changing every seventh letter keeps
    // enough compressed data for the damage below to land in.
    std::string text(4000, 'q');
    for (size_t i = 0; i < text.size(); i += 7)
        text[i] = static_cast<char>('a' + i % 23);
    std::string zip = zipOf(dir, {{"a.txt", {}, text}, {"b.txt", {}, text}});
    fs::create_directories(dir.path() / "out");

    UnzipLimits fewEntries;
    fewEntries.maxEntries = 1;
    UnzipLimits fewBytes;
    // Each text of 4000 bytes fits into 6000, but both together make 8000, so the limit has to
    // apply to the sum.
    fewBytes.maxTotalBytes = 6000;
    for (const UnzipLimits& limits : {fewEntries, fewBytes}) {
        CMyUnZip unzip;
        EXPECT_FALSE(unzip.Open(zip, limits));
        EXPECT_TRUE(fs::is_empty(dir.path() / "out")) << "refused before anything is written";
    }

    std::string bytes = test::readFileBytes(zip);
    // The first "a.txt" is the name in the entry's local header. Adding 5 skips the name and 40
    // more reaches the data; the XOR is sure to change the byte.
    bytes[bytes.find("a.txt") + 5 + 40] ^= 0x55; // inside a.txt's compressed data
    test::writeFileBytes(zip, bytes);
    CMyUnZip unzip;
    EXPECT_FALSE(unzip.ExtractAll(zip, dir.file("out")));

    test::writeFileBytes(dir.path() / "not.zip", "just text");
    EXPECT_FALSE(unzip.Open(dir.file("not.zip")));
    EXPECT_EQ(unzip.lastError(), "Could not get files from the archive !");
}

} // namespace
} // namespace quillon::update
