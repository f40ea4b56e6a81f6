// Partial and finished recordings on disk, and the one-writer rule for each of them.

#include "server/recording_store.h"
#include "server/upload_locks.h"

#include "server_test_support.h"

#include <gtest/gtest.h>

namespace quillon::server {
namespace {

using test::md5;
using test::readFile;
using test::TempDir;

// Exercises the life of a recording on a real temporary directory, and the lock that keeps two
// connections from writing the same one. A recording is opened by user number, fingerprint and
// full size, appended to through the partial it returns, then completed, which checks the content
// against the fingerprint. Dropping the opened object stands in for a lost connection, and opening
// again gives the offset to resume from. The lock tests need no files, so they use UploadLocks
// without the fixture.
class RecordingStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(recordings.prepare(&error)) << error;
    }

    TempDir dir;
    // Declared after dir because it is built from dir's path, and members are initialized in
    // declaration order.
    RecordingStore recordings{dir.path()};
    const std::string bytes = test::noiseWave(0.5);
    const std::string fingerprint = md5(bytes);
};

TEST_F(RecordingStoreTest, ResumesWhereTheLastConnectionStopped)
{
    std::string error;
    {
        // The inner scope matters: leaving it destroys the open partial, so the next open must
        // find its offset from what is on disk.
        auto opened = recordings.open(7, fingerprint, std::int64_t(bytes.size()), &error);
        ASSERT_TRUE(opened) << error;
        EXPECT_FALSE(opened->complete);
        EXPECT_EQ(opened->offset, 0);
        ASSERT_TRUE(opened->partial->append({bytes.data(), 1000}));
        EXPECT_EQ(opened->partial->unsyncedBytes(), 1000);
    }  // the connection drops
    auto resumed = recordings.open(7, fingerprint, std::int64_t(bytes.size()), &error);
    ASSERT_TRUE(resumed) << error;
    EXPECT_EQ(resumed->offset, 1000);
    // Another user's upload of the same bytes is kept apart.
    EXPECT_EQ(recordings.open(8, fingerprint, std::int64_t(bytes.size()), &error)->offset, 0);

    // Appending continues at byte 1000, the offset just reported; any other start would make the
    // finished content miss its fingerprint.
    ASSERT_TRUE(resumed->partial->append({bytes.data() + 1000, bytes.size() - 1000}));
    ASSERT_EQ(recordings.complete(*resumed->partial, 7, fingerprint, &error), RecordingStore::Completion::Done)
        << error;
    EXPECT_EQ(readFile(recordings.completePath(7, fingerprint)), bytes);
    EXPECT_FALSE(std::filesystem::exists(recordings.partialPath(7, fingerprint)));

    // The same recording again is already held in full and is not stored a second time.
    auto again = recordings.open(7, fingerprint, std::int64_t(bytes.size()), &error);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->complete);
    EXPECT_EQ(again->offset, std::int64_t(bytes.size()));
    // A complete recording comes without a partial, so callers must test complete before using
    // that pointer.
    EXPECT_FALSE(again->partial);
}

TEST_F(RecordingStoreTest, BytesThatDoNotMatchAreDiscarded)
{
    std::string error;
    auto opened = recordings.open(7, fingerprint, std::int64_t(bytes.size()), &error);
    ASSERT_TRUE(opened);
    std::string corrupted = bytes;
    // One flipped bit leaves the size correct, so just a check of the content can notice it.
    corrupted[500] ^= 0x40;
    ASSERT_TRUE(opened->partial->append(corrupted));
    EXPECT_EQ(recordings.complete(*opened->partial, 7, fingerprint, &error), RecordingStore::Completion::Mismatch);
    EXPECT_FALSE(std::filesystem::exists(recordings.partialPath(7, fingerprint)));
    EXPECT_FALSE(std::filesystem::exists(recordings.completePath(7, fingerprint)));
    // After a mismatch nothing is left to resume, and the client sends the recording again from
    // the start.
    EXPECT_EQ(recordings.open(7, fingerprint, std::int64_t(bytes.size()), &error)->offset, 0);
}

TEST_F(RecordingStoreTest, APartialLongerThanTheRecordingStartsAfresh)
{
    std::string error;
    {
        auto opened = recordings.open(7, fingerprint, std::int64_t(bytes.size()), &error);
        ASSERT_TRUE(opened->partial->append(bytes));
    }
    auto smaller = recordings.open(7, fingerprint, 100, &error);
    ASSERT_TRUE(smaller);
    EXPECT_EQ(smaller->offset, 0);
    // The file itself must be emptied, not just the offset reset, or new bytes would land behind
    // the old ones.
    EXPECT_EQ(std::filesystem::file_size(recordings.partialPath(7, fingerprint)), 0u);
}

TEST_F(RecordingStoreTest, FileNamesComeFromTheUserNumberAndAValidDigestOnly)
{
    std::string error;
    EXPECT_EQ(recordings.partialPath(7, fingerprint).filename(), "u7-" + fingerprint + ".part");
    // The second value has the right length of 32 but ends in a slash, so a length check alone
    // would let it through.
    for (const std::string& bad : {std::string("../../../../etc/passwd"), fingerprint.substr(1) + "/",
                                   std::string(32, 'G'), std::string()})
        EXPECT_FALSE(recordings.open(7, bad, 10, &error)) << bad;
    EXPECT_FALSE(recordings.open(0, fingerprint, 10, &error));
    EXPECT_TRUE(recordings.completePath(-1, fingerprint).empty());
}

TEST_F(RecordingStoreTest, StalePartialsAreRemoved)
{
    std::string error;
    // The result is dropped at once, which closes the partial and leaves its file behind.
    recordings.open(7, fingerprint, 10, &error);
    EXPECT_EQ(recordings.removeStalePartials(std::chrono::hours(1)), 0);
    // An age of minus one second moves the cutoff into the future, so the file just made counts as
    // stale without any sleeping.
    EXPECT_EQ(recordings.removeStalePartials(std::chrono::seconds(-1)), 1);
}

TEST(UploadLocks, ANewerConnectionAsksTheHolderToStop)
{
    UploadLocks locks;
    int stops = 0;
    auto first = locks.tryAcquire("1/abc", [&] { ++stops; });
    ASSERT_TRUE(first);
    EXPECT_FALSE(locks.tryAcquire("1/abc", [] {}));
    EXPECT_FALSE(locks.tryAcquire("1/abc", [] {}));
    EXPECT_EQ(stops, 1);  // asked once, however many wait
    EXPECT_TRUE(locks.tryAcquire("2/abc", [] {}));  // other keys are free (and released at once)

    first->release();
    auto second = locks.tryAcquire("1/abc", [] {});
    ASSERT_TRUE(second);
    // Moving hands the lock over: the count stays at one, and releasing the new owner brings it to
    // zero while the old object still exists.
    UploadLocks::Lock moved = std::move(*second);
    EXPECT_EQ(locks.heldCount(), 1u);
    moved.release();
    EXPECT_EQ(locks.heldCount(), 0u);
}

} // namespace
} // namespace quillon::server
