/*
 * Checks decodeUtf8 on chosen good and malformed sequences, and appendUtf8 against iconv as an
 * independent reference. The second test also decodes what was encoded, tying the two functions
 * together.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <iconv.h>

using namespace quillon::text;

TEST(Utf8, DecodesWellFormedSequencesAndSkipsEverythingElseByOneByte)
{
    struct Case {
        const char* what;
        std::string bytes;
        // A malformed sequence gives -1 and moves on by one byte, whatever length its lead byte
        // announced. After E5 41 97 fails, the next call therefore starts at 41 and still finds
        // the "A".
        long codePoint;
        size_t advance;
    };
    const Case cases[] = {
        {"ASCII", "A", 'A', 1},
        {"two bytes", "\xC3\xA9", 0xE9, 2},
        {"three bytes", "\xE5\xAD\x97", 0x5B57, 3},
        {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
        {"stray continuation", "\x80", -1, 1},
        {"cut short", "\xE5\xAD", -1, 1},
        {"overlong slash", "\xC0\xAF", -1, 1},
        {"overlong three", "\xE0\x80\xAF", -1, 1},
        {"surrogate", "\xED\xA0\x80", -1, 1},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", -1, 1},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", -1, 1},
        {"bad continuation", "\xE5\x41\x97", -1, 1},
    };
    for (const Case& c : cases) {
        size_t pos = 0;
        EXPECT_EQ(decodeUtf8(c.bytes, pos), c.codePoint) << c.what;
        EXPECT_EQ(pos, c.advance) << c.what;
    }
}

TEST(Utf8, EncodesEveryCodePointAsIconvDoesAndDecodesItBack)
{
    iconv_t cd = iconv_open("UTF-8", "UTF-32LE");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Each value below 0x3000 is tried, which crosses the limits between one, two and three bytes;
    // above that, steps of 97 keep the run short.
    for (long c = 0; c <= 0x10FFFF; c += (c < 0x3000 ? 1 : 97)) {
        // Surrogates have no UTF-8 form, so iconv would refuse them.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        std::string mine;
        appendUtf8(mine, c);
        // The bytes are laid out by hand to suit UTF-32LE on a machine of either byte order. The
        // top one is 0 because 0x10FFFF fits in three bytes.
        char in[4] = {char(c & 0xFF), char(c >> 8 & 0xFF), char(c >> 16 & 0xFF), 0};
        char out[8];
        char* src = in;
        char* dst = out;
        size_t inLeft = 4, outLeft = sizeof out;
        ASSERT_NE(iconv(cd, &src, &inLeft, &dst, &outLeft), static_cast<size_t>(-1)) << c;
        ASSERT_EQ(mine, std::string(out, dst - out)) << c;
        size_t pos = 0;
        ASSERT_EQ(decodeUtf8(mine, pos), c);
        ASSERT_EQ(pos, mine.size());
    }
    iconv_close(cd);
    std::string replaced;
    // Values that are not characters are written as U+FFFD, one for each call.
    appendUtf8(replaced, 0xD800);
    appendUtf8(replaced, -5);
    EXPECT_EQ(replaced, "\xEF\xBF\xBD\xEF\xBF\xBD");
}
