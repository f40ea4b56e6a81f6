#include "text/code_page.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quillon::text;

namespace {

// "中文" in GBK and UTF-8.
const std::string kGbk = "\xD6\xD0\xCE\xC4";
const std::string kUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { m_had ? setenv(m_name, m_old.c_str(), 1) : unsetenv(m_name); }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

} // namespace

TEST(CodePage, LocaleNamesTheCharsetOrDefaultsToUtf8)
{
    struct Case {
        const char* lcAll;
        const char* expected;
    } cases[] = {
        {"zh_CN.GBK", "GBK"},
        {"zh_CN.gb18030", "GB18030"},
        {"en_US.UTF-8", "UTF-8"},
        {"en_US.utf8", "UTF-8"},
        {"de_DE.UTF-8@euro", "UTF-8"},
        {"C", "UTF-8"},
        {"POSIX", "UTF-8"},
        {"xx_XX.NOT-A-CHARSET", "UTF-8"},
    };
    ScopedEnv ctype("LC_CTYPE", nullptr);
    ScopedEnv lang("LANG", nullptr);
    for (const Case& c : cases) {
        ScopedEnv all("LC_ALL", c.lcAll);
        EXPECT_EQ(localeCodePage(), c.expected) << c.lcAll;
    }
    ScopedEnv all("LC_ALL", nullptr);
    EXPECT_EQ(localeCodePage(), "UTF-8");
}

TEST(CodePage, SelectingAndConverting)
{
    ASSERT_TRUE(setCodePage("gbk"));
    EXPECT_EQ(codePage(), "GBK");
    EXPECT_FALSE(codePageIsUtf8());
    EXPECT_EQ(codePageToUtf8(kGbk), kUtf8);
    EXPECT_EQ(utf8ToCodePage(kUtf8), kGbk);
    EXPECT_EQ(utf8ToCodePage("plain ascii"), "plain ascii");

    EXPECT_FALSE(setCodePage("NO-SUCH-ENCODING"));
    EXPECT_EQ(codePage(), "GBK") << "a refused name keeps the old setting";

    ASSERT_TRUE(setCodePage("UTF-8"));
    EXPECT_TRUE(codePageIsUtf8());
    EXPECT_EQ(utf8ToCodePage(kUtf8), kUtf8);

    {
        CodePageInUse job;
        CodePageInUse another;
        EXPECT_FALSE(setCodePage("GBK")) << "not while work converts in this page";
        EXPECT_TRUE(setCodePage("utf8")) << "the same page may be selected again";
    }
    EXPECT_TRUE(setCodePage("GBK")) << "free again once the work is over";
    ASSERT_TRUE(setCodePage("UTF-8"));
}

TEST(CodePage, UnconvertibleAndInvalidInputIsReplacedNotDropped)
{
    // Thai U+0E01 has no GBK form: it becomes the default character.
    EXPECT_EQ(convertEncoding("a\xE0\xB8\x81z", "UTF-8", "GBK"), "a?z");
    // A stray continuation byte is invalid UTF-8: U+FFFD, which GBK lacks too.
    EXPECT_EQ(convertEncoding("a\x80z", "UTF-8", "GBK"), "a?z");
    // Into UTF-8 the replacement character itself survives.
    EXPECT_EQ(convertEncoding("a\x80z", "UTF-8", "UTF-8"), "a\xEF\xBF\xBDz");
    // A sequence cut off at the end does not hang or vanish silently.
    EXPECT_EQ(convertEncoding("ab\xE4\xB8", "UTF-8", "UTF-16LE").size() % 2, 0u);
    EXPECT_EQ(convertEncoding("", "UTF-8", "GBK"), "");
    // Unknown names give the text back rather than losing it.
    EXPECT_EQ(convertEncoding("abc", "NO-SUCH", "UTF-8"), "abc");
}
