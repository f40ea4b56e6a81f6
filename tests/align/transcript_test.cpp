/*
 * Checks how transcript bytes become lines: which encoding is reported, where lines break, which
 * are dropped, and that each kept line holds both its original bytes and its UTF-8 text. A table
 * drives the decoding, a second one the UTF-8 check by itself, and the last test joins the two by
 * asking that damaged GBK still comes out as valid UTF-8.
 */
#include "align/transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::align {
namespace {

// The two lists run in parallel, one entry per kept line, and must be equally long: the test walks
// both by the length of raw.
struct DecodeCase {
    const char* name;
    std::string bytes;
    const char* encoding;
    std::vector<std::string> raw;
    std::vector<std::string> utf8;
};

// "你好" in GBK is C4 E3 BA C3; "世界" is CA C0 BD E7.
const std::vector<DecodeCase> kDecodeCases = {
    {"plain LF", "one\ntwo\n", "UTF-8", {"one", "two"}, {"one", "two"}},
    {"CR LF and no final break", "one\r\ntwo", "UTF-8", {"one", "two"}, {"one", "two"}},
    {"byte-order mark dropped", "\xEF\xBB\xBF\xE4\xBD\xA0\xE5\xA5\xBD\n", "UTF-8", {"\xE4\xBD\xA0\xE5\xA5\xBD"}, {"你好"}},
    {"blank and white-space lines skipped", "\n  \t\r\none\n\xE3\x80\x80\n\r\ntwo\n\n", "UTF-8", {"one", "two"}, {"one", "two"}},
    {"inner spaces kept", "  a b  \n", "UTF-8", {"  a b  "}, {"  a b  "}},
    {"GBK detected and converted", "\xC4\xE3\xBA\xC3\r\n\xCA\xC0\xBD\xE7\n", "GBK",
     {"\xC4\xE3\xBA\xC3", "\xCA\xC0\xBD\xE7"}, {"你好", "世界"}},
    {"GBK with ASCII lines", "abc\n\xC4\xE3\xBA\xC3\n", "GBK", {"abc", "\xC4\xE3\xBA\xC3"}, {"abc", "你好"}},
    {"punctuation-only line kept", "...\n\xE2\x80\xA6\xE2\x80\xA6\n", "UTF-8", {"...", "……"}, {"...", "……"}},
    {"nothing but breaks", "\r\n\n\r\n", "UTF-8", {}, {}},
    {"empty", "", "UTF-8", {}, {}},
};

TEST(TranscriptTest, DecodesAndSplits)
{
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.name);
        Transcript t = decodeTranscript(c.bytes);
        EXPECT_EQ(t.encoding, c.encoding);
        // Fatal on a mismatch, because the loop below indexes the decoded lines by the expected
        // count.
        ASSERT_EQ(t.lines.size(), c.raw.size());
        for (size_t i = 0; i < c.raw.size(); ++i) {
            EXPECT_EQ(t.lines[i].raw, c.raw[i]);
            EXPECT_EQ(t.lines[i].utf8, c.utf8[i]);
        }
    }
}

TEST(TranscriptTest, RejectsMalformedUtf8)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // The overlong C0 AF would decode to 2F, a plain slash, and F4 90 80 80 to 110000 hex, one
    // past the last code point. In the GBK pair C4 opens a two-byte form, but E3 is no
    // continuation byte.
    const std::vector<Case> cases = {
        {"ascii", "hello", true},
        {"two, three and four byte forms", "\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80", true},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut short", "\xE4\xBD", false},
        {"stray continuation", "\x80", false},
        {"GBK pair", "\xC4\xE3", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.name;
}

TEST(TranscriptTest, BrokenGbkStillGivesValidUtf8)
{
    // A lead byte with no trail byte at the end of a line must not swallow the line break.
    Transcript t = decodeTranscript("\xC4\n\xCA\xC0\xBD\xE7\n");
    EXPECT_EQ(t.encoding, "GBK");
    // Two lines show that the break after the lone C4 was kept. What the first line's text becomes
    // is left open, apart from being valid UTF-8.
    ASSERT_EQ(t.lines.size(), 2u);
    EXPECT_EQ(t.lines[1].utf8, "世界");
    for (const auto& line : t.lines)
        EXPECT_TRUE(isValidUtf8(line.utf8));
}

} // namespace
} // namespace quillon::align
