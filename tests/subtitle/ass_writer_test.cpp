#include "subtitle/ass_writer.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace quillon::subtitle;
using quillon::test::readFileBytes;
using quillon::test::writeFileBytes;

namespace {

const std::string kHeaderBeforeTitle = "[Script Info]\r\n"
                                       "; This is an Advanced Sub Station Alpha v4+ script.\r\n"
                                       "Title: ";
const std::string kHeaderAfterTitle =
    "\r\nScriptType: v4.00+\r\n"
    "Collisions: Normal\r\n"
    "PlayDepth: 0\r\n"
    "\r\n"
    "[V4+ Styles]\r\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
    "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
    "MarginL, MarginR, MarginV, Encoding\r\n"
    "Style: Default, Arial, 20, &H00FFFFFF, &H0300FFFF, &H00000000, &H02000000, 0, 0, 0, 0, 100, 100, 0, 0, "
    "1, 2, 1, 2, 10, 10, 10, 1\r\n"
    "\r\n"
    "[Events]\r\n"
    "Format: Layer, Start, End, Style, Actor, MarginL, MarginR, MarginV, Effect, Text\r\n";

SubtitleEntry entry(TimeCode start, TimeCode end, std::string text)
{
    SubtitleEntry e = quillon::test::makeCue(42, start, end, std::move(text)); // the index is never written
    e.status = 3;
    return e;
}

class AssWriterTest : public quillon::test::GbkFolderTest {};

} // namespace

TEST_F(AssWriterTest, WritesHeaderAndDialogueLinesInUtf8)
{
    SubtitleList list{entry({0, 0, 1, 999}, {12, 3, 4, 5}, "plain ascii"),
                      entry({1, 2, 3, 45}, {1, 2, 5, 0}, "\xD6\xD0\xCE\xC4")};
    std::string path = m_dir.file("out.ass");
    ASSERT_EQ(writeAss(path, list, "\xB2\xE2\xCA\xD4"), 0); // 测试 in GBK
    EXPECT_EQ(readFileBytes(path), kHeaderBeforeTitle + "\xE6\xB5\x8B\xE8\xAF\x95" + kHeaderAfterTitle +
                                       "Dialogue: 0,0:00:01.99,12:03:04.00,Default,,0,0,0,,plain ascii\r\n"
                                       "Dialogue: 0,1:02:03.04,1:02:05.00,Default,,0,0,0,,\xE4\xB8\xAD\xE6\x96\x87\r\n");
}

TEST_F(AssWriterTest, EmptyListAndEmptyTitle)
{
    std::string path = m_dir.file("empty.ass");
    ASSERT_EQ(writeAss(path, SubtitleList{}, ""), 0);
    EXPECT_EQ(readFileBytes(path), kHeaderBeforeTitle + kHeaderAfterTitle);
}

TEST_F(AssWriterTest, FailureKeepsTheEarlierFile)
{
    std::string error;
    EXPECT_EQ(writeAss(m_dir.file("missing/out.ass"), SubtitleList{}, "t", &error), -1);
    EXPECT_FALSE(error.empty());

    std::filesystem::create_directory(m_dir.file("taken.ass"));
    EXPECT_EQ(writeAss(m_dir.file("taken.ass"), SubtitleList{}, "t"), -1);
    EXPECT_TRUE(std::filesystem::is_directory(m_dir.file("taken.ass")));
    EXPECT_EQ(m_dir.entryCount(), 1u);
}
