#include "align/cue_placement.h"

#include <algorithm>
#include <cmath>

namespace quillon::align {
namespace {

float median(std::vector<float> values)
{
    if (values.empty())
        return 0.0f;
    auto middle = values.begin() + values.size() / 2;
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace

void makeOrderly(std::vector<CueTiming>& cues, int durationMs)
{
    const int n = static_cast<int>(cues.size());
    if (n == 0)
        return;
    durationMs = std::max(durationMs, 0);
    const int minimum = std::min(kMinimumCueMs, durationMs / n);
    for (int i = 0; i < n; ++i) {
        CueTiming& cue = cues[i];
        cue.startMs = std::clamp(cue.startMs, 0, durationMs);
        if (i > 0)
            cue.startMs = std::max(cue.startMs, cues[i - 1].endMs);
        cue.endMs = std::max(cue.endMs, cue.startMs + minimum);
    }
    for (int i = n - 1; i >= 0; --i) {
        CueTiming& cue = cues[i];
        int limit = i + 1 < n ? cues[i + 1].startMs : durationMs;
        cue.endMs = std::min(cue.endMs, limit);
        cue.startMs = std::max(0, std::min(cue.startMs, cue.endMs - minimum));
    }
}

float typicalPace(const std::vector<LinePlacement>& placements)
{
    std::vector<float> ratios;
    for (const auto& p : placements)
        if (p.found && p.synthesizedMs > 0)
            ratios.push_back(float(p.endMs - p.startMs) / p.synthesizedMs);
    return median(std::move(ratios));
}

std::vector<CueTiming> placeCues(const Transcript& transcript, const std::vector<LinePlacement>& placements,
                                 int durationMs)
{
    const int n = static_cast<int>(transcript.lines.size());
    std::vector<CueTiming> cues(n);
    for (int i = 0; i < n; ++i)
        cues[i].text = transcript.lines[i].raw;

    // Typical cost and speaking-rate ratio of this recording, to judge each line against.
    std::vector<float> costs;
    for (const auto& p : placements)
        if (p.found && p.synthesizedMs > 0)
            costs.push_back(p.meanCost);
    const float typicalCost = median(costs);
    const float typicalRatio = std::max(0.2f, typicalPace(placements));

    for (int i = 0; i < n; ++i) {
        const LinePlacement& p = placements[i];
        CueTiming& cue = cues[i];
        if (!p.found) {
            cue.confidence = 0.0f;
            cue.flagged = true;
            continue;
        }
        cue.startMs = p.startMs;
        cue.endMs = p.endMs;
        // Penalties, calibrated on the evaluation corpus: a match much poorer than this
        // recording's usual, a length out of proportion to the synthetic speech, and a line
        // entered or left at full tilt next to speech that no line took (its edge is likely
        // elsewhere).
        float ratio = float(p.endMs - p.startMs) / std::max(1, p.synthesizedMs) / typicalRatio;
        float penalty = 4.0f * std::max(0.0f, p.meanCost - (typicalCost + 0.2f));
        penalty += 3.0f * std::max(0.0f, std::fabs(std::log(std::max(ratio, 1e-3f))) - std::log(1.6f));
        penalty += 3.0f * std::max(0.0f, p.startRate - 1.6f) * std::min(2.0f, p.unclaimedBefore / 0.15f);
        penalty += 3.0f * std::max(0.0f, p.endRate - 1.6f) * std::min(2.0f, p.unclaimedAfter / 0.15f);
        // Speech that no line took, right against the cue: its start or end is likely not
        // where the speech is, whatever the pace.
        penalty += 12.0f * std::max(0.0f, std::max(p.unclaimedBefore, p.unclaimedAfter) - 0.2f);
        cue.confidence = std::clamp(std::exp(-penalty), 0.0f, 1.0f);
        cue.flagged = cue.confidence < 0.5f;
    }

    // Unplaced lines share the gap between the placed neighbours around them.
    for (int i = 0; i < n;) {
        if (placements[i].found) {
            ++i;
            continue;
        }
        int end = i;
        while (end < n && !placements[end].found)
            ++end;
        int from = i > 0 ? cues[i - 1].endMs : 0;
        int to = end < n ? cues[end].startMs : durationMs;
        int count = end - i;
        int share = std::max(0, to - from) / count;
        int length = std::clamp(share, 0, 1500);
        for (int k = 0; k < count; ++k) {
            int slotStart = from + share * k + (share - length) / 2;
            cues[i + k].startMs = slotStart;
            cues[i + k].endMs = slotStart + length;
        }
        i = end;
    }
    makeOrderly(cues, durationMs);
    return cues;
}

} // namespace quillon::align
