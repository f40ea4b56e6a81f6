// Cue edges placed on the words with the English acoustic model: which words are aligned at
// a boundary, the grammar they form, and what happens when the model is missing.
#include "align/acoustic_model.h"
#include "align/boundary_refinement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace quillon::align {
namespace {

class AcousticModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        s_model = AcousticModel::load({}, error).release();
    }
    static void TearDownTestSuite()
    {
        delete s_model;
        s_model = nullptr;
    }
    void SetUp() override
    {
        if (!s_model)
            GTEST_SKIP() << "pocketsphinx-en-us is not installed (scripts/setup.sh installs it)";
    }
    static AcousticModel* s_model;
};
AcousticModel* AcousticModelTest::s_model = nullptr;

TEST_F(AcousticModelTest, BoundaryWordsStopAtWhatTheDictionaryCannotSay)
{
    struct Case {
        const char* line;
        std::vector<std::string> opening;
        std::vector<std::string> closing;
    };
    const Case cases[] = {
        {"\"Well, I don't KNOW.\"", {"well", "i", "don't"}, {"i", "don't", "know"}},
        {"Rear left", {"rear", "left"}, {"rear", "left"}},
        {"Thank-you!", {"thank", "you"}, {"thank", "you"}},
        {"Call 911 now", {"call"}, {"now"}},
        {"你好 world", {}, {"world"}},
        {"hello 世界", {"hello"}, {}},
        {"zzqxv", {}, {}},
        {"...", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(openingWords(*s_model, c.line, 3), c.opening);
        EXPECT_EQ(closingWords(*s_model, c.line, 3), c.closing);
    }
}

TEST_F(AcousticModelTest, WindowsJoinCloseNeighboursAndLeaveUnplacedLinesAlone)
{
    Transcript transcript;
    for (const char* text : {"one two three four", "five six", "你好", "seven eight"})
        transcript.lines.push_back({text, text});
    std::vector<CueTiming> cues = {{"", 1000, 3000}, {"", 3400, 4500}, {"", 5000, 6000}, {"", 10000, 11000}};
    std::vector<bool> placed = {true, true, true, true};
    auto windows = boundaryWindows(*s_model, transcript, cues, placed, 12000);
    ASSERT_EQ(windows.size(), 5u);
    // The start of the first line, alone, 0.7 s either side.
    EXPECT_EQ(windows[0].startingCue, 0);
    EXPECT_EQ(windows[0].firstMs, 300);
    EXPECT_EQ(windows[0].startingWords, (std::vector<std::string>{"one", "two", "three", "four"}));
    // Lines 1 and 2 meet within a short pause: one window holds both sets of words.
    EXPECT_EQ(windows[1].endingCue, 0);
    EXPECT_EQ(windows[1].startingCue, 1);
    EXPECT_EQ(windows[1].firstMs, 2300);
    EXPECT_EQ(windows[1].lastMs, 4100);
    EXPECT_EQ(windows[1].endingWords, (std::vector<std::string>{"one", "two", "three", "four"}));
    EXPECT_EQ(windows[1].startingWords, (std::vector<std::string>{"five", "six"}));
    // The Mandarin line has no words to align: its neighbours' windows stop at its edges.
    EXPECT_EQ(windows[2].endingCue, 1);
    EXPECT_EQ(windows[2].startingCue, -1);
    EXPECT_EQ(windows[2].lastMs, 5000);
    EXPECT_EQ(windows[3].startingCue, 3);
    EXPECT_EQ(windows[3].firstMs, 9300);
    EXPECT_EQ(windows[4].endingCue, 3);
    EXPECT_EQ(windows[4].lastMs, 11700);

    placed[3] = false; // a cue the search could only guess
    windows = boundaryWindows(*s_model, transcript, cues, placed, 12000);
    for (const BoundaryWindow& w : windows) {
        EXPECT_NE(w.startingCue, 3);
        EXPECT_NE(w.endingCue, 3);
    }
}

TEST(BoundaryBudgetTest, ALongRecordingScoresOnlyItsMostDoubtedBoundaries)
{
    // An hour of one-second windows, one per cue: far more than the budget holds.
    const int durationMs = 3600 * 1000;
    std::vector<BoundaryWindow> windows;
    std::vector<float> doubt;
    for (int i = 0; i < 3000; ++i) {
        BoundaryWindow w;
        w.firstMs = i * 1200;
        w.lastMs = w.firstMs + 1000;
        w.startingCue = i;
        windows.push_back(w);
        doubt.push_back(i % 10 == 7 ? 5.0f : 1.0f);
    }
    std::vector<size_t> chosen = windowsWithinBudget(windows, doubt, durationMs);
    const double budgetMs = 1000.0 * kScoredAllowanceSeconds + kScoredShare * durationMs;
    EXPECT_LE(chosen.size() * 1000.0, budgetMs);
    EXPECT_GT(chosen.size() * 1000.0, budgetMs - 1000.0);
    EXPECT_TRUE(std::is_sorted(chosen.begin(), chosen.end()));
    for (size_t i : chosen)
        EXPECT_EQ(i % 10, 7u) << "window " << i << " chosen before a more doubted one";

    // A short recording has every boundary scored.
    windows.resize(40);
    EXPECT_EQ(windowsWithinBudget(windows, doubt, 60 * 1000).size(), 40u);
}

TEST(AcousticModelMissingTest, LoadSaysWhatIsMissing)
{
    const std::string folder = ::testing::TempDir() + "/quillon-no-model";
    std::filesystem::create_directories(folder + "/en-us");
    std::ofstream(folder + "/en-us/mdef") << "not a model";
    std::string error;
    EXPECT_EQ(AcousticModel::load(folder, error), nullptr);
    EXPECT_NE(error.find(folder + "/en-us/means"), std::string::npos) << error;
    EXPECT_EQ(AcousticModel::load(folder + "/nowhere", error), nullptr);
    EXPECT_NE(error.find("nowhere"), std::string::npos) << error;
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace quillon::align
