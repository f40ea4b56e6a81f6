/*
 * Checks which transcripts CheckTranscriptLines accepts and how overlongLinesReport lists the
 * refused ones. Each case is written to the same file and judged by its longest line.
 */
#include "jobs/transcript_check.h"
#include "job_test_support.h"

#include <gtest/gtest.h>

using namespace quillon::jobs;

namespace {

std::string repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// These two bytes are not valid UTF-8, so the text can only be taken as GBK.
const std::string kGbkHan = "\xd7\xd6";   // 字 in GBK
const std::string kUtf8Han = "\xe5\xad\x97"; // 字 in UTF-8

} // namespace

TEST(CheckTranscriptLines, LimitsAreThirtyCharactersInEitherEncoding)
{
    struct Case {
        const char* what;
        std::string content;
        bool accepted;
    };
    // The limit works in bytes: 60 for GBK and 90 for UTF-8, which is 30 characters of two or
    // three bytes. A CR counts as well, so 30 GBK characters with CR make 61 bytes and fail. Plain
    // ASCII gets the 90.
    const Case cases[] = {
        {"GBK, 30 characters", repeat(kGbkHan, 30) + "\n", true},
        {"GBK, 31 characters (62 bytes)", repeat(kGbkHan, 31) + "\n", false},
        {"GBK, 30 characters and CR", repeat(kGbkHan, 30) + "\r\n", false},
        {"UTF-8, 30 characters (90 bytes)", repeat(kUtf8Han, 30), true},
        {"UTF-8, 30 characters, CR LF (91 bytes)", repeat(kUtf8Han, 30) + "\r\n", false},
        {"ASCII counts as UTF-8", std::string(90, 'a') + "\n" + std::string(91, 'b') + "\n", false},
        {"blank and CR-only lines are skipped", "\n\r\n\n" + repeat(kUtf8Han, 10) + "\r\n\r\n", true},
        {"the long line is found after short ones", "short\nshort\n" + repeat(kGbkHan, 40), false},
        {"empty file", "", true},
    };
    quillon::test::TempDir dir;
    for (const Case& c : cases) {
        quillon::test::writeFileBytes(dir.file("t.txt"), c.content);
        EXPECT_EQ(CheckTranscriptLines(dir.file("t.txt")), c.accepted) << c.what;
    }
    EXPECT_TRUE(CheckTranscriptLines(dir.file("missing.txt"))) << "the upload reports a missing file";
}

TEST(CheckTranscriptLines, ReportListsEachTranscriptOnItsOwnLine)
{
    EXPECT_EQ(overlongLinesReport({"/a/one.txt", "/b/two.txt"}),
              "以下文件行字数超长（大于30字），建议不超过15字：\r\n/a/one.txt\r\n/b/two.txt\r\n");
}
