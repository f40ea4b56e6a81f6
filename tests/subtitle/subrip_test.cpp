/*
 * Exercises the SubRip writer and reader on real files in a temporary folder: exact bytes, round
 * trips, odd input, refusals and failed writes. writeSubRip returns 0 or -1 and readSubRip returns
 * 1 or 0, so the two success values differ. Expected results are either literal bytes on disk or
 * the cues read back from what the writer produced. Where one test reads several good files, the
 * list is cleared in between so that each count covers a single read.
 */
#include "subtitle/subrip.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillon::subtitle;
using quillon::test::makeCue;
using quillon::test::readFileBytes;
using quillon::test::TempDir;
using quillon::test::writeFileBytes;

namespace {

// The casts avoid a narrowing error in the braces. Values are not range-checked, so a test can
// pass 75 seconds.
TimeCode tc(int h, int m, int s, int ms)
{
    return TimeCode{static_cast<int16_t>(h), static_cast<int16_t>(m), static_cast<int16_t>(s),
                    static_cast<int16_t>(ms)};
}

class SubRipTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.valid()); }
    TempDir m_dir;
};

} // namespace

// The odd values pin that nothing is normalised: a negative index, 100 hours in three digits, 75
// seconds and an end before its start are written as given. An empty text still takes its own
// line, so cue 3 ends in three line breaks instead of two.
TEST_F(SubRipTest, WritesTheFixedLayoutByteForByte)
{
    SubtitleList list{makeCue(1, tc(0, 0, 1, 5), tc(1, 2, 3, 45), "Hello"),
                      makeCue(-7, tc(100, 0, 0, 0), tc(0, 0, 75, 999), "\xD6\xD0\xCE\xC4"), // GBK stays GBK
                      makeCue(3, tc(0, 0, 0, 0), tc(0, 0, 0, 0), "")};
    std::string path = m_dir.file("out.srt");
    ASSERT_EQ(writeSubRip(path, list), 0);
    EXPECT_EQ(readFileBytes(path), "1\r\n00:00:01,005 --> 01:02:03,045\r\nHello\r\n\r\n"
                                   "-7\r\n100:00:00,000 --> 00:00:75,999\r\n\xD6\xD0\xCE\xC4\r\n\r\n"
                                   "3\r\n00:00:00,000 --> 00:00:00,000\r\n\r\n\r\n");

    ASSERT_EQ(writeSubRip(path, SubtitleList{}), 0);
    EXPECT_EQ(readFileBytes(path), "") << "an empty list truncates to an empty file";
}

TEST_F(SubRipTest, RoundTripKeepsEveryCue)
{
    SubtitleList list;
    // Steps of 7.125 s are exact in binary, so the seconds carry no rounding error into
    // fromSeconds. Indexes run from -10 to 1487 and must come back as written, not renumbered.
    for (int i = 0; i < 500; ++i) {
        TimeCode start = TimeCode::fromSeconds(i * 7.125);
        TimeCode end = TimeCode::fromSeconds(i * 7.125 + 3.5);
        list.push_back(makeCue(i * 3 - 10, start, end, "cue " + std::to_string(i) + " \xD6\xD0"));
    }
    list.push_back(makeCue(99, tc(99, 59, 59, 999), tc(99, 59, 59, 999), "last"));
    std::string path = m_dir.file("round.srt");
    ASSERT_EQ(writeSubRip(path, list), 0);
    SubtitleList back;
    ASSERT_EQ(readSubRip(path, back), 1);
    EXPECT_EQ(back, list);
}

TEST_F(SubRipTest, ReaderQuirksOnFiles)
{
    // A byte-order mark ends up before the first index; the text stays unconverted, and
    // the last cue needs no empty line after it.
    std::string path = m_dir.file("bom.srt");
    writeFileBytes(path, "\xEF\xBB\xBF" "4\r\n00:00:01,000 --> 00:00:02,000\r\n\xE4\xB8\xAD\r\n\r\n"
                         "5\r\n00:00:03,000 --> 00:00:04,000\r\nend");
    SubtitleList list;
    ASSERT_EQ(readSubRip(path, list), 1);
    ASSERT_EQ(list.size(), 2u);
    // The mark stops the number from being read, so index 4 comes back as 0 while the cue's text
    // is still found.
    EXPECT_EQ(list[0].index, 0);
    EXPECT_EQ(list[0].text, "\xE4\xB8\xAD");
    EXPECT_EQ(list[1].index, 5);
    EXPECT_EQ(list[1].text, "end");

    // Content after a NUL byte is not read.
    writeFileBytes(path, std::string("1\n00:00:01,000 --> 00:00:02,000\nA\n\n") + '\0' + "2\n00:00:01,000 --> 00:00:02,000\nB\n\n");
    list.clear();
    ASSERT_EQ(readSubRip(path, list), 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].text, "A");

    // A file that opens but holds no cue still counts as read.
    writeFileBytes(path, "not a subtitle file");
    list.clear();
    EXPECT_EQ(readSubRip(path, list), 1);
    EXPECT_TRUE(list.empty());
}

TEST_F(SubRipTest, ReaderRefusesWhatItCannotRead)
{
    SubtitleList list;
    EXPECT_EQ(readSubRip(m_dir.file("missing.srt"), list), 0);
    EXPECT_EQ(readSubRip(m_dir.path().string(), list), 0) << "a folder";

    // A FIFO without a writer must not block the reader.
    std::string fifo = m_dir.file("pipe.srt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(readSubRip(fifo, list), 0);

    // Larger than any subtitle file could be: refused before anything is allocated.
    // (Sparse, so it takes no disk space.)
    std::string huge = m_dir.file("huge.srt");
    int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // This makes 5 GiB; the shift is done in off_t because it would overflow a 32-bit int.
    ASSERT_EQ(ftruncate(fd, off_t{5} << 30), 0);
    ::close(fd);
    EXPECT_EQ(readSubRip(huge, list), 0);
    // The same list went through all four refusals and must not have gained a cue.
    EXPECT_TRUE(list.empty());
}

TEST_F(SubRipTest, FailedWritesKeepTheEarlierFile)
{
    SubtitleList list{makeCue(1, tc(0, 0, 1, 0), tc(0, 0, 2, 0), "new")};

    std::string error;
    EXPECT_EQ(writeSubRip(m_dir.file("no/such/folder/out.srt"), list, &error), -1);
    EXPECT_NE(error.find("no/such/folder/out.srt"), std::string::npos) << error;

    std::filesystem::create_directory(m_dir.file("taken.srt"));
    EXPECT_EQ(writeSubRip(m_dir.file("taken.srt"), list), -1) << "a folder in the target's place";
    EXPECT_TRUE(std::filesystem::is_directory(m_dir.file("taken.srt")));

    // A write that fails half-way (file size limit, as on a full disk) reports -1 and
    // leaves the old file as it was, with no partial or temporary file beside it.
    std::string target = m_dir.file("keep.srt");
    writeFileBytes(target, "old content");
    SubtitleList big;
    // Each cue takes at least 78 bytes, so the whole file would exceed 1.5 MB, far beyond the
    // 4096-byte limit set below.
    for (int i = 0; i < 20000; ++i)
        big.push_back(makeCue(i, tc(0, 0, 1, 0), tc(0, 0, 2, 0), std::string(40, 'x')));
    // The limit is set in a child because it binds the whole process, and a lowered hard limit
    // could not simply be raised again for later tests.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ kills the process; when it is ignored, the write fails with an error
        // that writeSubRip can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit skips the exit handlers and unflushed stdio buffers inherited from the test
        // process.
        _exit(writeSubRip(target, big) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was reported as success";
    EXPECT_EQ(readFileBytes(target), "old content");
    // The count also shows that the write into no/such/folder created no folders.
    EXPECT_EQ(m_dir.entryCount(), 2u) << "only keep.srt and the taken.srt folder remain";
}

TEST_F(SubRipTest, TextThatLooksLikeLayoutStaysInItsCue)
{
    // Each text could end its cue early or read as a cue of its own if written raw.
    const struct {
        const char* text;
        // An arrow is broken into "-- >", and blank lines, including those of spaces and tabs, are
        // dropped, so the text leaves nothing the reader could take as a cue boundary.
        const char* readBack;
    } cases[] = {
        {"00:00:09,000 --> 00:00:10,000", "00:00:09,000 -- > 00:00:10,000"},
        {"7\n00:00:09,000 --> 00:00:10,000\nthird", "7\n00:00:09,000 -- > 00:00:10,000\nthird"},
        {"first\n\nafter a blank line", "first\nafter a blank line"},
        {"first\n \t\nlast", "first\nlast"},
        {"\n\nleading blank lines", "leading blank lines"},
        {"two\nlines", "two\nlines"},
        {"arrow --> inside", "arrow -- > inside"},
    };
    SubtitleList list;
    for (const auto& c : cases)
        list.push_back(makeCue(static_cast<int>(list.size()) + 1, tc(0, 0, static_cast<int>(list.size()) * 2, 0),
                               tc(0, 0, static_cast<int>(list.size()) * 2 + 1, 0), c.text));
    // A plain cue at the end would be shifted or changed if the text before it leaked out of its
    // cue.
    list.push_back(makeCue(99, tc(0, 1, 0, 0), tc(0, 1, 1, 0), "the last cue"));
    std::string path = m_dir.file("layout.srt");
    ASSERT_EQ(writeSubRip(path, list), 0);
    SubtitleList back;
    ASSERT_EQ(readSubRip(path, back), 1);
    ASSERT_EQ(back.size(), list.size()) << readFileBytes(path);
    // Runs over the cases, not the list, since the last cue has no row there; it is compared whole
    // afterwards.
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(back[i].text, cases[i].readBack) << i;
        EXPECT_EQ(back[i].start, list[i].start) << i;
        EXPECT_EQ(back[i].index, list[i].index) << i;
    }
    EXPECT_EQ(back.back(), list.back());
}
