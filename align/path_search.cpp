/*
 * Finds the cheapest path of states through the frames of a recording, by dynamic programming
 * inside a band of states allowed at each frame. The forward pass adds a frame's local cost to the
 * cheapest way into each state and records which step won. The walk back from the cheapest
 * permitted end state then replays those steps to give every frame its state. Both passes price a
 * frame through the same cost lambdas, so the reported costs are those the search used.
 */
#include "align/path_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillon::align {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Stored as one byte per band cell and decoded by the walk back, so each step tested going forward
// needs its matching move there.
enum Step : uint8_t { Stay = 0, Next = 1, SkipOne = 2, Jump = 3 };

// Root mean square difference, so the scale does not grow with the number of dimensions:
// differences of 3 and 4 give sqrt(25 / 2), about 3.5.
float distance(const float* a, const float* b, int dims)
{
    float sum = 0;
    for (int i = 0; i < dims; ++i) {
        float d = a[i] - b[i];
        sum += d * d;
    }
    return std::sqrt(sum / dims);
}

// The nearer of two readings of a state, in one pass over the frame.
float nearerDistance(const float* a, const float* first, const float* second, int dims)
{
    // The two sums stay apart because one reading must win for the whole frame; taking the nearer
    // value in each dimension would match a mixture of both.
    float sumFirst = 0, sumSecond = 0;
    for (int i = 0; i < dims; ++i) {
        float d = a[i] - first[i];
        float e = a[i] - second[i];
        sumFirst += d * d;
        sumSecond += e * e;
    }
    return std::sqrt(std::min(sumFirst, sumSecond) / dims);
}

} // namespace

SearchResult searchPath(const SearchModel& m, const Band& band, const SearchCosts& costs)
{
    SearchResult result;
    const int T = m.frames;
    const int S = m.states;
    if (T <= 0 || S <= 0)
        return result;

    // Band rows are packed end to end: widths 3, 5 and 4 give starts 0, 3, 8 and 12, so frame 2
    // begins at 8.
    std::vector<int64_t> rowStart(T + 1, 0);
    int widest = 0;
    for (int t = 0; t < T; ++t) {
        int width = std::max(0, band.high[t] - band.low[t] + 1);
        rowStart[t + 1] = rowStart[t] + width;
        widest = std::max(widest, width);
    }
    std::vector<uint8_t> steps(static_cast<size_t>(rowStart[T]));
    // Costs need only two rows, while the steps of all frames are kept for the walk back.
    std::vector<double> previous(widest, kInfinity), current(widest, kInfinity);

    // Frames some exclusion covers, so the common case costs one look-up per frame.
    std::vector<uint8_t> excludedFrame;
    if (m.exclusions && !m.exclusions->empty()) {
        excludedFrame.assign(T, 0);
        for (const Exclusion& e : *m.exclusions)
            for (int t = std::max(0, e.firstFrame); t <= std::min(T - 1, e.lastFrame); ++t)
                excludedFrame[t] = 1;
    }
    auto exclusionCost = [&](int t, int j) -> float {
        if (excludedFrame.empty() || !excludedFrame[t])
            return 0.0f;
        // Returns at the first match, so overlapping exclusions charge a cell once.
        for (const Exclusion& e : *m.exclusions)
            if (t >= e.firstFrame && t <= e.lastFrame && j >= e.firstState && j <= e.lastState)
                return costs.excluded;
        return 0.0f;
    };
    auto freeCost = [&](float p) { return costs.freeSilence * (1.0f - p) + costs.freeSpeech * p; };
    auto localMatch = [&](int t, int j) -> float {
        float p = m.speech[t];
        if (m.freeState[j])
            return freeCost(p) + (m.freeState[j] == 2 ? costs.pauseExtra : 0.0f);
        const float* real = m.real + static_cast<size_t>(t) * m.dims;
        const size_t at = static_cast<size_t>(j) * m.dims;
        float match = m.higherVoiceSynthetic ? nearerDistance(real, m.synthetic + at, m.higherVoiceSynthetic + at, m.dims)
                                             : distance(real, m.synthetic + at, m.dims);
        match += costs.nonSpeech * (1.0f - m.speechFilled[t]);
        // Not at a line's first or last sound: quiet there is the gap's.
        if (costs.pauseAnywhere >= 0.0f && j > 0 && j + 1 < S && m.freeState[j - 1] != 1 && m.freeState[j + 1] != 1)
            match = std::min(match, freeCost(p) + costs.pauseExtra + costs.pauseAnywhere);
        return match;
    };
    auto local = [&](int t, int j) -> float { return localMatch(t, j) + exclusionCost(t, j); };

    int prevLow = 0, prevHigh = -1;
    for (int t = 0; t < T; ++t) {
        const int low = band.low[t], high = band.high[t];
        uint8_t* stepRow = steps.data() + rowStart[t];
        // States outside the previous frame's band count as unreachable, which also keeps stale
        // cells of a wider earlier row from being read.
        auto before = [&](int j) -> double {
            return j >= prevLow && j <= prevHigh ? previous[j - prevLow] : kInfinity;
        };
        for (int j = low; j <= high; ++j) {
            double best;
            uint8_t step;
            if (t == 0) {
                // Entering at state 0, or at state 1 when the recording starts inside the first line.
                best = j == 0 || (j == 1 && S > 1) ? 0.0 : kInfinity;
                step = Next;
            } else {
                best = before(j) + (m.freeState[j] ? 0.0f : costs.stay);
                step = Stay;
                double c = before(j - 1);
                // Strict comparisons let the earlier candidate win a tie: staying, then next, skip
                // and jump.
                if (c < best)
                    best = c, step = Next;
                if (j >= 2) {
                    // Passing over a free state costs nothing extra; passing over any other adds
                    // the skip cost.
                    c = before(j - 2) + (m.freeState[j - 1] ? 0.0f : costs.skip);
                    if (c < best)
                        best = c, step = SkipOne;
                }
                int from = m.jumpFrom[j];
                if (from >= 0) {
                    c = before(from) + m.jumpCost[j];
                    if (c < best)
                        best = c, step = Jump;
                }
            }
            current[j - low] = best == kInfinity ? kInfinity : best + local(t, j);
            stepRow[j - low] = step;
        }
        std::swap(previous, current);
        prevLow = low;
        prevHigh = high;
    }

    // End in the final gap or in the last state before it.
    int end = -1;
    double endCost = kInfinity;
    // If neither of the last two states was reached, the result goes back without ok being set.
    for (int j = std::max(prevLow, S - 2); j <= std::min(prevHigh, S - 1); ++j) {
        if (previous[j - prevLow] < endCost)
            endCost = previous[j - prevLow], end = j;
    }
    if (end < 0)
        return result;

    result.stateOfFrame.resize(T);
    result.localCost.resize(T);
    int j = end;
    for (int t = T - 1; t >= 0; --t) {
        result.stateOfFrame[t] = j;
        // Holds match and exclusion costs only; stay, skip and jump charges are left out.
        result.localCost[t] = local(t, j);
        uint8_t step = steps[rowStart[t] + (j - band.low[t])];
        if (t == 0)
            break;
        switch (step) {
        case Stay: break;
        case Next: j -= 1; break;
        case SkipOne: j -= 2; break;
        case Jump: j = m.jumpFrom[j]; break;
        }
    }
    result.ok = true;
    return result;
}

} // namespace quillon::align
