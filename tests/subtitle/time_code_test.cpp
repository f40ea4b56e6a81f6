#include "subtitle/time_code.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

using quillon::subtitle::TimeCode;

namespace {

TimeCode tc(int h, int m, int s, int ms)
{
    return TimeCode{static_cast<int16_t>(h), static_cast<int16_t>(m), static_cast<int16_t>(s),
                    static_cast<int16_t>(ms)};
}

template <typename... Ints>
std::string printed(const char* pattern, Ints... values)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, static_cast<int>(values)...);
    return buffer;
}

} // namespace

TEST(TimeCodeTest, ConvertsToSecondsAndCentiseconds)
{
    struct Case {
        TimeCode time;
        double seconds;
        int32_t centiseconds;
    } cases[] = {
        {tc(0, 0, 1, 500), 1.5, 150},
        {tc(1, 2, 3, 45), 3723.045, 372304},
        {tc(0, 0, 75, 0), 75.0, 7500}, // unnormalised fields still count
        {tc(0, 0, 0, 9), 0.009, 0},     // truncated, not rounded
        {tc(0, 0, -1, -500), -1.5, -150},
        {tc(0, 0, 0, 0), 0.0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(c.time.toSeconds(), c.seconds) << c.seconds;
        EXPECT_EQ(c.time.toCentiseconds(), c.centiseconds) << c.seconds;
    }
    // Extreme fields must clamp rather than overflow 32 bits.
    EXPECT_EQ(tc(32767, 32767, 32767, 32767).toCentiseconds(), INT32_MAX);
    EXPECT_EQ(tc(-32768, -32768, -32768, -32768).toCentiseconds(), INT32_MIN);
}

TEST(TimeCodeTest, FromSecondsTruncatesEveryField)
{
    struct Case {
        double seconds;
        TimeCode expected;
    } cases[] = {
        {3725.25, tc(1, 2, 5, 250)},
        {59.9999, tc(0, 0, 59, 999)},
        {1.001, tc(0, 0, 1, 0)}, // 1.001 is stored just below; the millisecond is lost
        {1.5, tc(0, 0, 1, 500)},
        {0.0, tc(0, 0, 0, 0)},
        {360000.0, tc(100, 0, 0, 0)},
        {-1.5, tc(0, 0, -1, -500)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeCode::fromSeconds(c.seconds), c.expected) << c.seconds;

    EXPECT_EQ(TimeCode::fromSeconds(std::nan("")), tc(0, 0, 0, 0));
    // Out of range for 16-bit hours: clamped, not undefined.
    TimeCode huge = TimeCode::fromSeconds(1e300);
    EXPECT_EQ(huge.hours, 32767);
    EXPECT_EQ(huge.minutes, 59);
    EXPECT_EQ(TimeCode::fromSeconds(-1e300).hours, -32767);
}

TEST(TimeCodeTest, ParseKeepsTheFieldWidthsOfItsPattern)
{
    struct Case {
        const char* text;
        TimeCode expected;
    } cases[] = {
        {"01:02:03,045", tc(1, 2, 3, 45)},
        {"", tc(0, 0, 0, 0)},
        {"01:02", tc(1, 2, 0, 0)},
        {"100:00:00,000", tc(10, 0, 0, 0)}, // three-digit hours are not read
        {"00:00:01,5", tc(0, 0, 1, 5)},      // a short millisecond field is not scaled
        {"00:00:01.500", tc(0, 0, 1, 0)},    // a full stop ends the scan
        {"00:00:75,000", tc(0, 0, 75, 0)},
        {"1:2:3,4567", tc(1, 2, 3, 456)},
        {"-1:-2:-3,-45", tc(-1, -2, -3, -45)}, // the sign counts toward the width
        {"+1:02", tc(1, 2, 0, 0)},
        {"01: 02:03, 004", tc(1, 2, 3, 4)}, // blanks before a number are skipped
        {"\t7", tc(7, 0, 0, 0)},
        {"01 :02", tc(1, 0, 0, 0)}, // but not before a separator
        {"-:5", tc(0, 0, 0, 0)},
        {"x1:02:03,004", tc(0, 0, 0, 0)},
        {"1:2:3,", tc(1, 2, 3, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeCode::parse(c.text), c.expected) << '"' << c.text << '"';
}

TEST(TimeCodeTest, ParseAgreesWithScanfOnRandomText)
{
    // The stored files were read with the C library's scanner; any disagreement with it
    // would move cue times.
    std::mt19937 random(20240611);
    const char alphabet[] = "0123456789::,,.-+ \t\rx";
    for (int n = 0; n < 200000; ++n) {
        std::string text;
        int length = static_cast<int>(random() % 16);
        for (int i = 0; i < length; ++i)
            text += alphabet[random() % (sizeof alphabet - 1)];
        int a = 0, b = 0, c = 0, d = 0;
        std::sscanf(text.c_str(), "%02d:%02d:%02d,%03d", &a, &b, &c, &d);
        ASSERT_EQ(TimeCode::parse(text), tc(a, b, c, d)) << '"' << text << '"';
    }
}

TEST(TimeCodeTest, TextFormsMatchTheirPrintfPatterns)
{
    EXPECT_EQ(tc(1, 2, 3, 45).toSubRipText(), "01:02:03,045");
    EXPECT_EQ(tc(1, 2, 3, 45).toWebVttText(), "01:02:03.045");
    EXPECT_EQ(tc(1, 2, 3, 45).toAssText(), "1:02:03.04");
    EXPECT_EQ(tc(1, 2, 3, 45).toUploadText(), "1:2:3");
    EXPECT_EQ(tc(100, 0, 0, 0).toSubRipText(), "100:00:00,000");
    EXPECT_NE(TimeCode::parse(tc(100, 0, 0, 0).toSubRipText()), tc(100, 0, 0, 0));

    // Every value a field can hold, negative ones included, prints as printf would.
    std::mt19937 random(7);
    for (int v = -32768; v <= 32767; ++v) {
        int other = static_cast<int>(random() % 65536) - 32768;
        TimeCode t = tc(v, other, v, other);
        TimeCode u = tc(other, v, other, v);
        for (const TimeCode& x : {t, u}) {
            ASSERT_EQ(x.toSubRipText(), printed("%02d:%02d:%02d,%03d", x.hours, x.minutes, x.seconds, x.milliseconds));
            ASSERT_EQ(x.toWebVttText(), printed("%02d:%02d:%02d.%03d", x.hours, x.minutes, x.seconds, x.milliseconds));
            ASSERT_EQ(x.toAssText(), printed("%01d:%02d:%02d.%02d", x.hours, x.minutes, x.seconds, x.milliseconds / 10));
            ASSERT_EQ(x.toUploadText(), printed("%d:%d:%d", x.hours, x.minutes, x.seconds));
        }
    }
}
