// Whether a line is said where its cue is, and where it is said when it is not there: the
// human-trained acoustic model on recordings of real people (pocketsphinx-testdata).
#include "align/line_check.h"

#include "align/edge_words.h"

#include "speech_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace quillon::align {
namespace {

using test::FixtureLine;
using test::FixtureRecording;

using test::bookSentence;
using test::cardName;

class LineCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::testdataInstalled())
            GTEST_SKIP() << "pocketsphinx-testdata is not installed (scripts/setup.sh installs it)";
        std::string error;
        m_model = AcousticModel::load({}, error);
        if (!m_model)
            GTEST_SKIP() << error;
    }
    std::unique_ptr<AcousticModel> m_model;
};

TEST_F(LineCheckTest, WordsScoreCloseToFreePhonesOnlyWhereTheyAreSaid)
{
    // Two sentences of about the same length; each cue is checked against its own line and
    // against the other's.
    test::TempFolder folder;
    FixtureRecording recording = test::makeRecording({{{bookSentence("0880")}, 0.8}, {{bookSentence("0930")}, 0.8}}, folder.path());
    const std::vector<CueTiming> cues = {{"", recording.startMs[0], recording.endMs[0]},
                                         {"", recording.startMs[1], recording.endMs[1]}};
    const std::vector<bool> placed = {true, true};
    const std::vector<float> doubt = {0.0f, 0.0f};
    auto mismatchOf = [&](const char* first, const char* second) {
        return lineMismatch(*m_model, spokenLineWords(*m_model, {first, second}, SpokenLines::English), cues, placed, doubt, int64_t(recording.samples.size()),
                            readerOver(recording.samples), 2);
    };
    const char* first = "He was not an ill disposed young man.";
    const char* second = "He might even have been made amiable himself.";
    std::vector<float> right = mismatchOf(first, second);
    EXPECT_LT(right[0], kPerhapsNotItsSpeech);
    EXPECT_LT(right[1], kPerhapsNotItsSpeech);
    // Wrong words score far below (or cannot be fitted to the cue at all).
    std::vector<float> swapped = mismatchOf(second, first);
    EXPECT_GE(swapped[0], kNotItsSpeech);
    EXPECT_GE(swapped[1], kNotItsSpeech);
    // Mandarin is not checked. A word the dictionary lacks (a name, a number) is spelled from
    // its reading, and its line is judged like any other.
    std::vector<float> other = mismatchOf("我认为跑步", "He was not 911.");
    EXPECT_EQ(other[0], kUncheckedLine);
    EXPECT_GE(other[1], kNotItsSpeech);
    std::vector<float> spelled = mismatchOf("He was not an ill dispozed young man.", second);
    EXPECT_NE(spelled[0], kUncheckedLine);
    EXPECT_LT(spelled[0], kPerhapsNotItsSpeech);
}

TEST_F(LineCheckTest, ALineIsFoundAfterSpeechNoLineNames)
{
    test::TempFolder folder;
    FixtureRecording recording =
        test::makeRecording({{{bookSentence("0890")}, 0.5}, {{cardName("003")}, 0.5}, {{bookSentence("0930")}, 0.8}}, folder.path());
    const int64_t count = int64_t(recording.samples.size());
    const int durationMs = static_cast<int>(count / 16);

    LocatedLine seven = locateLine(*m_model, dictionaryWords(*m_model, "Seven of clubs."), count,
                                   readerOver(recording.samples), 0, durationMs);
    ASSERT_TRUE(seven.found);
    EXPECT_NEAR(seven.startMs, recording.startMs[1], 250);
    EXPECT_NEAR(seven.endMs, recording.endMs[1], 500);
    EXPECT_LT(seven.mismatch, kLocatedFit);

    // A line that is not said anywhere there fits nowhere well.
    LocatedLine absent = locateLine(*m_model, dictionaryWords(*m_model, "Go forward ten meters."), count,
                                    readerOver(recording.samples), 0, durationMs);
    EXPECT_TRUE(!absent.found || absent.mismatch >= kLocatedFit) << absent.startMs << " " << absent.mismatch;
}

TEST_F(LineCheckTest, ALineOnSpeechNotItsOwnTakesItsOwnLeftToNoLine)
{
    // Two lines; between them a sentence no line names. The second line was put on that
    // sentence and its own speech was left to no line.
    test::TempFolder folder;
    FixtureRecording recording = test::makeRecording(
        {{{bookSentence("0880")}, 0.6}, {{bookSentence("0890")}, 0.6}, {{bookSentence("0930")}, 0.8}}, folder.path());
    const int64_t count = int64_t(recording.samples.size());
    const std::vector<std::string> texts = {"He was not an ill disposed young man.",
                                            "He might even have been made amiable himself."};
    const auto words = spokenLineWords(*m_model, texts, SpokenLines::All);
    const std::vector<bool> placed = {true, true};
    // At this speaker's pace the second line takes about as long as its own speech.
    const std::vector<int> expectedMs = {recording.endMs[0] - recording.startMs[0],
                                         recording.endMs[2] - recording.startMs[2]};
    const std::pair<int, int> ownSpeech = {recording.startMs[2], recording.endMs[2]};
    std::vector<CueTiming> cues = {{"", recording.startMs[0], recording.endMs[0]},
                                   {"", recording.startMs[1], recording.endMs[1]}};
    std::vector<FoundLine> found = findLinesOnUnclaimedSpeech(*m_model, words, cues, placed, {ownSpeech}, expectedMs,
                                                              count, readerOver(recording.samples));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].line, 1);
    EXPECT_EQ(found[0].startMs, ownSpeech.first);
    EXPECT_EQ(found[0].previousLine, 0);
    EXPECT_TRUE(cues[1].flagged);
    EXPECT_FALSE(cues[0].flagged);

    // Placed right, with the sentence no line names left over beside it: it stays.
    cues = {{"", recording.startMs[0], recording.endMs[0]}, {"", recording.startMs[2], recording.endMs[2]}};
    found = findLinesOnUnclaimedSpeech(*m_model, words, cues, placed, {{recording.startMs[1], recording.endMs[1]}},
                                       expectedMs, count, readerOver(recording.samples));
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(cues[0].flagged || cues[1].flagged);
}

TEST_F(LineCheckTest, ALineSqueezedOntoOtherSpeechAndSaidNowhereGivesItBack)
{
    // A line never said, squeezed by the search into half a second of the next line's speech.
    test::TempFolder folder;
    FixtureRecording recording =
        test::makeRecording({{{bookSentence("0880")}, 0.6}, {{bookSentence("0930")}, 0.8}}, folder.path());
    const int64_t count = int64_t(recording.samples.size());
    const std::vector<std::string> texts = {"He was not an ill disposed young man.", "Go forward ten meters.",
                                            "He might even have been made amiable himself."};
    const auto words = spokenLineWords(*m_model, texts, SpokenLines::English);
    const int squeezedEnd = recording.startMs[1] + 500;
    std::vector<CueTiming> cues = {{"", recording.startMs[0], recording.endMs[0]},
                                   {"", recording.startMs[1], squeezedEnd},
                                   {"", squeezedEnd, recording.endMs[1]}};
    const std::vector<bool> placed = {true, true, true};
    const std::vector<float> mismatch = lineMismatch(*m_model, words, cues, placed, {0, 0, 0}, count,
                                                     readerOver(recording.samples), 1);
    ASSERT_EQ(mismatch[1], kWordsDoNotFit);
    for (int expected : {1500, 600}) {
        SCOPED_TRACE(expected == 1500 ? "squeezed" : "as long as it should be");
        std::vector<CueTiming> checked = cues;
        const std::vector<FoundLine> found =
            findMisplacedLines(*m_model, words, checked, placed, {true, true, true}, mismatch, {3000, expected, 3000},
                               count, readerOver(recording.samples));
        const bool nowhere = found.size() == 1 && found[0].line == 1 && found[0].nowhere;
        EXPECT_EQ(nowhere, expected == 1500);
    }
}

// Lines the check cannot judge (Mandarin, too long) between two lines it found on speech not
// theirs are flagged with them: the search keeps the lines in order.
TEST(UncheckedBetweenMisplacedTest, FlagsOnlyRunsWithMisplacedLinesOnBothSides)
{
    constexpr float U = kUncheckedLine, Far = kNotItsSpeech + 1, Fit = kWordsFit - 1;
    struct Line {
        float mismatch;
        bool flagged;      // before the rule
        bool placed = true;
    };
    struct Case {
        const char* name;
        std::vector<Line> lines;
        std::vector<bool> flaggedAfter;
    };
    const std::vector<Case> cases = {
        {"a run of two between misplaced lines", {{Far, true}, {U, false}, {U, false}, {Far, true}},
         {true, true, true, true}},
        {"a misplaced line on one side only", {{Far, true}, {U, false}, {Fit, false}}, {true, false, false}},
        {"a flagged neighbour the check could not judge", {{U, true}, {U, false}, {Far, true}}, {true, false, true}},
        {"an unplaced line between is passed over", {{Far, true}, {U, false}, {Far, true, false}, {Far, true}},
         {true, true, true, true}},
        {"a run at the start", {{U, false}, {Far, true}}, {false, true}},
        {"a checked line that fits breaks the run", {{Far, true}, {U, false}, {Fit, false}, {U, false}, {Far, true}},
         {true, false, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CueTiming> cues(c.lines.size());
        std::vector<bool> placed;
        std::vector<float> mismatch;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            cues[i].flagged = c.lines[i].flagged;
            cues[i].confidence = c.lines[i].flagged ? 0.2f : 1.0f;
            placed.push_back(c.lines[i].placed);
            mismatch.push_back(c.lines[i].mismatch);
        }
        flagUncheckedBetweenMisplaced(cues, placed, mismatch);
        for (size_t i = 0; i < cues.size(); ++i) {
            EXPECT_EQ(cues[i].flagged, c.flaggedAfter[i]) << "line " << i + 1;
            if (cues[i].flagged) {
                EXPECT_LE(cues[i].confidence, 0.3f) << "line " << i + 1;
            }
        }
    }
}

} // namespace
} // namespace quillon::align
