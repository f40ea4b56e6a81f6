/*
 * Exercises AtomicFile against a real temporary folder: open, write any number of pieces, then
 * commit to make them visible at the target. The tests compare the target's bytes and count the
 * folder's entries, so they catch both a damaged old file and a leftover temporary one. Links,
 * permissions, a writer dropped before commit, a refused replace and failing writes each have
 * their own test.
 */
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
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // folder.
    void SetUp() override { ASSERT_TRUE(m_temp.valid()); }
    size_t entries() const { return m_temp.entryCount(); }

    quillon::test::TempDir m_temp {"quillon-atomic"};
    // Must stay declared after m_temp, because members are initialised in declaration order and
    // this one reads it.
    fs::path m_dir = m_temp.path();
};

} // namespace

TEST_F(AtomicFileTest, CommitReplacesTheTargetWhole)
{
    fs::path target = m_dir / "out.srt";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before AtomicFile touches it.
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

TEST_F(AtomicFileTest, SavingOverALinkWritesWhereItLeadsAndKeepsTheLink)
{
    fs::create_directory(m_dir / "real");
    std::ofstream(m_dir / "real/talk.srt") << "old";
    struct Case {
        const char* what;
        fs::path link;
        fs::path leadsTo; // as stored in the link
    };
    // Order matters: the last link leads to rel.srt, which the row before it creates. The relative
    // target counts from the link's own folder, not from the working directory.
    const Case cases[] = {
        {"absolute link", m_dir / "abs.srt", m_dir / "real/talk.srt"},
        {"relative link", m_dir / "rel.srt", "real/talk.srt"},
        {"link to a link", m_dir / "chain.srt", "rel.srt"},
    };
    for (const Case& c : cases) {
        fs::create_symlink(c.leadsTo, c.link);
        AtomicFile file(c.link.string());
        ASSERT_TRUE(file.open()) << c.what;
        ASSERT_TRUE(file.write(std::string("via ") + c.what));
        ASSERT_TRUE(file.commit()) << c.what << ": " << file.errorText();
        EXPECT_TRUE(fs::is_symlink(c.link)) << c.what << ": the link stays a link";
        EXPECT_EQ(fs::read_symlink(c.link), c.leadsTo) << c.what;
        EXPECT_EQ(readFileBytes(m_dir / "real/talk.srt"), std::string("via ") + c.what) << c.what;
    }
    // Looks in the folder the links lead to, which should hold talk.srt alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "real"), fs::directory_iterator()), 1)
        << "no temporary file left";

    // A link to nothing yet: the file appears where it points.
    fs::create_symlink("real/new.srt", m_dir / "dangling.srt");
    AtomicFile fresh((m_dir / "dangling.srt").string());
    ASSERT_TRUE(fresh.open());
    ASSERT_TRUE(fresh.write("new"));
    ASSERT_TRUE(fresh.commit());
    EXPECT_TRUE(fs::is_symlink(m_dir / "dangling.srt"));
    EXPECT_EQ(readFileBytes(m_dir / "real/new.srt"), "new");
}

TEST_F(AtomicFileTest, AReplacedFileKeepsItsPermissionsANewOneGetsTheUsualOnes)
{
    fs::path target = m_dir / "shared.srt";
    std::ofstream(target) << "old";
    // 0664 would come out as 0644 under a common umask of 022, so creating the new file with the
    // old mode is not enough to keep it. 0444 shows that a read-only target can still be replaced.
    for (mode_t mode : {0640, 0600, 0664, 0444}) {
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        AtomicFile file(target.string());
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("new"));
        ASSERT_TRUE(file.commit());
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }

    // A new file gets 0666 with the mask's bits removed: 0666 without 027 is 0640. The mask
    // belongs to the whole process, so it is put back before the checks.
    mode_t mask = ::umask(027); // this test's own process: no other thread writes files now
    AtomicFile fresh((m_dir / "fresh.srt").string());
    ASSERT_TRUE(fresh.open());
    // Committing without a write is allowed and leaves an empty file.
    ASSERT_TRUE(fresh.commit());
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat((m_dir / "fresh.srt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(AtomicFileTest, DroppedWriterLeavesOldFileAndNoLitter)
{
    fs::path target = m_dir / "out.srt";
    std::ofstream(target) << "old";
    {
        // The inner scope destroys the writer without a commit, and that alone must remove the
        // temporary file.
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
    // Passing false asks commit not to replace, so an existing target makes it fail.
    EXPECT_FALSE(file.commit(false));
    EXPECT_EQ(readFileBytes(target), "first");
    // The writer is still alive at this point, so the failed commit itself has to clean up, not
    // the destructor.
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, FailuresAreReportedWithThePath)
{
    AtomicFile missingFolder(m_dir / "no-such-folder" / "out.srt");
    EXPECT_FALSE(missingFolder.open());
    // Commit after a failed open must also fail, and the error text must still name the path
    // afterwards.
    EXPECT_FALSE(missingFolder.commit());
    EXPECT_NE(missingFolder.errorText().find("no-such-folder"), std::string::npos);

    // A folder standing where the file should go: the rename fails, nothing is lost.
    fs::create_directory(m_dir / "taken");
    std::ofstream(m_dir / "taken" / "keep") << "x";
    AtomicFile onFolder(m_dir / "taken");
    // Opening succeeds even though the target is a folder; the conflict shows up only at commit.
    ASSERT_TRUE(onFolder.open());
    onFolder.write("data");
    EXPECT_FALSE(onFolder.commit());
    EXPECT_TRUE(fs::exists(m_dir / "taken" / "keep"));
    // Counts just the top level, where "taken" is the one entry.
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, WriteErrorIsAFailureNotASuccess)
{
    // A file-size limit makes write() fail part way, as a full disk would.
    fs::path target = m_dir / "out.srt";
    std::ofstream(target) << "old";
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    // SIGXFSZ would end the process by default. Ignored, it lets the write return an error
    // instead.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Lowers just the soft limit; with the hard limit unchanged, the old value can be restored
    // without privileges.
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);

    AtomicFile file(target);
    ASSERT_TRUE(file.open());
    std::string big(10000, 'x');
    // 10000 bytes cannot fit under the 4096-byte limit. Both results are stored so the limit can
    // be lifted before they are checked.
    bool wrote = file.write(big);
    bool committed = file.commit();

    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(wrote);
    // A failed write must make the later commit fail too, or a cut-off file would replace the old
    // one.
    EXPECT_FALSE(committed);
    EXPECT_NE(file.errorText().find("out.srt"), std::string::npos);
    EXPECT_EQ(readFileBytes(target), "old");
    EXPECT_EQ(entries(), 1u);
}
