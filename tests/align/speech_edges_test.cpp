#include "align/speech_edges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::align {
namespace {

// One character per 10 ms frame: 'S' speech, '.' a clear pause, '~' a doubtful one (a bed).
std::vector<float> speechOf(const std::string& pattern)
{
    std::vector<float> speech;
    for (char c : pattern)
        speech.push_back(c == 'S' ? 1.0f : c == '~' ? 0.3f : 0.0f);
    return speech;
}

std::string repeat(char c, int count)
{
    return std::string(static_cast<size_t>(count), c);
}

struct EdgeCase {
    const char* name;
    std::string pattern;
    std::vector<int> first, last;       // as the search left the two lines
    std::vector<int> wantFirst, wantLast;
};

TEST(SpeechEdgesTest, EdgesMoveOffStraySpeechAndLeadingPauses)
{
    const std::string before = repeat('.', 20) + repeat('S', 40);   // frames 0..59: line one's speech
    const std::vector<EdgeCase> cases = {
        // The second line starts 5 frames before the first one's speech stops, then a pause.
        {"start on the last sound of the line before", before + repeat('.', 25) + repeat('S', 50) + repeat('.', 10),
         {20, 55}, {54, 134}, {20, 85}, {59, 134}},
        // The second line starts 20 frames into a clear pause of 25.
        {"start in a clear pause", before + repeat('.', 45) + repeat('S', 50) + repeat('.', 10),
         {20, 80}, {59, 154}, {20, 105}, {59, 154}},
        // The same over a bed where the pause is not sure: the start stays.
        {"start in a doubtful pause", before + repeat('~', 45) + repeat('S', 50) + repeat('.', 10),
         {20, 80}, {59, 154}, {20, 80}, {59, 154}},
        // A lead of a few frames is left alone.
        {"short lead", before + repeat('.', 45) + repeat('S', 50) + repeat('.', 10),
         {20, 100}, {59, 154}, {20, 100}, {59, 154}},
        // A start right on the speech stays.
        {"start on its speech", before + repeat('.', 25) + repeat('S', 50) + repeat('.', 10),
         {20, 85}, {59, 134}, {20, 85}, {59, 134}},
        // The first line ends 5 frames into the second one's speech, after a pause.
        {"end on the next line's first sound", before + repeat('.', 25) + repeat('S', 50) + repeat('.', 10),
         {20, 90}, {89, 134}, {20, 85}, {59, 134}},
        // Speech running on past the end without a pause before it: the end stays.
        {"end inside running speech", repeat('.', 20) + repeat('S', 100) + repeat('.', 10),
         {20, 70}, {69, 119}, {20, 70}, {69, 119}},
    };
    const std::vector<int32_t> gapState = {0, 10, 20};
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> speech = speechOf(c.pattern);
        std::vector<int32_t> stateAt(speech.size(), 0);
        for (int k = 0; k < 2; ++k)
            for (int t = c.first[k]; t <= c.last[k]; ++t)
                stateAt[t] = gapState[k] + 1;
        for (int t = c.last[1] + 1; t < static_cast<int>(stateAt.size()); ++t)
            stateAt[t] = gapState[2];
        std::vector<int> first = c.first, last = c.last;
        keepEdgesOffStraySpeech(stateAt, speech, gapState, first, last);
        EXPECT_EQ(first, c.wantFirst);
        EXPECT_EQ(last, c.wantLast);
        // The states follow: each line holds its frames and nothing else.
        for (int t = 0; t < static_cast<int>(stateAt.size()); ++t) {
            int line = -1;
            for (int k = 0; k < 2; ++k)
                if (stateAt[t] > gapState[k] && stateAt[t] < gapState[k + 1])
                    line = k;
            const bool inFirst = t >= first[0] && t <= last[0], inSecond = t >= first[1] && t <= last[1];
            EXPECT_EQ(line, inFirst ? 0 : inSecond ? 1 : -1) << "frame " << t;
        }
    }
}

} // namespace
} // namespace quillon::align
