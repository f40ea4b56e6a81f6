// The account texts: the service's replies read into rows, the registration and
// password-change checks, and the duration display.

#include "gui/window/account_support.h"
#include "jobs/account_texts.h"

#include <gtest/gtest.h>

#include <climits>

using namespace quillon;

namespace {

TEST(AccountTexts, SplitAndTrim)
{
    // Each comma ends a field, so three commas give four fields, and the empty ones stay in place
    // to keep later positions right.
    EXPECT_EQ(jobs::SplitFields("a,,b,"), (std::vector<std::string> {"a", "", "b", ""}));
    // Empty input still gives one empty field, so a caller cannot take a non-empty result as a
    // sign of data.
    EXPECT_EQ(jobs::SplitFields(""), (std::vector<std::string> {""}));
    EXPECT_EQ(jobs::TrimBlanks(" \t+\r\n"), "+");
    EXPECT_EQ(jobs::TrimBlanks(" \t\r\n"), "");
}

TEST(AccountTexts, NumbersReadAsAtoiDoes)
{
    // Reading stops at the first character that is no digit, 0 stands for no number at all, and
    // values outside int come back as its nearest limit.
    const struct {
        const char* text;
        int value;
    } cases[] = {{"3725", 3725}, {"  42abc", 42}, {"-30", -30}, {"+7", 7}, {"x1", 0}, {"", 0},
                 {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}};
    for (const auto& c : cases)
        EXPECT_EQ(jobs::leadingNumber(c.text), c.value) << c.text;
}

TEST(AccountTexts, DurationShowsOnlyPartsAboveZero)
{
    // 3725 is 1 × 3600 + 2 × 60 + 5. 3605 has no whole minute, so that part is left out; zero and
    // negative seconds leave no part and give an empty text.
    const struct {
        int seconds;
        const char* text;
    } cases[] = {{3725, "1小时2分5秒"}, {3600, "1小时"}, {59, "59秒"}, {36000, "10小时"},
                 {3605, "1小时5秒"},    {0, ""},         {-30, ""},   {-3725, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(gui::FormatDuration(c.seconds).toStdString(), c.text) << c.seconds;
}

TEST(AccountTexts, EmailForm)
{
    for (const char* good : {"a@b.c", "first.last@mail.example.org", "x-y_z@a.bc", "a.b@c.d.e"})
        EXPECT_TRUE(jobs::IsValidEmail(good)) << good;
    // "a@bc" has no dot after the @ and "ab.c@d" has one only before it; a dot right after the @
    // or at the end is refused too.
    for (const char* bad : {"a@bc", "a@.bc", "a@b.", "@b.cd", "a b@c.de", "a@b@c.de", "用户@b.cd", "", "a@b.c d",
                            "a@b..", "ab.c@d"})
        EXPECT_FALSE(jobs::IsValidEmail(bad)) << bad;
}

TEST(AccountTexts, ConsumptionLogRows)
{
    // The three-field line is dropped, so rows[2] comes from the fourth line and rows[3] from the
    // fifth.
    const auto rows = jobs::parseCostLog("2026-01-01 10:00, + ,5,36000\n"
                                         "2026-01-02 10:00,-,1,61\n"
                                         "short,+,1\n"
                                         "2026-01-03 10:00,+1,2,x\n"
                                         "2026-01-04 10:00,+,3,3725"); // last line without LF
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows[0].topUp);
    EXPECT_EQ(rows[0].seconds, 36000);
    EXPECT_EQ(rows[0].time, "2026-01-01 10:00");
    EXPECT_FALSE(rows[1].topUp);
    EXPECT_FALSE(rows[2].topUp); // "+1" is not a top-up
    EXPECT_EQ(rows[2].seconds, 0);
    EXPECT_EQ(rows[3].amount, "3");
    EXPECT_TRUE(jobs::parseCostLog("").empty());
}

TEST(AccountTexts, HistoryRowsTakeTheirFieldsInDisplayOrder)
{
    // The second line lacks the duration field and is dropped; the ninth field of the first is
    // ignored.
    const auto rows = jobs::parseHistory("t0,r,61,text.txt,120,media.mp4,5000,00:01:01,extra\n"
                                         "t1,r,61,text.txt,120,media.mp4,5000\n"
                                         "t2,r,1,b.txt,2,a.wav,3,00:00:01\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].time, "t0");
    EXPECT_EQ(rows[0].media, "media.mp4");
    EXPECT_EQ(rows[0].mediaSize, "5000");
    EXPECT_EQ(rows[0].mediaDuration, "00:01:01");
    EXPECT_EQ(rows[0].text, "text.txt");
    EXPECT_EQ(rows[0].textSize, "120");
    EXPECT_EQ(rows[1].time, "t2");
}

TEST(AccountTexts, PasswordChangeChecksInOrder)
{
    using P = jobs::PasswordChangeProblem;
    // The first call has every field empty and the result names the old password, so the first
    // failing check decides.
    EXPECT_EQ(jobs::checkPasswordChange("", "", ""), P::EmptyOldPassword);
    EXPECT_EQ(jobs::checkPasswordChange("o", "", ""), P::EmptyNewPassword);
    EXPECT_EQ(jobs::checkPasswordChange("o", "n", ""), P::EmptyConfirmation);
    EXPECT_EQ(jobs::checkPasswordChange("o", "n", "N"), P::PasswordsDiffer);
    EXPECT_EQ(jobs::checkPasswordChange("o", "n", "n"), P::None);
}

} // namespace
