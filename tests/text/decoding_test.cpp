/*
 * Checks how subtitle bytes are recognised and turned into text in the current code page. Inputs
 * in other encodings are made from UTF-8 literals with convertEncoding, then passed to decodeText
 * or, in the last test, written to a file for readSubtitleFile. The code page is shared by the
 * whole process, so each test that decodes selects its own first and must not rely on what an
 * earlier one left.
 */
#include "subtitle/opened_subtitle.h"
#include "text/decoding.h"

#include "text/code_page.h"
#include "../subtitle/test_support.h"

#include <gtest/gtest.h>

using namespace quillon::subtitle;
using namespace quillon::text;
using quillon::test::TempDir;
using quillon::test::writeFileBytes;

namespace {

const std::string kUtf8Text = "1\r\n00:00:01,000 --> 00:00:02,000\r\n中文字幕\r\n\r\n";

std::string utf16(const std::string& utf8, bool bigEndian)
{
    return quillon::text::convertEncoding(utf8, "UTF-8", bigEndian ? "UTF-16BE" : "UTF-16LE");
}

std::string gbk(const std::string& utf8)
{
    return quillon::text::convertEncoding(utf8, "UTF-8", "GBK");
}

// codePage is selected before decoding; encoding, mark and damaged are what decodeText must then
// report.
struct Case {
    const char* label;
    std::string bytes;
    const char* codePage;
    const char* encoding;
    bool mark;
    bool damaged;
};

} // namespace

TEST(TextDecodingTest, EachFileIsReadInTheEncodingItWasWrittenIn)
{
    // GBK has no second byte 0x20 and no lead byte 0xFF, and 0x81 cannot start a UTF-8 character,
    // so neither encoding fits. The literal is split after \xFF because the hex escape would
    // otherwise take in "cd" too.
    const std::string neither = "1\r\n00:00:01,000 --> 00:00:02,000\r\nab\x81\x20\xFF" "cd\r\n\r\n";
    // A byte-order mark decides whatever the code page is. Without one, valid UTF-8 is reported
    // even under GBK, and GBK bytes are found even under UTF-8. The GB18030 row adds U+20000,
    // which GBK lacks, so the wider encoding must be named. Bytes that fit nothing are reported in
    // the current code page, as damaged.
    const Case cases[] = {
        {"UTF-8", kUtf8Text, "GBK", "UTF-8", false, false},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + kUtf8Text, "GBK", "UTF-8", true, false},
        {"UTF-16LE", "\xFF\xFE" + utf16(kUtf8Text, false), "GBK", "UTF-16LE", true, false},
        {"UTF-16BE", "\xFE\xFF" + utf16(kUtf8Text, true), "UTF-8", "UTF-16BE", true, false},
        {"GBK under GBK", gbk(kUtf8Text), "GBK", "GBK", false, false},
        {"GBK under UTF-8", gbk(kUtf8Text), "UTF-8", "GBK", false, false},
        {"GB18030 beyond GBK under UTF-8", quillon::text::convertEncoding(kUtf8Text + "\xF0\xA0\x80\x80", "UTF-8", "GB18030"),
         "UTF-8", "GB18030", false, false},
        {"neither, GBK", neither, "GBK", "GBK", false, true},
        {"neither, UTF-8", neither, "UTF-8", "UTF-8", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(quillon::text::setCodePage(c.codePage));
        DecodedText d = decodeText(c.bytes);
        EXPECT_EQ(d.encoding, c.encoding);
        EXPECT_EQ(d.byteOrderMark, c.mark);
        EXPECT_EQ(d.damaged, c.damaged);
        // Damaged input has no exact text to compare. The others are compared by their start,
        // since the GB18030 row carries one more character at its end.
        if (!c.damaged) {
            EXPECT_TRUE(quillon::text::codePageToUtf8(d.text).starts_with(kUtf8Text)) << "the text arrives in the code page";
        }
    }
}

TEST(TextDecodingTest, AChosenEncodingOverridesTheGuessAndCharactersTheCodePageLacksAreReported)
{
    ASSERT_TRUE(quillon::text::setCodePage("UTF-8"));
    // These GBK bytes happen to be valid UTF-8 as well: they spell "你好" in UTF-8.
    std::string ambiguous = gbk("浣犲ソ");
    ASSERT_TRUE(isValidUtf8(ambiguous));
    // Three GBK characters of two bytes each are also two UTF-8 characters of three bytes each, so
    // the guess settles on UTF-8. Naming "gbk" skips the guess, and the encoding is reported in
    // upper case.
    EXPECT_EQ(decodeText(ambiguous).encoding, "UTF-8");
    DecodedText chosen = decodeText(ambiguous, "gbk");
    EXPECT_EQ(chosen.encoding, "GBK");
    EXPECT_EQ(chosen.text, "浣犲ソ");

    ASSERT_TRUE(quillon::text::setCodePage("GBK"));
    // The bytes are valid UTF-8, so recognition succeeds; the loss comes afterwards, on the way
    // into the GBK code page.
    DecodedText emoji = decodeText("smile \xF0\x9F\x98\x80");
    EXPECT_EQ(emoji.encoding, "UTF-8");
    EXPECT_TRUE(emoji.lossy) << "GBK has no emoji; the user must be told before a save";
}

TEST(TextDecodingTest, StrictUtf8)
{
    const std::pair<std::string, bool> cases[] = {
        {"", true}, {"abc", true}, {"\xC3\xA9", true}, {"\xF0\x9F\x98\x80", true},
        {"\xC3", false},             // cut off
        {"\xC0\xAF", false},         // overlong
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\x80", false},
    };
    for (const auto& [bytes, valid] : cases)
        EXPECT_EQ(isValidUtf8(bytes), valid) << testing::PrintToString(bytes);
}

TEST(TextDecodingTest, ReadingAFileReportsItsEncodingAndCues)
{
    TempDir dir;
    ASSERT_TRUE(quillon::text::setCodePage("UTF-8"));
    // utf16 adds no byte-order mark, so it is put in front by hand.
    writeFileBytes(dir.file("a.srt"), "\xFF\xFE" + utf16(kUtf8Text + "2\r\n00:00:03,000 --> 00:00:04,000\r\nx\r\n\r\n", false));
    OpenedSubtitle opened = readSubtitleFile(dir.file("a.srt"));
    ASSERT_TRUE(opened.opened);
    EXPECT_EQ(opened.decoding.encoding, "UTF-16LE");
    ASSERT_EQ(opened.cues.size(), 2u);
    EXPECT_EQ(opened.cues[0].index, 1) << "the mark does not end up in front of the first number";
    EXPECT_EQ(opened.cues[0].text, "中文字幕");
    EXPECT_FALSE(readSubtitleFile(dir.file("missing.srt")).opened);
}
