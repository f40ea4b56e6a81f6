#include "subtitle/text_encoding.h"

#include "text/code_page.h"

#include <gtest/gtest.h>

using namespace quillon::subtitle;

namespace {

const std::string kGbkChinese = "\xD6\xD0\xCE\xC4";          // 中文 in GBK
const std::string kUtf8Chinese = "\xE4\xB8\xAD\xE6\x96\x87"; // 中文 in UTF-8

} // namespace

TEST(DetectUtf8Test, ClassifiesBuffers)
{
    struct Case {
        std::string bytes;
        int expected;
    } cases[] = {
        {"", 1},
        {"plain ascii\r\n", 1},
        {"\xEF\xBB\xBF", 2},
        {"\xEF\xBB\xBF\xFF\xFF", 2}, // nothing after the mark is examined
        {"\xEF\xBB", 1},             // half a mark is a cut-off sequence
        {"\xC3\xA9", 1},
        {"\xC3", 1},         // cut off by the end
        {"\xE9\x41", 1},     // cut off before its bytes are looked at
        {"\xE9\x41\x41", 0}, // complete but wrong continuation
        {"\x80", 0},
        {"a\xBF", 0},
        {"\xF0\x9F\x98\x80", 0}, // four-byte forms are refused
        {"\xC3\x28", 0},
        {kUtf8Chinese, 1},
        {kUtf8Chinese + "\xE4\xB8", 1},
        {kGbkChinese, 0},
        {std::string("a\0b", 3), 1}, // NUL is an ordinary byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectUtf8(c.bytes), c.expected) << testing::PrintToString(c.bytes);
        EXPECT_EQ(DetectUtf8(c.bytes.data(), c.bytes.size()), c.expected);
    }
}

TEST(TextEncodingTest, ConvertsThroughTheGbkCodePage)
{
    ASSERT_TRUE(quillon::text::setCodePage("GBK"));
    EXPECT_EQ(AnsiToUtf8(kGbkChinese + " abc"), kUtf8Chinese + " abc");
    EXPECT_EQ(Utf8ToAnsi(kUtf8Chinese + " abc"), kGbkChinese + " abc");
    EXPECT_EQ(Utf8ToAnsi("\xF0\x9F\x98\x80"), "?"); // GBK has no emoji
    EXPECT_EQ(AnsiToUtf8(""), "");
}

TEST(TextEncodingTest, Utf8CodePageCopiesValidText)
{
    ASSERT_TRUE(quillon::text::setCodePage("UTF-8"));
    EXPECT_EQ(AnsiToUtf8(kUtf8Chinese), kUtf8Chinese);
    EXPECT_EQ(Utf8ToAnsi(kUtf8Chinese), kUtf8Chinese);
}
