/*
 * Checks how cue times are repaired and how placed lines become cues. Some tests hand raw start
 * and end pairs to makeOrderly, which edits the cues in place, and others hand one LinePlacement
 * per transcript line to placeCues and look at the times, flags and confidence that come back. The
 * repair tests and the unplaced-line test share one check of order, bounds and length, so they pin
 * down the rules a result must keep rather than exact times.
 */
#include "align/cue_placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::align {
namespace {

// Cues may touch but not overlap, and must lie within 0 to durationMs. The minimum length is a
// parameter because a recording too short for kMinimumCueMs per cue has to settle for less.
void expectOrderly(const std::vector<CueTiming>& cues, int durationMs, int minimumMs)
{
    for (size_t i = 0; i < cues.size(); ++i) {
        SCOPED_TRACE("cue " + std::to_string(i));
        EXPECT_GE(cues[i].startMs, 0);
        EXPECT_LE(cues[i].endMs, durationMs);
        EXPECT_GE(cues[i].endMs - cues[i].startMs, minimumMs);
        if (i > 0) {
            EXPECT_GE(cues[i].startMs, cues[i - 1].endMs);
        }
    }
}

// The pairs are taken as they come, even negative or reversed, so that a test can start from
// disorder.
std::vector<CueTiming> cuesAt(const std::vector<std::pair<int, int>>& times)
{
    std::vector<CueTiming> cues;
    for (auto [start, end] : times) {
        CueTiming cue;
        cue.startMs = start;
        cue.endMs = end;
        cues.push_back(cue);
    }
    return cues;
}

// A line the search found from `startMs` to `endMs`, said in 1 s by the synthetic voice and
// matched as well as lines usually are.
LinePlacement foundLine(int startMs, int endMs)
{
    LinePlacement line;
    line.speakable = line.found = true;
    // With the synthetic length fixed at 1000 ms, a line's own length reads directly as a ratio:
    // 1100 ms is 1.1 times as long as synthesized.
    line.synthesizedMs = 1000;
    line.meanCost = 0.6f;
    line.startMs = startMs;
    line.endMs = endMs;
    return line;
}

TEST(CuePlacementTest, MakeOrderlyRepairsEveryKindOfDisorder)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> times;
        int durationMs;
    };
    // In "past the end" the second cue even starts after the recording is over, at 11000 of 10000
    // ms. In "crowded at the end" the last cue already touches the end, so it can grow only by
    // starting earlier and pushing the others back.
    const std::vector<Case> cases = {
        {"overlapping", {{0, 2000}, {1500, 3000}, {2500, 4000}}, 10000},
        {"backwards", {{5000, 4000}, {3000, 2000}}, 10000},
        {"too short", {{1000, 1000}, {1000, 1010}, {1010, 1020}}, 10000},
        {"past the end", {{9000, 12000}, {11000, 15000}}, 10000},
        {"before the start", {{-500, 100}, {-20, 50}}, 10000},
        {"crowded at the end", {{9900, 9950}, {9950, 9990}, {9990, 10000}}, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CueTiming> cues = cuesAt(c.times);
        makeOrderly(cues, c.durationMs);
        expectOrderly(cues, c.durationMs, kMinimumCueMs);
    }
}

TEST(CuePlacementTest, TooShortARecordingSharesItEvenly)
{
    std::vector<CueTiming> cues = cuesAt({{0, 0}, {0, 0}, {0, 0}, {0, 0}});
    makeOrderly(cues, 400);
    // Four cues of at least 100 ms without overlap fit into 400 ms in just one way: 0-100,
    // 100-200, 200-300 and 300-400. The bounds therefore demand an exactly even split.
    expectOrderly(cues, 400, 100);
}

TEST(CuePlacementTest, WellPlacedCuesAreLeftAlone)
{
    // The 100 ms gap between the cues must survive too: repair does not close pauses.
    std::vector<CueTiming> cues = cuesAt({{1000, 2500}, {2600, 4000}});
    makeOrderly(cues, 10000);
    EXPECT_EQ(cues[0].startMs, 1000);
    EXPECT_EQ(cues[0].endMs, 2500);
    EXPECT_EQ(cues[1].startMs, 2600);
    EXPECT_EQ(cues[1].endMs, 4000);
}

TEST(CuePlacementTest, UnplacedLinesSitFlaggedBetweenTheirNeighbours)
{
    Transcript transcript = decodeTranscript("a\nb\nc\nd\n");
    // Lines b and c keep a default LinePlacement, which stands for a line the search did not find.
    // They have the 6000 ms between a's end and d's start to share.
    std::vector<LinePlacement> placements(4);
    placements[0] = foundLine(1000, 2000);
    placements[3] = foundLine(8000, 9000);
    std::vector<CueTiming> cues = placeCues(transcript, placements, 12000);
    ASSERT_EQ(cues.size(), 4u);
    EXPECT_EQ(cues[1].text, "b");
    for (int i : {1, 2}) {
        EXPECT_TRUE(cues[i].flagged);
        EXPECT_EQ(cues[i].confidence, 0.0f);
        EXPECT_GE(cues[i].startMs, 2000);
        EXPECT_LE(cues[i].endMs, 8000);
    }
    EXPECT_FALSE(cues[0].flagged);
    EXPECT_FALSE(cues[3].flagged);
    expectOrderly(cues, 12000, kMinimumCueMs);
}

TEST(CuePlacementTest, OutOfProportionLinesAreFlagged)
{
    Transcript transcript = decodeTranscript("a\nb\nc\nd\ne\n");
    std::vector<LinePlacement> placements(5);
    for (int i = 0; i < 5; ++i)
        placements[i] = foundLine(i * 3000, i * 3000 + 1100);
    // The line now runs from 6000 to 8900 ms, still clear of the next start at 9000, so its length
    // is the reason for the flag and not an overlap.
    placements[2].endMs = placements[2].startMs + 2900; // nearly three times as long as said
    placements[4].meanCost = 1.4f;                      // matched far worse than the rest
    std::vector<CueTiming> cues = placeCues(transcript, placements, 20000);
    EXPECT_FALSE(cues[0].flagged);
    EXPECT_FALSE(cues[1].flagged);
    EXPECT_TRUE(cues[2].flagged);
    EXPECT_FALSE(cues[3].flagged);
    EXPECT_TRUE(cues[4].flagged);
    EXPECT_GT(cues[0].confidence, 0.9f);
}

TEST(CuePlacementTest, SpeechLeftUnclaimedAgainstACueFlagsIt)
{
    Transcript transcript = decodeTranscript("a\nb\nc\nd\ne\n");
    std::vector<LinePlacement> placements(5);
    for (int i = 0; i < 5; ++i)
        placements[i] = foundLine(i * 3000, i * 3000 + 1000);
    placements[1].unclaimedBefore = 0.05f; // a breath or a faint bed: not doubtful
    // The flag belongs to the cue whose own side has the speech: cue 1, which ends before this
    // stretch, and cue 4, which follows the one after cue 3, both stay unflagged.
    placements[2].unclaimedBefore = 0.6f;  // speech runs into the cue from before it
    placements[3].unclaimedAfter = 0.6f;   // and out of this one
    std::vector<CueTiming> cues = placeCues(transcript, placements, 20000);
    EXPECT_FALSE(cues[0].flagged);
    EXPECT_FALSE(cues[1].flagged);
    EXPECT_TRUE(cues[2].flagged);
    EXPECT_TRUE(cues[3].flagged);
    EXPECT_FALSE(cues[4].flagged);
}

} // namespace
} // namespace quillon::align
