#include "align/path_edits.h"

#include <algorithm>
#include <cmath>

namespace quillon::align {
namespace {

// A line holding this many times the speech its words take, and at least this many frames
// more, holds speech that is not its own when a pause of kSplittingPause frames splits off a
// part within kPartFit (log ratio) of the expected length.
constexpr double kSurplusRatio = 1.7;
constexpr int kSurplusFrames = 100;
constexpr int kSplittingPause = 30;
constexpr double kPartFit = 0.35;
// Unclaimed speech, as a share of their synthetic length, that lines passed over must take.
constexpr double kPassedLineEvidence = 0.5;
// Unclaimed speech between a pause and a line's start that the line takes (frames).
constexpr int kOnsetMinimum = 5;
constexpr int kOnsetReach = 150;
constexpr int kOnsetPause = 20;
// Loud frames past a line's end that it takes when a pause follows them (frames).
constexpr int kTailReach = 20;
constexpr int kTailPause = 20;

} // namespace

// Speech between lines is dear in the search, so a line may stretch over speech that no line
// names. When a line holds far more speech than its words take (at this recording's usual
// pace) and a pause splits off a part that fits them, the rest goes back to the gap: it is
// reported as speech that matches no line.
void releaseSurplusSpeech(std::vector<int32_t>& stateAt, const std::vector<float>& cost, const std::vector<float>& speech,
                          const StateTrack& track, std::vector<int>& firstFrame, std::vector<int>& lastFrame)
{
    // Prefix sums over speech frames: count and match cost.
    const int T = static_cast<int>(speech.size());
    std::vector<int> speechBefore(T + 1, 0);
    std::vector<double> costBefore(T + 1, 0.0);
    for (int t = 0; t < T; ++t) {
        bool isSpeech = speech[t] > 0.5f;
        speechBefore[t + 1] = speechBefore[t] + isSpeech;
        costBefore[t + 1] = costBefore[t] + (isSpeech ? cost[t] : 0.0f);
    }
    auto speechIn = [&](int from, int to) { return speechBefore[to + 1] - speechBefore[from]; };
    auto meanCost = [&](int from, int to) {
        int count = speechIn(from, to);
        return count ? (costBefore[to + 1] - costBefore[from]) / count : 1e9;
    };
    const size_t lines = firstFrame.size();
    std::vector<float> ratios;
    for (size_t k = 0; k < lines; ++k)
        if (firstFrame[k] >= 0 && track.speechFrames[k] > 0)
            ratios.push_back(float(speechIn(firstFrame[k], lastFrame[k])) / track.speechFrames[k]);
    float typical = 1.0f;
    if (ratios.size() >= 5) {
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        typical = std::clamp(ratios[ratios.size() / 2], 0.5f, 2.0f);
    }
    for (size_t k = 0; k < lines; ++k) {
        const int a = firstFrame[k], b = lastFrame[k];
        if (a < 0)
            continue;
        const int held = speechIn(a, b);
        const double expected = typical * track.speechFrames[k];
        if (held < kSurplusRatio * expected || held - expected < kSurplusFrames)
            continue;
        // Candidate parts: before or after each long pause inside the line; of those that fit,
        // the one whose sounds match the line best.
        int keepFrom = -1, keepTo = -1;
        double bestCost = 1e9;
        for (int t = a; t <= b;) {
            if (speech[t] > 0.5f) {
                ++t;
                continue;
            }
            int end = t;
            while (end <= b && speech[end] <= 0.5f)
                ++end;
            if (end - t >= kSplittingPause && t > a && end <= b) {
                const std::pair<int, int> parts[2] = {{a, t - 1}, {end, b}};
                for (auto [from, to] : parts) {
                    int part = speechIn(from, to);
                    double fit = std::fabs(std::log(std::max(1, part) / expected));
                    double partCost = meanCost(from, to);
                    if (held - part >= kSurplusFrames && fit < kPartFit && partCost < bestCost)
                        bestCost = partCost, keepFrom = from, keepTo = to;
                }
            }
            t = end;
        }
        if (keepFrom < 0)
            continue;
        for (int t = a; t < keepFrom; ++t)
            stateAt[t] = track.gapState[k];
        for (int t = keepTo + 1; t <= b; ++t)
            stateAt[t] = track.gapState[k + 1];
        firstFrame[k] = keepFrom;
        lastFrame[k] = keepTo;
    }
}

// A line the search passed over is not spoken only if nothing it could be is there: when
// speech that no line took lies between its neighbours, enough of it for the lines passed
// over there, those lines take it in order, shared in proportion to their synthetic length.
// (They stay doubtful: their cues are flagged, as their match was never measured.)
void claimSpeechForPassedLines(std::vector<int32_t>& stateAt, const std::vector<float>& speech, const StateTrack& track,
                               std::vector<int>& firstFrame, std::vector<int>& lastFrame)
{
    const int lines = static_cast<int>(firstFrame.size());
    const int T = static_cast<int>(stateAt.size());
    for (int k = 0; k < lines;) {
        if (firstFrame[k] >= 0) {
            ++k;
            continue;
        }
        int end = k;
        while (end < lines && firstFrame[end] < 0)
            ++end;
        const int from = k > 0 ? lastFrame[k - 1] + 1 : 0;
        const int to = end < lines ? firstFrame[end] : T; // exclusive
        std::vector<int> free;
        for (int t = from; t < to; ++t)
            if (track.lineOfState[stateAt[t]] < 0 && speech[t] > 0.5f)
                free.push_back(t);
        double wanted = 0;
        for (int n = k; n < end; ++n)
            wanted += track.speechFrames[n];
        if (!free.empty() && free.size() >= kPassedLineEvidence * wanted) {
            double share = 0;
            for (int n = k; n < end; ++n) {
                size_t a = static_cast<size_t>(share / wanted * free.size());
                share += track.speechFrames[n];
                size_t b = std::max(a + 1, static_cast<size_t>(share / wanted * free.size()));
                b = std::min(b, free.size());
                if (a >= b)
                    continue;
                firstFrame[n] = free[a];
                lastFrame[n] = free[b - 1];
                for (int t = firstFrame[n]; t <= lastFrame[n]; ++t)
                    if (track.lineOfState[stateAt[t]] < 0)
                        stateAt[t] = track.gapState[n] + 1;
            }
        }
        k = end;
    }
}

// Speech runs from a pause into a line: when the search left the first part of such a run
// to the gap before the line (its opening sounds matched poorly, a hesitation, a word the
// synthetic voice says differently), the line starts where the speech does. Only a short
// unclaimed stretch is taken, and only one that a real pause precedes.
void startLinesAtSpeechOnset(std::vector<int32_t>& stateAt, const std::vector<float>& speech, const StateTrack& track,
                             std::vector<int>& firstFrame)
{
    const int lines = static_cast<int>(firstFrame.size());
    for (int k = 0; k < lines; ++k) {
        const int a = firstFrame[k];
        if (a <= 0)
            continue;
        int s = a;
        while (s > 0 && a - s <= kOnsetReach && track.lineOfState[stateAt[s - 1]] < 0 && speech[s - 1] > 0.5f)
            --s;
        if (a - s < kOnsetMinimum || a - s > kOnsetReach)
            continue;
        bool pauseBefore = true;
        for (int t = std::max(0, s - kOnsetPause); t < s; ++t)
            if (speech[t] > 0.5f || track.lineOfState[stateAt[t]] >= 0)
                pauseBefore = false;
        if (!pauseBefore)
            continue;
        for (int t = s; t < a; ++t)
            stateAt[t] = track.gapState[k] + 1;
        firstFrame[k] = s;
    }
}

// A held last vowel changes too little to count as speech on its own: a line whose sound goes
// on past its end and then falls into a pause ends where the sound does. Sound that goes on
// (a bed, the next speaker) does not move the end.
void endLinesAtSoundEnd(std::vector<int32_t>& stateAt, const std::vector<float>& loudness, const StateTrack& track,
                        std::vector<int>& lastFrame)
{
    const int T = static_cast<int>(stateAt.size());
    const int lines = static_cast<int>(lastFrame.size());
    for (int k = 0; k < lines; ++k) {
        const int b = lastFrame[k];
        if (b < 0)
            continue;
        int e = b + 1;
        while (e < T && e - b <= kTailReach && track.lineOfState[stateAt[e]] < 0 && loudness[e] > 0.5f)
            ++e;
        if (e == b + 1 || e - b > kTailReach)
            continue;
        bool pauseAfter = true;
        for (int t = e; t < std::min(T, e + kTailPause); ++t)
            if (loudness[t] > 0.5f || track.lineOfState[stateAt[t]] >= 0)
                pauseAfter = false;
        if (!pauseAfter)
            continue;
        for (int t = b + 1; t < e; ++t)
            stateAt[t] = track.gapState[k + 1] - 1;
        lastFrame[k] = e - 1;
    }
}

} // namespace quillon::align
