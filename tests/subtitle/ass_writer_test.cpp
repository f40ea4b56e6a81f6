/*
 * Writes cue lists as ASS scripts into a temporary folder and checks the bytes that reach the
 * disk. Cue text goes in as GBK bytes and must come out as UTF-8, while the title is passed as
 * UTF-8 already. The plain cases compare the whole file against a fixed header wrapped around the
 * title; the styling case searches for single lines instead. Failures are checked through the
 * return value, the error text and what remains in the folder.
 */
#include "subtitle/ass_writer.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace quillon::subtitle;
using quillon::test::readFileBytes;
using quillon::test::writeFileBytes;

namespace {

// The expected header is kept in two halves because the title is the one part of it that varies
// between the tests comparing whole files.
const std::string kHeaderBeforeTitle = "[Script Info]\r\n"
                                       "; This is an Advanced Sub Station Alpha v4+ script.\r\n"
                                       "Title: ";
const std::string kHeaderAfterTitle =
    "\r\nScriptType: v4.00+\r\n"
    "PlayResX: 1920\r\n"
    "PlayResY: 1080\r\n"
    "ScaledBorderAndShadow: yes\r\n"
    "WrapStyle: 0\r\n"
    "Collisions: Normal\r\n"
    "PlayDepth: 0\r\n"
    "\r\n"
    "[V4+ Styles]\r\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
    "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
    "MarginL, MarginR, MarginV, Encoding\r\n"
    "Style: Default,Noto Sans CJK SC,64,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,3,1,2,"
    "60,60,50,1\r\n"
    "\r\n"
    "[Events]\r\n"
    "Format: Layer, Start, End, Style, Actor, MarginL, MarginR, MarginV, Effect, Text\r\n";

SubtitleEntry entry(TimeCode start, TimeCode end, std::string text)
{
    SubtitleEntry e = quillon::test::makeCue(42, start, end, std::move(text)); // the index is never written
    // A nonzero status must leave no trace either: the whole-file comparison would fail if it were
    // written.
    e.status = 3;
    return e;
}

class AssWriterTest : public quillon::test::GbkFolderTest {};

} // namespace

TEST_F(AssWriterTest, WritesHeaderAndDialogueLinesInUtf8)
{
    // ASS times have centiseconds, and the milliseconds are cut, not rounded: 1,999 becomes 01.99,
    // 3,045 becomes 03.04 and 4,005 becomes 04.00.
    SubtitleList list{entry({0, 0, 1, 999}, {12, 3, 4, 5}, "plain ascii"),
                      entry({1, 2, 3, 45}, {1, 2, 5, 0}, "\xD6\xD0\xCE\xC4")};
    std::string path = m_dir.file("out.ass");
    // The title is UTF-8 all the way, so a character the GBK code page lacks survives.
    const std::string title = "\xE6\xB5\x8B\xE8\xAF\x95 \xF0\xA0\x80\x80";
    ASSERT_EQ(writeAss(path, list, title), 0);
    EXPECT_EQ(readFileBytes(path), kHeaderBeforeTitle + title + kHeaderAfterTitle +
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
    // The parent folder does not exist, so the file cannot be created; the caller gets -1 and a
    // message.
    EXPECT_EQ(writeAss(m_dir.file("missing/out.ass"), SubtitleList{}, "t", &error), -1);
    EXPECT_FALSE(error.empty());

    // A directory already holding the target's name makes the write fail at a point where the
    // folder itself is writable. This call also leaves out the error argument, which is optional.
    std::filesystem::create_directory(m_dir.file("taken.ass"));
    EXPECT_EQ(writeAss(m_dir.file("taken.ass"), SubtitleList{}, "t"), -1);
    EXPECT_TRUE(std::filesystem::is_directory(m_dir.file("taken.ass")));
    // The one entry is the directory made above, so the failed write left no temporary file beside
    // it.
    EXPECT_EQ(m_dir.entryCount(), 1u);
}

TEST_F(AssWriterTest, LinesBreaksBracesAndAScriptsOwnStyles)
{
    SubtitleList list{entry({0, 0, 1, 0}, {0, 0, 2, 0}, "two\nlines {not a tag}"),
                      entry({0, 0, 3, 0}, {0, 0, 4, 0}, "sign")};
    // Holds the Dialogue fields other than times and text, in file order: layer, style, actor,
    // three margins, effect. The writer has to put start and end after the layer, which gives
    // "2,0:00:03.00,0:00:04.00,Sign,Bob,...".
    list[1].assFields = "2,Sign,Bob,10,20,30,Banner;5";
    std::string path = m_dir.file("styled.ass");

    // Our own script: the kept fields are not written without the styles they name.
    ASSERT_EQ(writeAss(path, list, "t"), 0);
    std::string ours = readFileBytes(path);
    EXPECT_NE(ours.find("Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,two\\Nlines \\{not a tag\\}\r\n"),
              std::string::npos) << ours;
    EXPECT_NE(ours.find("Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,sign\r\n"), std::string::npos) << ours;

    // The script's info and styles replace the built-in resolution and style. Its lines end in LF
    // here and must come out with CR LF like the rest of the file.
    AssScript script;
    script.info = "PlayResX: 640\nPlayResY: 360\n";
    script.styles = "Format: Name, Fontname, Fontsize\nStyle: Sign,Serif,30\n";
    ASSERT_EQ(writeAss(path, list, "t", script), 0);
    std::string kept = readFileBytes(path);
    EXPECT_NE(kept.find("ScriptType: v4.00+\r\nPlayResX: 640\r\nPlayResY: 360\r\n\r\n[V4+ Styles]\r\n"
                        "Format: Name, Fontname, Fontsize\r\nStyle: Sign,Serif,30\r\n\r\n[Events]"),
              std::string::npos) << kept;
    EXPECT_EQ(kept.find("Noto Sans"), std::string::npos);
    EXPECT_NE(kept.find("Dialogue: 2,0:00:03.00,0:00:04.00,Sign,Bob,10,20,30,Banner;5,sign\r\n"), std::string::npos)
        << kept;
    // A cue without kept fields still gets the default ones, even when the script brings its own
    // styles.
    EXPECT_NE(kept.find("Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,two"), std::string::npos) << kept;
}
