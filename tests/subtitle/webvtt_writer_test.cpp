/*
 * Writes small cue lists through writeWebVtt and compares the whole file byte for byte, so the
 * header, the CR LF line ends, the padding of times and the blank line after each cue are all
 * fixed by these tests. Cue text goes in as GBK bytes and must come out as UTF-8. The tests write
 * to paths inside m_dir.
 */
#include "subtitle/webvtt_writer.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace quillon::subtitle;
using quillon::test::readFileBytes;

namespace {

SubtitleEntry entry(TimeCode start, TimeCode end, std::string text)
{
    return quillon::test::makeCue(42, start, end, std::move(text)); // the index is never written
}

class WebVttWriterTest : public quillon::test::GbkFolderTest {};

} // namespace

TEST_F(WebVttWriterTest, WritesCuesWithoutIdentifiersInUtf8)
{
    // Short fields must be padded: {12, 3, 4, 5} becomes 12:03:04.005 and 45 ms becomes .045.
    SubtitleList list{entry({0, 0, 1, 999}, {12, 3, 4, 5}, "plain ascii"),
                      entry({1, 2, 3, 45}, {1, 2, 5, 0}, "\xD6\xD0\xCE\xC4")};
    std::string path = m_dir.file("out.vtt");
    ASSERT_EQ(writeWebVtt(path, list), 0);
    EXPECT_EQ(readFileBytes(path), "WEBVTT\r\n\r\n"
                                   "00:00:01.999 --> 12:03:04.005\r\nplain ascii\r\n\r\n"
                                   "01:02:03.045 --> 01:02:05.000\r\n\xE4\xB8\xAD\xE6\x96\x87\r\n\r\n");

    // Writing to the same path again must replace the longer file; an empty list still gives the
    // ten header bytes.
    ASSERT_EQ(writeWebVtt(path, SubtitleList{}), 0);
    EXPECT_EQ(readFileBytes(path), "WEBVTT\r\n\r\n");
}

TEST_F(WebVttWriterTest, AnArrowInTheTextCannotPassForATimingLine)
{
    // Only the ">" of an arrow is escaped, so "--->-->" keeps its extra dash and becomes
    // "---&gt;--&gt;".
    SubtitleList list{entry({0, 0, 1, 0}, {0, 0, 2, 0}, "a --> b"),
                      entry({0, 0, 3, 0}, {0, 0, 4, 0}, "00:00:05.000 --> 00:00:06.000"),
                      entry({0, 0, 5, 0}, {0, 0, 6, 0}, "--->-->")};
    std::string path = m_dir.file("out.vtt");
    ASSERT_EQ(writeWebVtt(path, list), 0);
    EXPECT_EQ(readFileBytes(path), "WEBVTT\r\n\r\n"
                                   "00:00:01.000 --> 00:00:02.000\r\na --&gt; b\r\n\r\n"
                                   "00:00:03.000 --> 00:00:04.000\r\n00:00:05.000 --&gt; 00:00:06.000\r\n\r\n"
                                   "00:00:05.000 --> 00:00:06.000\r\n---&gt;--&gt;\r\n\r\n");
}

TEST_F(WebVttWriterTest, FailureKeepsTheEarlierFile)
{
    std::string error;
    EXPECT_EQ(writeWebVtt(m_dir.file("missing/out.vtt"), SubtitleList{}, &error), -1);
    EXPECT_FALSE(error.empty());

    // A folder stands where the file should go, so the write must fail. The count of one also
    // proves that no partial file and no "missing" folder stayed behind.
    std::filesystem::create_directory(m_dir.file("taken.vtt"));
    EXPECT_EQ(writeWebVtt(m_dir.file("taken.vtt"), SubtitleList{}), -1);
    EXPECT_TRUE(std::filesystem::is_directory(m_dir.file("taken.vtt")));
    EXPECT_EQ(m_dir.entryCount(), 1u);
}
