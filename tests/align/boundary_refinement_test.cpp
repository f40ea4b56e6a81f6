// Cue edges placed on the words with the English acoustic model: which words are aligned at
// a boundary, the grammar they form, and what happens when the model is missing.
#include "align/acoustic_model.h"
#include "align/boundary_refinement.h"
#include "speech_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

bool spelled(const std::string& word) { return !phonesOfSpelledWord(word).empty(); }

TEST_F(AcousticModelTest, BoundaryWordsAreDictionaryWordsOrSpelledInTheModelsPhones)
{
    struct Case {
        const char* line;
        std::vector<std::string> opening;
        std::vector<std::string> closing;
    };
    // "*" stands for a word spelled in phones from espeak-ng's reading.
    const Case cases[] = {
        {"\"Well, I don't KNOW.\"", {"well", "i", "don't"}, {"i", "don't", "know"}},
        {"Rear left", {"rear", "left"}, {"rear", "left"}},
        {"Thank-you!", {"thank", "you"}, {"thank", "you"}},
        // A number is said as words: nine, one, one (or nine eleven) fill the edge.
        {"Call 911 now", {"call", "*", "*"}, {"*", "*", "now"}},
        {"Zyxtrol called", {"*", "called"}, {"*", "called"}},
        // A Han character is a syllable, and two syllables weigh as much as a word.
        {"你好 world", {"*", "*", "world"}, {"*", "*", "world"}},
        {"hello 世界", {"hello", "*", "*"}, {"hello", "*", "*"}},
        {"我想问我在滨海新区有房", {"*", "*", "*", "*", "*", "*"}, {"*", "*", "*", "*", "*", "*"}},
        {"你好，世界", {"*", "*", "*", "*"}, {"*", "*", "*", "*"}},
        {"...", {}, {}},
        {"♪ ♪", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        for (bool closing : {false, true}) {
            std::vector<std::string> words =
                closing ? closingWords(*s_model, c.line, 3) : openingWords(*s_model, c.line, 3);
            for (std::string& w : words)
                if (spelled(w))
                    w = "*";
            EXPECT_EQ(words, closing ? c.closing : c.opening);
        }
    }
}

TEST_F(AcousticModelTest, MandarinSyllablesGetTheirOwnPronunciations)
{
    // 我想问 is wo xiang wen: one word per character, each spelled by its sounds.
    const std::vector<std::string> opening = openingWords(*s_model, "我想问我在滨海新区有房。", 3);
    ASSERT_EQ(opening.size(), 6u);
    EXPECT_EQ(phonesOfSpelledWord(opening[0]), "W AO");
    EXPECT_EQ(phonesOfSpelledWord(opening[1]), "SH Y AA NG");
    EXPECT_EQ(phonesOfSpelledWord(opening[2]), "W AH N");
    EXPECT_EQ(opening[0], opening[3]) << "the same syllable is the same word";
    const std::vector<std::string> closing = closingWords(*s_model, "我想问我在滨海新区有房。", 3);
    ASSERT_EQ(closing.size(), 6u);
    EXPECT_EQ(phonesOfSpelledWord(closing[5]), "F AA NG");

    // Many lines at once, the unwanted ones left out, English and Mandarin read together.
    const std::vector<std::string> lines = {"Sixty-two 号", "跳过", "Zyxtrol rises", "再见"};
    const auto edges = lineEdgeWords(*s_model, lines, {true, false, true, true}, 5);
    ASSERT_EQ(edges.size(), 4u);
    EXPECT_TRUE(edges[1].opening.empty() && edges[1].closing.empty());
    ASSERT_EQ(edges[0].opening.size(), 3u);
    EXPECT_EQ(edges[0].opening[0], "sixty");
    EXPECT_EQ(phonesOfSpelledWord(edges[0].closing.back()), "HH AW");
    ASSERT_FALSE(edges[2].opening.empty());
    EXPECT_TRUE(spelled(edges[2].opening[0]));
    EXPECT_EQ(edges[2].closing.back(), "rises");
    EXPECT_EQ(edges[3].closing.size(), 2u);

}

TEST_F(AcousticModelTest, AMandarinLineEndsWhereItsLastSyllableIsSaid)
{
    // Two Mandarin lines a short pause apart; the search left the first line's end well
    // into the pause and the second line's speech. The model finds its last syllables.
    const std::vector<test::FixtureLine> lines = {
        {{"zh:我想问我在滨海新区有房"}, 0.35},
        {{"zh:甚至出现交易几乎停滞的情况"}, 0.6},
    };
    test::TempFolder folder;
    const test::FixtureRecording recording = test::makeRecording(lines, folder.path(), 0.8);
    Transcript transcript;
    for (const char* text : {"我想问我在滨海新区有房", "甚至出现交易几乎停滞的情况"})
        transcript.lines.push_back({text, text});
    std::vector<CueTiming> cues = {
        {"", recording.startMs[0], recording.endMs[0] + 300},
        {"", recording.startMs[1], recording.endMs[1] - 400},
    };
    const int secondStart = cues[1].startMs;
    cues[1].startMs = std::max(cues[1].startMs, cues[0].endMs);
    const auto& samples = recording.samples;
    const SampleReader read = readerOver(samples);
    const int aligned = refineBoundaries(*s_model, transcript, cues, {true, true}, {0.0f, 0.0f},
                                         static_cast<int64_t>(samples.size()), read, 1);
    EXPECT_GE(aligned, 2);
    EXPECT_NEAR(cues[0].endMs, recording.endMs[0], 150);
    EXPECT_NEAR(cues[1].endMs, recording.endMs[1], 150);
    EXPECT_LE(cues[0].endMs, cues[1].startMs);
    EXPECT_LE(std::abs(cues[1].startMs - secondStart), 400);
}

TEST_F(AcousticModelTest, AMandarinLinePausedInsideKeepsItsOpeningWords)
{
    // The speaker pauses longer inside the second line (after its first three syllables) than
    // between the lines, and the search put the boundary in that inner pause: the first line
    // holds the second one's opening words. The model gives them back.
    test::TempFolder folder;
    const int openingMs = [&] {
        const test::FixtureRecording opening = test::makeRecording({{{"zh:我想问"}, 0.5}}, folder.path(), 0.5);
        return opening.endMs[0] - opening.startMs[0];
    }();
    const std::vector<test::FixtureLine> lines = {
        {{"zh:运动员村必须用铁栏杆围起来有武装警卫站岗以保证运动员绝对安全"}, 0.25},
        {{"zh:我想问", "gap:0.9", "zh:我在滨海新区有房"}, 0.6},
    };
    const test::FixtureRecording recording = test::makeRecording(lines, folder.path(), 0.8);
    Transcript transcript;
    for (const char* text : {"运动员村必须用铁栏杆围起来有武装警卫站岗以保证运动员绝对安全", "我想问我在滨海新区有房"})
        transcript.lines.push_back({text, text});
    const int innerPauseMs = recording.startMs[1] + openingMs;
    std::vector<CueTiming> cues = {
        {"", recording.startMs[0], innerPauseMs},
        {"", innerPauseMs + 900, recording.endMs[1]},
    };
    // Where the recording has speech, every 10 ms.
    std::vector<float> speech(recording.samples.size() / 160, 0.0f);
    auto said = [&](int fromMs, int toMs) {
        for (int t = fromMs / 10; t < toMs / 10 && t < static_cast<int>(speech.size()); ++t)
            speech[t] = 1.0f;
    };
    said(recording.startMs[0], recording.endMs[0]);
    said(recording.startMs[1], innerPauseMs);
    said(innerPauseMs + 900, recording.endMs[1]);
    const SampleReader read = readerOver(recording.samples);
    refineBoundaries(*s_model, transcript, cues, {true, true}, {0.0f, 0.0f},
                     static_cast<int64_t>(recording.samples.size()), read, 1, speech);
    EXPECT_NEAR(cues[0].endMs, recording.endMs[0], 150);
    EXPECT_NEAR(cues[1].startMs, recording.startMs[1], 200);
}

TEST_F(AcousticModelTest, WindowsJoinCloseNeighboursAndLeaveUnplacedLinesAlone)
{
    Transcript transcript;
    for (const char* text : {"one two three four", "five six", "♪", "seven eight"})
        transcript.lines.push_back({text, text});
    std::vector<CueTiming> cues = {{"", 1000, 3000}, {"", 3400, 4500}, {"", 5000, 6000}, {"", 10000, 11000}};
    std::vector<bool> placed = {true, true, true, true};
    auto windows = boundaryWindows(*s_model, transcript, cues, placed, 12000);
    ASSERT_EQ(windows.size(), 5u);
    // The start of the first line, alone: 1.2 s after it (a start put on a breath before the
    // words lies early) and back into the quiet before it (a start put late hides there),
    // here to the start of the recording.
    EXPECT_EQ(windows[0].startingCue, 0);
    EXPECT_EQ(windows[0].firstMs, 0);
    EXPECT_EQ(windows[0].lastMs, 2200);
    EXPECT_EQ(windows[0].startingWords, (std::vector<std::string>{"one", "two", "three", "four"}));
    // Lines 1 and 2 meet within a short pause: one window holds both sets of words, up to
    // the end of line 2.
    EXPECT_EQ(windows[1].endingCue, 0);
    EXPECT_EQ(windows[1].startingCue, 1);
    EXPECT_EQ(windows[1].firstMs, 2300);
    EXPECT_EQ(windows[1].lastMs, 4500);
    EXPECT_EQ(windows[1].endingWords, (std::vector<std::string>{"one", "two", "three", "four"}));
    EXPECT_EQ(windows[1].startingWords, (std::vector<std::string>{"five", "six"}));
    // A line with no words to align: its neighbours' windows stop at its edges.
    EXPECT_EQ(windows[2].endingCue, 1);
    EXPECT_EQ(windows[2].startingCue, -1);
    EXPECT_EQ(windows[2].lastMs, 5000);
    // After a long pause the start is looked for up to 2 s back into it.
    EXPECT_EQ(windows[3].startingCue, 3);
    EXPECT_EQ(windows[3].firstMs, 8000);
    EXPECT_EQ(windows[4].endingCue, 3);
    EXPECT_EQ(windows[4].lastMs, 11700);

    // Not into the line before, and a little clear of its end.
    cues[3] = {"", 8100, 9000};
    windows = boundaryWindows(*s_model, transcript, cues, placed, 12000);
    ASSERT_EQ(windows.size(), 5u);
    EXPECT_EQ(windows[3].startingCue, 3);
    EXPECT_EQ(windows[3].firstMs, 6150);

    placed[3] = false; // a cue the search could only guess
    windows = boundaryWindows(*s_model, transcript, cues, placed, 12000);
    for (const BoundaryWindow& w : windows) {
        EXPECT_NE(w.startingCue, 3);
        EXPECT_NE(w.endingCue, 3);
    }
}

TEST(StartDecisionTest, TheModelsStartHoldsOnlyWithEvidence)
{
    // The search put the line at 10 s. A real first word: 250 ms for three phones, the next
    // word right after it.
    auto evidence = [](int modelMs, float speechBetween, int longestPauseMs) {
        StartEvidence e;
        e.searchMs = 10000;
        e.modelMs = modelMs;
        e.firstWordMs = 250;
        e.firstWordPhones = 3;
        e.pauseAfterFirstMs = 0;
        e.wordsOffered = 5;
        e.roomAfterMs = 10;
        e.speechBetween = speechBetween;
        e.longestPauseMs = longestPauseMs;
        return e;
    };
    struct Case {
        const char* what;
        StartEvidence e;
        int startMs;
        bool flag;
        bool confirmed;
    };
    std::vector<Case> cases = {
        {"close: halfway", evidence(10300, 0.9f, 0), 10150, false, false},
        {"very close: halfway, and the search's start confirmed", evidence(10060, 0.9f, 0), 10030, false, true},
        {"no word found", evidence(-1, -1, -1), 10000, false, false},
        {"earlier, speech running on into the search's start", evidence(8800, 0.8f, 120), 8800, false, false},
        {"earlier, a pause between: the words' likeness in other speech", evidence(8800, 0.5f, 600), 10000, false, false},
        {"later, the search began in a pause", evidence(11000, 0.1f, 1000), 11000, false, false},
        {"later, the search began on a breath before a pause", evidence(10800, 0.6f, 250), 10800, false, false},
        {"later, speech all the way", evidence(11000, 0.9f, 0), 10000, true, false},
        {"far, speech unknown", evidence(8000, -1, -1), 10000, true, false},
    };
    // A breath or click taken for a short word: squeezed to its phones' shortest length. It
    // neither moves the start nor confirms it.
    for (int modelMs : {8800, 10050}) {
        Case squeezed = {"squeezed first word", evidence(modelMs, 0.9f, 0), modelMs < 9000 ? 10000 : 10025, false, false};
        squeezed.e.firstWordMs = 60;
        squeezed.e.firstWordPhones = 1;
        cases.push_back(squeezed);
    }
    // A first word alone before a long pause: a breath or the line before, unless it is where
    // the search began (a list read slowly: "one ... two ... three").
    Case lonely = {"first word apart from the next", evidence(8800, 0.9f, 0), 10000, false, false};
    lonely.e.pauseAfterFirstMs = 700;
    cases.push_back(lonely);
    Case close = lonely;
    close.what = "first word apart, close";
    close.e.modelMs = 10200;
    cases.push_back(close);
    Case same = lonely;
    same.what = "first word apart, where the search began";
    same.e.modelMs = 10040;
    same.startMs = 10020;
    same.confirmed = true;
    cases.push_back(same);
    // Nothing found after the first word: real when the stretch ended too soon for the next
    // word, the model making do when the word is pressed against the stretch's end.
    Case pressed = {"first word pressed against the end", evidence(8800, 0.9f, 0), 10000, false, false};
    pressed.e.pauseAfterFirstMs = -1;
    cases.push_back(pressed);
    Case ended = pressed;
    ended.what = "the stretch ended before the next word";
    ended.e.roomAfterMs = 200;
    ended.startMs = 8800;
    cases.push_back(ended);
    Case oneWord = pressed;
    oneWord.what = "a one-word line";
    oneWord.e.wordsOffered = 1;
    oneWord.startMs = 8800;
    cases.push_back(oneWord);
    // The search began the line in noise a second before the words: however short the model
    // found the first word, the line starts there.
    Case inNoise = {"search start before a long pause", evidence(11100, 0.02f, 1100), 11100, false, false};
    inNoise.e.firstWordMs = 30;
    inNoise.e.firstWordPhones = 1;
    inNoise.e.pauseAfterFirstMs = -1;
    cases.push_back(inNoise);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartDecision d = decideStart(c.e);
        EXPECT_EQ(d.startMs, c.startMs);
        EXPECT_EQ(d.flag, c.flag);
        EXPECT_EQ(d.confirmed, c.confirmed);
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

    // Room for one of two equally doubted windows: the one whose start the model may move
    // goes before the one that can only move an end (Mandarin words, spelled in phones).
    BoundaryWindow mandarin{0, 40000, 0, 1, {phoneSpelledWord("AA N")}, {phoneSpelledWord("W AO")}};
    BoundaryWindow english{40000, 80000, 1, 2, {"safe"}, {"i"}};
    EXPECT_EQ(windowsWithinBudget({mandarin, english}, {1.0f, 1.0f, 1.0f}, 60 * 1000), (std::vector<size_t>{1}));
    EXPECT_EQ(windowsWithinBudget({english, mandarin}, {1.0f, 1.0f, 1.0f}, 60 * 1000), (std::vector<size_t>{0}));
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
