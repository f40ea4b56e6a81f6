#include "platform/atomic_file.h"

#include "support/file_bytes.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace quillon::platform;
namespace fs = std::filesystem;
using quillon::test::readFileBytes;

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_temp.valid()); }
    size_t entries() const { return m_temp.entryCount(); }

    quillon::test::TempDir m_temp {"quillon-atomic"};
    fs::path m_dir = m_temp.path();
};

} // namespace

TEST_F(AtomicFileTest, CommitReplacesTheTargetWhole)
{
    fs::path target = m_dir / "out.srt";
    std::ofstream(target) << "old";
    AtomicFile file(target);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("new "));
    EXPECT_EQ(readFileBytes(target), "old") << "nothing shows before commit";
    ASSERT_TRUE(file.write("content"));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(readFileBytes(target), "new content");
    EXPECT_EQ(entries(), 1u) << "no temporary file left";
}

TEST_F(AtomicFileTest, DroppedWriterLeavesOldFileAndNoLitter)
{
    fs::path target = m_dir / "out.srt";
    std::ofstream(target) << "old";
    {
        AtomicFile file(target);
        ASSERT_TRUE(file.open());
        file.write("half");
    }
    EXPECT_EQ(readFileBytes(target), "old");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, NoReplaceKeepsAnExistingTarget)
{
    fs::path target = m_dir / "movie.mp4.wav";
    std::ofstream(target) << "first";
    AtomicFile file(target);
    ASSERT_TRUE(file.open());
    file.write("second");
    EXPECT_FALSE(file.commit(false));
    EXPECT_EQ(readFileBytes(target), "first");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, FailuresAreReportedWithThePath)
{
    AtomicFile missingFolder(m_dir / "no-such-folder" / "out.srt");
    EXPECT_FALSE(missingFolder.open());
    EXPECT_FALSE(missingFolder.commit());
    EXPECT_NE(missingFolder.errorText().find("no-such-folder"), std::string::npos);

    // A folder standing where the file should go: the rename fails, nothing is lost.
    fs::create_directory(m_dir / "taken");
    std::ofstream(m_dir / "taken" / "keep") << "x";
    AtomicFile onFolder(m_dir / "taken");
    ASSERT_TRUE(onFolder.open());
    onFolder.write("data");
    EXPECT_FALSE(onFolder.commit());
    EXPECT_TRUE(fs::exists(m_dir / "taken" / "keep"));
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, WriteErrorIsAFailureNotASuccess)
{
    // A file-size limit makes write() fail part way, as a full disk would.
    fs::path target = m_dir / "out.srt";
    std::ofstream(target) << "old";
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);

    AtomicFile file(target);
    ASSERT_TRUE(file.open());
    std::string big(10000, 'x');
    bool wrote = file.write(big);
    bool committed = file.commit();

    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(wrote);
    EXPECT_FALSE(committed);
    EXPECT_NE(file.errorText().find("out.srt"), std::string::npos);
    EXPECT_EQ(readFileBytes(target), "old");
    EXPECT_EQ(entries(), 1u);
}
