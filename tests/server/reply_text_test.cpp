// Reply bodies as the client reads them: the timed text's pair index form, and the
// comma-separated lines of the consumption log and upload history.

#include "server/account_text.h"
#include "server/cue_text.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quillon::server {
namespace {

// Checks the text of reply bodies by splitting it the way a client would, or by comparing it
// whole. Cue timings go through formatCueText and are compared byte for byte, line endings
// included. Account rows are formatted, cut into lines and then into comma-separated fields, so
// that a stray separator shows up as a wrong field count or position.
std::vector<std::string> splitFields(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ','))
        fields.push_back(field);
    // getline reports no empty field after a final comma, so "a," would give one field instead of
    // two.
    if (!line.empty() && line.back() == ',')
        fields.emplace_back();
    return fields;
}

// A newline at the very end adds no empty last line, so the result's size is the number of rows.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

TEST(CueText, PairIndexFormWithUncertainCuesMarked)
{
    std::vector<align::CueTiming> cues(2);
    // The literal is split because the F of "First" is a hex digit and would be read as part of
    // \xBF. The byte order mark must not reach the output.
    cues[0].text = "\xEF\xBB\xBF" "First line";
    cues[0].startMs = 0;
    cues[0].endMs = 2460;
    cues[1].text = "\xD6\xD0\xCE\xC4";  // GBK stays GBK
    cues[1].startMs = 3723004;
    cues[1].endMs = 3725000;
    cues[1].flagged = true;
    // The second index fits twice the zero-based position, plus one when flagged: 0 for the first
    // cue, 2 + 1 = 3 for the second. The start 3723004 ms is 1 h, 2 min, 3 s and 4 ms.
    EXPECT_EQ(formatCueText(cues), "1,0\r\n00:00:00,000 --> 00:00:02,460\r\nFirst line\r\n\r\n"
                                   "2,3\r\n01:02:03,004 --> 01:02:05,000\r\n\xD6\xD0\xCE\xC4\r\n\r\n");
}

TEST(CueText, TextAndTimesThatWouldBreakACueAreMended)
{
    std::vector<align::CueTiming> cues(1);
    cues[0].text = "two\r\nlines\r";
    cues[0].startMs = -40;
    cues[0].endMs = -50;
    // A blank line ends a cue, so line breaks inside the text become spaces, and negative times
    // are raised to zero.
    EXPECT_EQ(formatCueText(cues), "1,0\r\n00:00:00,000 --> 00:00:00,000\r\ntwo  lines\r\n\r\n");
    EXPECT_EQ(formatCueText({}), "");
}

TEST(AccountText, ConsumptionLogLines)
{
    const std::string text = formatConsumptionLog({{1700000000, true, 3600}, {1700000100, false, 8}});
    const auto rows = lines(text);
    ASSERT_EQ(rows.size(), 2u);
    const auto topUp = splitFields(rows[0]);
    ASSERT_EQ(topUp.size(), 4u);
    EXPECT_EQ(topUp[0], formatTimestamp(1700000000));
    EXPECT_EQ(topUp[1], "+");
    EXPECT_EQ(topUp[2], "25.00");
    EXPECT_EQ(topUp[3], "3600");
    const auto spent = splitFields(rows[1]);
    ASSERT_EQ(spent.size(), 4u);
    EXPECT_EQ(spent[1], "-");
    // At 25.00 for 3600 seconds, 8 seconds cost 0.0555..., rounded to 0.06.
    EXPECT_EQ(spent[2], "0.06");
    EXPECT_EQ(spent[3], "8");
}

TEST(AccountText, HistoryFieldsSitWhereTheClientLooks)
{
    UploadRecord r;
    r.time = 1700000000;
    r.recordingName = "rec,ording\n.wav";  // separators in client text must not shift the fields
    r.billedSeconds = 61;
    r.textName = "\xD7\xD6\xC4\xBB.txt";
    r.textSize = 130;
    r.mediaName = "film.mp4";
    r.mediaSize = 123456;
    r.durationMs = 60001;
    const auto rows = lines(formatUploadRecords({r}));
    ASSERT_EQ(rows.size(), 1u);
    const auto f = splitFields(rows[0]);
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[0], formatTimestamp(1700000000));
    // The comma and the newline each become one underscore, which keeps the row whole and the
    // count at eight.
    EXPECT_EQ(f[1], "rec_ording_.wav");
    EXPECT_EQ(f[3], "\xD7\xD6\xC4\xBB.txt");
    EXPECT_EQ(f[4], "130");
    EXPECT_EQ(f[5], "film.mp4");
    EXPECT_EQ(f[6], "123456");
    // One millisecond over a minute counts as a full second, in line with the 61 seconds billed.
    EXPECT_EQ(f[7], "00:01:01");
}

TEST(AccountText, Formats)
{
    EXPECT_EQ(formatTimeCode(0), "00:00:00,000");
    EXPECT_EQ(formatTimeCode(86399999), "23:59:59,999");
    EXPECT_EQ(formatClock(0), "00:00:00");
    EXPECT_EQ(formatClock(3600000), "01:00:00");
    EXPECT_EQ(formatMoney(144), "1.00");
    EXPECT_EQ(formatMoney(0), "0.00");
    // The explicit length of 8 keeps the part after the NUL; tab, DEL, comma and NUL each turn
    // into an underscore.
    EXPECT_EQ(displayField(std::string("a\tb\x7f,c\0d", 8)), "a_b__c_d");
    EXPECT_EQ(formatTimestamp(0).size(), 19u);
}

} // namespace
} // namespace quillon::server
