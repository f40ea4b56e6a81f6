#include "align/speech_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::align {
namespace {

std::string describe(const std::vector<SpeechRun>& runs)
{
    std::string out;
    for (const SpeechRun& run : runs)
        out += std::string(run.voice == Voice::Mandarin ? "zh[" : "en[") + run.text + "]";
    return out;
}

TEST(SpeechPlanTest, GivesEachScriptItsVoice)
{
    struct Case {
        const char* line;
        Language language;
        const char* plan;
    };
    const std::vector<Case> cases = {
        {"Hello there.", Language::Auto, "en[Hello there.]"},
        {"你好，世界。", Language::Auto, "zh[你好，世界。]"},
        {"我们用iPhone拍照。", Language::Auto, "zh[我们用]en[iPhone]zh[拍照。]"},
        {"他在Google工作", Language::Auto, "zh[他在]en[Google]zh[工作]"},
        // Digits are read in the line's language.
        {"2023年", Language::Auto, "zh[2023年]"},
        {"Room 101", Language::Auto, "en[Room 101]"},
        {"101", Language::Mandarin, "zh[101]"},
        {"101", Language::Auto, "en[101]"},
        // Full-width forms fold; Chinese sentence marks stay for the pause they give.
        {"ＡＢＣ１２３", Language::Auto, "en[ABC123]"},
        // Chinese readers put the percent first.
        {"增长了50%。", Language::Auto, "zh[增长了百分之50。]"},
        // Symbols nobody reads aloud go; the words around them stay apart.
        {"#tag @user", Language::Auto, "en[tag  user]"},
        {"(ok) [1]", Language::Auto, "en[ok   1]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(planSpeech(c.line, c.language)), c.plan) << c.line;
}

TEST(SpeechPlanTest, LinesWithNothingToSayHaveNoPlan)
{
    for (const char* line : {"...", "……", "——", "♪♪♪", "【】", "!?", "* * *", "\xFF\xFE"})
        EXPECT_TRUE(planSpeech(line, Language::Auto).empty()) << line;
}

} // namespace
} // namespace quillon::align
