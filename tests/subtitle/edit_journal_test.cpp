/*
 * Checks that unsaved edits survive an editor that dies, and that nothing is left behind when they
 * are discarded. A journal is written to a state folder and locked by its live session;
 * findAbandonedJournals reports only those whose session is gone. One test kills a real child
 * process to get there, others destroy a BackgroundJournal and read back what it wrote. Each test
 * has its own temporary folder, so sessions cannot see one another's journals.
 */
#include "subtitle/background_journal.h"
#include "subtitle/edit_journal.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

using namespace quillon::subtitle;
using quillon::test::makeCue;
using quillon::test::TempDir;
using quillon::test::writeFileBytes;

// POSIX leaves the declaration of this variable to the program; it gives the spawned child our
// environment.
extern char** environ;

TEST(EditJournalTest, TextRoundTripsEveryFieldIncludingAwkwardText)
{
    // Tabs, line ends and backslashes inside fields must not be confused with the format's own
    // marks. "\\n" here is a backslash and an n, which must not come back as a line end. Negative
    // and out-of-range times are kept as they are, not normalised.
    JournalContent c{"/m/a\tb.mp4", "/s/x\ny.srt", "", "UTF-16LE",
                     {makeCue(1, TimeCode{100, 0, 75, 999}, TimeCode{-1, 2, 3, 4}, "tab\there\\n not a newline"),
                      makeCue(2, {}, {}, ""), makeCue(-3, {}, {}, "\r\n")}};
    c.cues[1].status = 3;
    auto back = parseJournalText(journalText(c));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);

    std::string text = journalText(c);
    // Losing the last four characters stands for a write that was cut short; such a journal is
    // refused whole, not read in part.
    EXPECT_FALSE(parseJournalText(text.substr(0, text.size() - 4))) << "a journal without its end mark is refused";
    EXPECT_FALSE(parseJournalText("something else"));
}

TEST(EditJournalTest, ALiveSessionIsNotAbandonedADiscardedOneIsGone)
{
    TempDir dir;
    std::string folder = dir.file("state");
    EditJournal journal(folder);
    ASSERT_TRUE(journal.write(JournalContent{"m", "", "", "", {makeCue(1, {}, {}, "x")}}));
    EXPECT_TRUE(findAbandonedJournals(folder).empty()) << "our own journal is locked by us";
    journal.discard();
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(EditJournalTest, AKilledEditorLeavesItsEditsForTheNextStart)
{
    TempDir dir;
    std::string folder = dir.file("state");
    std::string ready = dir.file("ready");
    // QUILLON_BUILD_DIR is a string literal joined at compile time. The path is held in a
    // std::string because argv needs pointers to writable characters.
    std::string child = QUILLON_BUILD_DIR "/tests/subtitle/subtitle_journal_child";
    char* argv[] = {child.data(), folder.data(), ready.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv, environ), 0);
    // Waits at most 1000 * 10 ms, about ten seconds, for the child to create its ready file.
    for (int i = 0; i < 1000 && !std::filesystem::exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(findAbandonedJournals(folder).empty()) << "still running";
    // SIGKILL cannot be caught, so the child gets no chance to discard its journal or release
    // anything itself.
    kill(pid, SIGKILL);
    int status = 0;
    // Once the child is reaped its locks are gone, so the search below cannot run too early.
    // WIFSIGNALED confirms that it was still running when killed.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto found = findAbandonedJournals(folder);
    ASSERT_EQ(found.size(), 1u);
    auto content = readJournal(found[0]);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->mediaPath, "/media/talk.mp4");
    EXPECT_EQ(content->encoding, "GBK");
    ASSERT_EQ(content->cues.size(), 4u);
    EXPECT_EQ(content->cues[0].text, "") << "an emptied cue is kept, not dropped";
    EXPECT_EQ(content->cues[1].text, "edited\ttext");
    EXPECT_EQ(content->cues[2].text, "cue");
    EXPECT_EQ(content->cues[3].text, "2");
    EXPECT_EQ(content->cues[3].start, TimeCode::fromSeconds(4.5));

    removeJournal(found[0]);
    EXPECT_TRUE(findAbandonedJournals(folder).empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the lock file goes with it";
}

TEST(EditJournalTest, TheBackgroundWriterKeepsTheNewestContentAndDiscardsOnRequest)
{
    TempDir dir;
    std::string folder = dir.file("state");
    {
        BackgroundJournal journal(folder);
        // Writes may come faster than the disk takes them, so versions in between can be skipped;
        // the flush comes before lastError so that the check covers the pending write.
        for (int i = 0; i < 50; ++i)
            journal.write(JournalContent{"m", "", "", "", {makeCue(i, {}, {}, "v" + std::to_string(i))}});
        journal.flush();
        EXPECT_EQ(journal.lastError(), "");
        journal.discard();
        EXPECT_TRUE(std::filesystem::is_empty(folder));
        journal.write(JournalContent{"m", "", "", "", {makeCue(1, {}, {}, "last words")}});
    } // destroyed with a write pending: it is still written, and kept
    // The writer had to be destroyed first: while it lives, its lock hides the journal from this
    // search.
    auto found = findAbandonedJournals(folder);
    ASSERT_EQ(found.size(), 1u);
    auto content = readJournal(found[0]);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->cues.at(0).text, "last words");
}

// The editor refills recycled snapshots (the pending one, or the one written last):
// whatever memory is reused, the journal holds exactly the newest cues, never a leftover
// of a longer earlier document.
TEST(EditJournalTest, RecycledSnapshotsCarryOnlyTheNewestCues)
{
    TempDir dir;
    std::string folder = dir.file("state");
    // The order makes the lists shrink, become empty, grow to 2000 cues and shrink again, so
    // reused memory is both too large and too small in turn.
    std::vector<SubtitleList> versions;
    versions.push_back({makeCue(1, TimeCode::fromSeconds(1), TimeCode::fromSeconds(2), "a long first text, 长一些"),
                        makeCue(2, TimeCode::fromSeconds(3), TimeCode::fromSeconds(4), "second"),
                        makeCue(3, TimeCode::fromSeconds(5), TimeCode::fromSeconds(6), "third")});
    versions.push_back({makeCue(7, TimeCode::fromSeconds(9), TimeCode::fromSeconds(10), "")});
    versions.push_back({});
    SubtitleList grown;
    // Text lengths run from 0 to 36, so empty texts sit between longer ones.
    for (int i = 0; i < 2000; ++i)
        grown.push_back(makeCue(i + 1, TimeCode::fromSeconds(i), TimeCode::fromSeconds(i + 0.5),
                                std::string(static_cast<size_t>(i % 37), 'x')));
    versions.push_back(grown);
    versions.push_back({makeCue(4, TimeCode::fromSeconds(1), TimeCode::fromSeconds(2), "short")});

    {
        BackgroundJournal journal(folder);
        // Repeating the list lets the short last version be followed by the long first one. Only
        // the middle round flushes after each write, so both kinds of spare are covered.
        for (int round = 0; round < 3; ++round) {
            for (const SubtitleList& cues : versions) {
                JournalSnapshot snapshot = journal.takeSpare();
                snapshot.mediaPath = "media";
                // The return type is spelled out because a plain lambda would return a copy of
                // each entry.
                snapshot.cues.refill(cues, [](const SubtitleEntry& e) -> const SubtitleEntry& { return e; });
                // Checked before the write, since the snapshot is moved away there and must not be
                // read afterwards.
                EXPECT_EQ(snapshot.cues.toSubtitleList(), cues);
                journal.write(std::move(snapshot));
                if (round == 1)
                    journal.flush(); // the spare then is the one written, not the pending one
            }
        }
        journal.flush();
        ASSERT_EQ(journal.lastError(), "");
    } // kept on disk, as after a crash
    auto found = findAbandonedJournals(folder);
    ASSERT_EQ(found.size(), 1u);
    auto content = readJournal(found[0]);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->mediaPath, "media");
    // The last version is a single short cue, so any leftover of the 2000 would show up here.
    EXPECT_EQ(content->cues, versions.back());
}
