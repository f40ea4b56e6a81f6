#include "align/path_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::align {
namespace {

// A toy problem with one-number features. Lines are strings of sound values; the recording is
// a string of values where '.' is silence. Gaps sit before, between and after the lines.
struct Toy {
    std::vector<float> real, speech, synthetic;
    std::vector<uint8_t> freeState;
    std::vector<int32_t> jumpFrom, lineOf;
    std::vector<float> jumpCost;

    Toy(const std::string& recording, const std::vector<std::string>& lines)
    {
        for (char c : recording) {
            real.push_back(c == '.' ? 0.0f : float(c - 'a'));
            speech.push_back(c == '.' ? 0.0f : 1.0f);
        }
        int previousGap = -1;
        auto gap = [&]() {
            int index = static_cast<int>(freeState.size());
            freeState.push_back(1);
            synthetic.push_back(0.0f);
            lineOf.push_back(-1);
            jumpFrom.push_back(previousGap);
            jumpCost.push_back(previousGap < 0 ? 0.0f : 2.0f);
            previousGap = index;
        };
        for (size_t k = 0; k < lines.size(); ++k) {
            gap();
            for (char c : lines[k]) {
                freeState.push_back(0);
                synthetic.push_back(float(c - 'a'));
                lineOf.push_back(static_cast<int32_t>(k));
                jumpFrom.push_back(-1);
                jumpCost.push_back(0.0f);
            }
        }
        gap();
    }

    SearchModel model() const
    {
        SearchModel m;
        m.frames = static_cast<int>(real.size());
        m.real = real.data();
        m.speech = speech.data();
        m.speechFilled = speech.data();
        m.dims = 1;
        m.states = static_cast<int>(freeState.size());
        m.synthetic = synthetic.data();
        m.freeState = freeState.data();
        m.jumpFrom = jumpFrom.data();
        m.jumpCost = jumpCost.data();
        return m;
    }

    Band fullBand() const
    {
        Band band;
        band.low.assign(real.size(), 0);
        band.high.assign(real.size(), static_cast<int32_t>(freeState.size()) - 1);
        return band;
    }

    // The line of every recording frame as a string: '-' for gaps, '0'.. for lines.
    std::string lines(const SearchResult& result) const
    {
        std::string out;
        for (int32_t state : result.stateOfFrame)
            out += lineOf[state] < 0 ? '-' : char('0' + lineOf[state]);
        return out;
    }
};

TEST(PathSearchTest, FindsEachLineBetweenItsPauses)
{
    struct Case {
        const char* name;
        const char* recording;
        std::vector<std::string> lines;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"plain", "...abcd...efgh..", {"abcd", "efgh"}, "---0000---1111--"},
        {"spoken slower", "..aabbccdd..eeffgghh.", {"abcd", "efgh"}, "--00000000--11111111-"},
        {"no pause between", "..abcdefgh..", {"abcd", "efgh"}, "--00001111--"},
        {"line never spoken", "..abcd...ijkl..", {"abcd", "efgh", "ijkl"}, "--0000---2222--"},
        {"speech no line claims", "..abcd..zzzzzzzz..ijkl..", {"abcd", "ijkl"}, "--0000------------1111--"},
        {"recording starts mid-line", "abcd..efgh.", {"abcd", "efgh"}, "0000--1111-"},
        // The speaker stops inside a line where the synthetic voice did not: the line holds
        // its first sounds and the pause, nothing is left between lines.
        {"pause the synthetic voice did not make", "..ab.....cd..efgh..", {"abcd", "efgh"}, "--000000000--1111--"},
        {"short first words then a long pause", "..a......bcdefg..hi..", {"abcdefg", "hi"}, "--0000000000000--11--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Toy toy(c.recording, c.lines);
        SearchResult result = searchPath(toy.model(), toy.fullBand(), SearchCosts{});
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(toy.lines(result), c.expected);
        for (size_t t = 1; t < result.stateOfFrame.size(); ++t)
            EXPECT_GE(result.stateOfFrame[t], result.stateOfFrame[t - 1]) << "path goes back at " << t;
    }
}

TEST(PathSearchTest, StaysInsideTheBand)
{
    Toy toy("..abcd..efgh..", {"abcd", "efgh"});
    Band band = toy.fullBand();
    // Forbid the second line before frame 10: it must start late.
    for (int t = 0; t < 10; ++t)
        band.high[t] = 5; // up to the gap before the second line
    SearchResult result = searchPath(toy.model(), band, SearchCosts{});
    ASSERT_TRUE(result.ok);
    for (size_t t = 0; t < result.stateOfFrame.size(); ++t) {
        EXPECT_GE(result.stateOfFrame[t], band.low[t]);
        EXPECT_LE(result.stateOfFrame[t], band.high[t]);
    }
    EXPECT_EQ(toy.lines(result).substr(0, 10).find('1'), std::string::npos);

    // A band that never reaches the end has no path.
    band = toy.fullBand();
    band.high.back() = 3;
    EXPECT_FALSE(searchPath(toy.model(), band, SearchCosts{}).ok);
}

TEST(PathSearchTest, AnExclusionKeepsALineOffSpeechThatIsNotItsOwn)
{
    // The second line's sounds are like the unnamed speech before it; kept off that stretch,
    // it takes its own speech and the stretch goes to no line.
    Toy toy("..abcd..efgh..efgh..", {"abcd", "efgh"});
    SearchResult plain = searchPath(toy.model(), toy.fullBand(), SearchCosts{});
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(toy.lines(plain).find('1'), 8u);

    const std::vector<Exclusion> exclusions = {{6, 13, 6, 9}}; // the line's speech states, frames 6..13
    SearchModel model = toy.model();
    model.exclusions = &exclusions;
    SearchResult kept = searchPath(model, toy.fullBand(), SearchCosts{});
    ASSERT_TRUE(kept.ok);
    EXPECT_EQ(toy.lines(kept), "--0000--------1111--");
}

// A speaker whose sounds sit where only the second (higher-voice) reading of the line puts
// them: without that reading the line does not hold its speech.
TEST(PathSearchTest, ASecondReadingOfTheLinesLetsADifferentVoiceClaimItsSpeech)
{
    Toy toy("..mnop...efgh..", {"abcd", "efgh"});
    std::vector<float> higher = toy.synthetic;
    for (int s = 1; s <= 4; ++s)
        higher[s] += 12.0f; // line 0 as a higher voice says it: "mnop"

    SearchResult one = searchPath(toy.model(), toy.fullBand(), SearchCosts{});
    ASSERT_TRUE(one.ok);
    EXPECT_NE(toy.lines(one), "--0000---1111--");

    SearchModel model = toy.model();
    model.higherVoiceSynthetic = higher.data();
    SearchResult two = searchPath(model, toy.fullBand(), SearchCosts{});
    ASSERT_TRUE(two.ok);
    EXPECT_EQ(toy.lines(two), "--0000---1111--");
}

} // namespace
} // namespace quillon::align
