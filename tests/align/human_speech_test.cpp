// The aligner on recordings of real people (Debian's pocketsphinx-testdata: audiobook
// sentences and short card names, several speakers), where the synthetic voice it matches
// against sounds nothing like the speaker.
#include "align/aligner.h"

#include "speech_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::align {
namespace {

using test::FixtureLine;
using test::FixtureRecording;

using test::bookSentence;
using test::cardName;

AlignOptions workerOptions()
{
    AlignOptions options;
    options.threads = 2;
    options.workerProgram = QUILLON_ALIGN_WORKER;
    return options;
}

class HumanSpeechTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::testdataInstalled())
            GTEST_SKIP() << "pocketsphinx-testdata is not installed (scripts/setup.sh installs it)";
    }
};

// Each spoken line's cue starts within 250 ms of its speech, ends within 500 ms, and is not flagged.
void expectOnTheirSpeech(const AlignResult& result, const FixtureRecording& recording,
                         const std::vector<std::string>& texts)
{
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.cues.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE("cue " + std::to_string(i + 1) + " " + texts[i]);
        EXPECT_NEAR(result.cues[i].startMs, recording.startMs[i], 250);
        EXPECT_NEAR(result.cues[i].endMs, recording.endMs[i], 500);
        EXPECT_FALSE(result.cues[i].flagged);
    }
}

TEST_F(HumanSpeechTest, SentencesAndShortLinesLandOnTheirOwnSpeech)
{
    // An audiobook reader and card names by other speakers: one- to three-word lines among
    // long sentences, pauses from tight to long, clean and under a steady noise bed about
    // 18 dB below the speech.
    const std::vector<FixtureLine> lines = {
        {{bookSentence("0870")}, 0.5}, {{cardName("001")}, 0.4}, {{cardName("004")}, 0.3}, {{bookSentence("0920")}, 0.6},
        {{cardName("003")}, 0.3},  {{cardName("005")}, 0.5}, {{bookSentence("0880")}, 0.3}, {{cardName("002")}, 0.8},
    };
    const std::vector<std::string> texts = {
        "And mister john dashwood had then leisure to consider how much there might be prudently in his power to do for them.",
        "Ten of clubs.",
        "Five five.",
        "Had he married a more a amiable woman he might have been made still more respectable than he was.",
        "Seven of clubs.",
        "Eight of spades four of clubs seven of hearts.",
        "He was not an ill disposed young man.",
        "Four queen of clubs.",
    };
    for (double bedDb : {0.0, -33.0}) {
        SCOPED_TRACE(bedDb < 0 ? "noise bed" : "clean");
        test::TempFolder folder;
        FixtureRecording recording = test::makeRecording(lines, folder.path(), 1.0);
        if (bedDb < 0) {
            ASSERT_TRUE(test::addNoiseBed(recording.samples, folder.path(), bedDb));
        }
        AlignResult result = alignTranscript(recording.samples, test::joinLines(texts), workerOptions());
        expectOnTheirSpeech(result, recording, texts);
    }
}

TEST_F(HumanSpeechTest, ALinePausedLongInsideIsNeverLeftPartlyUnspoken)
{
    // The speaker stops for two seconds in the middle of the second line, where the
    // synthetic voice makes no pause, over a noise bed: the first words are still the
    // line's own, not speech that no line names, and the line starts with them.
    const std::vector<FixtureLine> lines = {
        {{bookSentence("0880")}, 0.8},
        {{cardName("001"), "gap:2.0", cardName("002")}, 0.8},
        {{bookSentence("0930")}, 0.8},
    };
    const std::vector<std::string> texts = {
        "He was not an ill disposed young man.",
        "Ten of clubs, four queen of clubs.",
        "He might even have been made amiable himself.",
    };
    test::TempFolder folder;
    FixtureRecording recording = test::makeRecording(lines, folder.path(), 1.0);
    ASSERT_TRUE(test::addNoiseBed(recording.samples, folder.path(), -28.0));
    AlignResult result = alignTranscript(recording.samples, test::joinLines(texts), workerOptions());
    expectOnTheirSpeech(result, recording, texts);
    for (auto [from, to] : result.unclaimedSpeech) {
        EXPECT_TRUE(to <= recording.startMs[1] || from >= recording.endMs[1])
            << "speech from " << from << " to " << to << " ms left to no line";
    }
}

TEST_F(HumanSpeechTest, ABreathBeforeALineDoesNotPullItsStart)
{
    // Speakers breathe in before a line, most audibly after a long pause; a breath sounds
    // enough like "he" or "uh" to be taken for the first word. The cues start at the words
    // and are not flagged for it.
    std::vector<FixtureLine> lines = {
        {{bookSentence("0880")}, 0.9},
        {{cardName("001")}, 0.9},
        {{bookSentence("0930")}, 0.9},
        {{bookSentence("0870")}, 0.6},
    };
    lines[1].breathBefore = 0.45;
    lines[2].breathBefore = 0.6;
    lines[3].breathBefore = 0.35;
    const std::vector<std::string> texts = {
        "He was not an ill disposed young man.",
        "Ten of clubs.",
        "He might even have been made amiable himself.",
        "And mister john dashwood had then leisure to consider how much there might be prudently in his power to do for them.",
    };
    test::TempFolder folder;
    FixtureRecording recording = test::makeRecording(lines, folder.path(), 1.0);
    AlignResult result = alignTranscript(recording.samples, test::joinLines(texts), workerOptions());
    expectOnTheirSpeech(result, recording, texts);
}

TEST_F(HumanSpeechTest, AMissingAcousticModelLeavesTheSearchsEdges)
{
    const std::vector<FixtureLine> lines = {{{bookSentence("0880")}, 0.4}, {{cardName("001")}, 0.6}};
    const std::vector<std::string> texts = {"He was not an ill disposed young man.", "Ten of clubs."};
    test::TempFolder folder;
    FixtureRecording recording = test::makeRecording(lines, folder.path(), 1.0);
    AlignOptions missing = workerOptions();
    missing.acousticModelFolder = folder.path() + "/no-model";
    AlignResult fallback = alignTranscript(recording.samples, test::joinLines(texts), missing);
    expectOnTheirSpeech(fallback, recording, texts);
    EXPECT_NE(fallback.notice.find(missing.acousticModelFolder), std::string::npos) << fallback.notice;

    AlignOptions searchOnly = workerOptions();
    searchOnly.useAcousticModel = false;
    AlignResult plain = alignTranscript(recording.samples, test::joinLines(texts), searchOnly);
    ASSERT_TRUE(plain.ok);
    EXPECT_TRUE(plain.notice.empty());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(fallback.cues[i].startMs, plain.cues[i].startMs);
        EXPECT_EQ(fallback.cues[i].endMs, plain.cues[i].endMs);
    }
}

} // namespace
} // namespace quillon::align
