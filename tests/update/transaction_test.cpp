// The swap survives being stopped after any single rename: from what is on disk, a rollback
// always gives back the old tree and carrying on always gives the new one.

#include "support/file_bytes.h"
#include "support/temp_folder.h"
#include "update/install_transaction.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace quillon::update {
namespace {

using Tree = std::map<std::string, std::string>;

// Thrown from the rename callback to break off a swap or rollback midway. It is a type of its own
// so that the catch does not swallow other exceptions.
struct Stopped {};

// Maps each relative path to its file content, or to "folder" for a directory, so comparing two
// trees finds missing, extra and changed entries, empty folders included. Permissions are not
// compared.
Tree treeOf(const fs::path& root)
{
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        // rfind from position 0 is a prefix test. The transaction's work folder is left out
        // because it differs between states that are otherwise the same installation.
        if (rel.rfind("share/quillon/.update", 0) == 0)
            continue;
        tree[rel] = it->is_directory() ? "folder" : test::readFileBytes(it->path());
    }
    return tree;
}

void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    test::writeFileBytes(path, text);
}

class Swap : public testing::Test {
protected:
    void SetUp() override
    {
        // The tests also call SetUp inside their loops, so it must wipe what the previous round
        // left, work folder included.
        fs::remove_all(dir.path() / "install");
        prefix = dir.path() / "install";
        write(prefix / "bin/update", "old updater");
        write(prefix / "bin/quillon", "old quillon");
        write(prefix / "lib/gone.so", "gone");
        write(prefix / "share/quillon/update.ini", "old ini");
        installation.prefix = prefix.string();
    }
    // Stages the new version and records the plan.
    InstallTransaction begin()
    {
        InstallTransaction transaction(installation);
        fs::path staging = transaction.stagingFolder();
        write(staging / "bin/update", "new updater");
        write(staging / "bin/quillon", "new quillon");
        write(staging / "bin/newtool", "new tool");
        write(staging / "plugins/audio/x.so", "new plugin");
        write(staging / "share/quillon/update.ini", "new ini");
        InstallTransaction::Plan plan = transaction.makePlan(
            {"bin/update", "bin/quillon", "bin/newtool", "plugins/audio/x.so", "share/quillon/update.ini"},
            {"lib/gone.so"});
        // Of the five staged files three already exist in the installation and are replaced;
        // bin/newtool and x.so are new.
        EXPECT_EQ(plan.replace.size(), 3u);
        EXPECT_EQ(plan.add.size(), 2u);
        // Only folders the installation lacks are listed, parent before child, so they can be
        // created in this order.
        EXPECT_EQ(plan.folders, (std::vector<std::string> {"plugins", "plugins/audio"}));
        std::string error;
        EXPECT_TRUE(transaction.begin(plan, error)) << error;
        return transaction;
    }
    // Runs the swap, stopping it after rename number `n`; false when it finished first.
    bool swapStoppedAfter(InstallTransaction& transaction, int n)
    {
        // With n = 3 the first two calls return and the third throws, which leaves the disk as it
        // is after that rename.
        int renames = 0;
        std::string error;
        try {
            EXPECT_TRUE(transaction.swap(error, [&] {
                if (++renames == n)
                    throw Stopped {};
            })) << error;
        } catch (const Stopped&) {
            return true;
        }
        return false;
    }

    test::TempDir dir;
    fs::path prefix;
    Installation installation;
};

TEST_F(Swap, StoppedAfterAnyRenameRollsBackOrCarriesOnWhole)
{
    Tree oldTree = treeOf(prefix);
    InstallTransaction complete = begin();
    std::string error;
    ASSERT_TRUE(complete.swap(error)) << error;
    Tree newTree = treeOf(prefix);
    EXPECT_EQ(newTree.at("bin/update"), "new updater");
    EXPECT_EQ(newTree.count("lib/gone.so"), 0u);
    // Rolling back a completed swap must restore the old tree exactly; this also puts the
    // installation back before the loop.
    ASSERT_TRUE(complete.rollBack(error)) << error;
    ASSERT_EQ(treeOf(prefix), oldTree);

    int stops = 0;
    // The loop normally ends through the goto, once a swap has fewer than n renames; 100 only
    // bounds it.
    for (int n = 1; n < 100; ++n) {
        SCOPED_TRACE("stopped after rename " + std::to_string(n));
        // Each stop is tried twice from a fresh installation, because rolling back and carrying on
        // both use up the interrupted state.
        for (bool carryOn : {false, true}) {
            SetUp();
            InstallTransaction transaction = begin();
            if (!swapStoppedAfter(transaction, n))
                goto done;
            // Every name of the old tree that the update replaces is there at every moment.
            for (const char* name : {"bin/update", "bin/quillon", "share/quillon/update.ini"})
                EXPECT_TRUE(fs::exists(prefix / name)) << name;
            // A new object knows nothing of the interrupted one, so the state it reports and the
            // work it continues must come from disk alone.
            InstallTransaction next(installation); // as a later run sees it
            EXPECT_EQ(next.state(), InstallTransaction::State::Swapping);
            if (carryOn) {
                ASSERT_TRUE(next.swap(error)) << error;
                EXPECT_EQ(treeOf(prefix), newTree);
                EXPECT_EQ(next.state(), InstallTransaction::State::Installed);
                // Carrying on ends in Installed and needs finish to reach None, while a rollback
                // reaches None by itself.
                ASSERT_TRUE(next.finish(error));
            } else {
                ASSERT_TRUE(next.rollBack(error)) << error;
                EXPECT_EQ(treeOf(prefix), oldTree);
            }
            EXPECT_EQ(next.state(), InstallTransaction::State::None);
        }
        ++stops;
    }
done:
    // Without a lower bound the test would pass even if the callback were never called. Three
    // replacements at two renames each, two additions and one removal make 9.
    EXPECT_GE(stops, 9);
}

TEST_F(Swap, RollbackStoppedAfterAnyRenameCanBeRepeated)
{
    Tree oldTree = treeOf(prefix);
    for (int n = 1; n < 100; ++n) {
        SCOPED_TRACE("rollback stopped after rename " + std::to_string(n));
        SetUp();
        InstallTransaction transaction = begin();
        std::string error;
        ASSERT_TRUE(transaction.swap(error)) << error;
        int renames = 0;
        try {
            // The return value does not matter here: either the callback throws, or the rollback
            // had fewer than n renames and the break ends the test.
            transaction.rollBack(error, [&] {
                if (++renames == n)
                    throw Stopped {};
            });
            break; // finished before rename n
        } catch (const Stopped&) {
        }
        InstallTransaction next(installation);
        // The direction is kept on disk, so a later run goes on rolling back instead of resuming
        // the swap.
        EXPECT_EQ(next.state(), InstallTransaction::State::Rolling);
        ASSERT_TRUE(next.rollBack(error)) << error;
        EXPECT_EQ(treeOf(prefix), oldTree);
    }
}

TEST_F(Swap, StagedOnlyIsDiscardedWithoutTouchingTheInstallation)
{
    Tree oldTree = treeOf(prefix);
    InstallTransaction transaction = begin();
    EXPECT_EQ(transaction.state(), InstallTransaction::State::Staged);
    std::string error;
    ASSERT_TRUE(transaction.discard(error));
    EXPECT_EQ(treeOf(prefix), oldTree);
    // treeOf skips the work folder, so the removal of the staging folder needs its own check.
    EXPECT_FALSE(fs::exists(transaction.stagingFolder()));
}

} // namespace
} // namespace quillon::update
