/*
 * Checks findCueAt on a hand-built list: it must give the position of the earliest cue whose start
 * and end enclose the time, or nullopt in gaps, before the first cue, after the last and in an
 * empty list.
 */
#include "subtitle/find_cue.h"

#include <gtest/gtest.h>

using namespace quillon::subtitle;

namespace {

SubtitleEntry cue(double start, double end)
{
    SubtitleEntry e;
    e.start = TimeCode::fromSeconds(start);
    e.end = TimeCode::fromSeconds(end);
    e.text = "x";
    return e;
}

} // namespace

TEST(FindCueTest, FindsTheFirstCueCoveringTheTime)
{
    // 0: 1-2 s, 1: 3-5 s, 2: 4-6 s (overlaps 1), 3: 8-8 s (zero length)
    SubtitleList list{cue(1, 2), cue(3, 5), cue(4, 6), cue(8, 8)};
    // 5.5 is past the end of cue 1 at 5 s, so cue 2 alone covers it.
    struct Case {
        double t;
        std::optional<size_t> expected;
    } cases[] = {
        {0.5, std::nullopt}, {1.0, 0}, {1.5, 0}, {2.0, 0}, // both ends inclusive
        {2.5, std::nullopt}, {4.5, 1}, // overlap resolves to the earlier entry
        {5.5, 2},            {8.0, 3}, {8.001, std::nullopt}, {-1, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findCueAt(list, c.t), c.expected) << c.t;

    EXPECT_EQ(findCueAt(SubtitleList{}, 1.0), std::nullopt);
}
