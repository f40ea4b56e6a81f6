#include "align/speech_edges.h"

#include <algorithm>

namespace quillon::align {

namespace {

// An edge this close (frames of speech) to the end of a run of at least kStrayRunBefore frames,
// which a pause of kStrayPause frames follows, is moved off it.
constexpr int kStraySpeech = 12;
constexpr int kStrayRunBefore = 15;
constexpr int kStrayPause = 15;
// Up to this much of the line before's speech may be a start's stray tail, when a pause at
// least as long follows it.
constexpr int kLongestStrayTail = 80;
// A line that starts in a pause (speech likelihood under kSurePause) of kLeadingPauseMoved to
// kLeadingPause frames starts where the speech does.
constexpr int kLeadingPauseMoved = 10;
constexpr int kLeadingPause = 50;
constexpr float kSurePause = 0.1f;

} // namespace

void keepEdgesOffStraySpeech(std::vector<int32_t>& stateAt, std::span<const float> speech,
                             std::span<const int32_t> gapState, std::vector<int>& firstFrame, std::vector<int>& lastFrame)
{
    if (gapState.empty())
        return;
    const int T = static_cast<int>(std::min(stateAt.size(), speech.size()));
    const int lines = static_cast<int>(std::min({firstFrame.size(), lastFrame.size(), gapState.size() - 1}));
    auto isSpeech = [&](int t) { return t >= 0 && t < T && speech[t] > 0.5f; };
    // Frames of speech (or of pause, with `want` false) in a row from `t` in direction `step`, up to `most`.
    auto runFrom = [&](int t, int step, bool want, int most) {
        int count = 0;
        while (count < most && t >= 0 && t < T && isSpeech(t) == want)
            ++count, t += step;
        return count;
    };
    for (int k = 0; k < lines; ++k) {
        const int a = firstFrame[k], b = lastFrame[k];
        if (a < 0 || b - a < 2 * kStrayPause)
            continue;
        // Start: speech running into it, ending soon after it, a pause, then speech well inside the line.
        if (isSpeech(a) && runFrom(a - 1, -1, true, kStrayRunBefore) >= kStrayRunBefore) {
            const int tail = runFrom(a, 1, true, kLongestStrayTail + 1);
            // A longer tail needs a pause at least as long after it.
            const int needPause = tail <= kStraySpeech ? kStrayPause : std::max(kStrayPause, tail);
            const int pause = tail <= kLongestStrayTail ? runFrom(a + tail, 1, false, needPause) : 0;
            int s = a + tail + pause;
            while (s < b && !isSpeech(s))
                ++s;
            if (tail <= kLongestStrayTail && pause >= needPause && s + kStrayPause < b) {
                const int previous = k - 1;
                const bool joined = previous >= 0 && lastFrame[previous] == a - 1;
                for (int t = a; t < s; ++t)
                    stateAt[t] = joined && t < a + tail ? gapState[k] - 1 : gapState[k];
                if (joined)
                    lastFrame[previous] = a + tail - 1;
                firstFrame[k] = s;
            }
        }
        // A start in a clear pause: the line starts where its speech does.
        if (firstFrame[k] == a && !isSpeech(a)) {
            const int quiet = runFrom(a, 1, false, kLeadingPause + 1);
            const int s = a + quiet;
            // Sure of the pause up to the rise into speech.
            bool sure = true;
            for (int t = a; t < s - 2; ++t)
                sure = sure && speech[t] < kSurePause;
            if (sure && quiet >= kLeadingPauseMoved && quiet <= kLeadingPause && s + kStrayPause < b) {
                for (int t = a; t < s; ++t)
                    stateAt[t] = gapState[k];
                firstFrame[k] = s;
            }
        }
        // End: the mirror image.
        const int first = firstFrame[k];
        if (isSpeech(b) && runFrom(b + 1, 1, true, kStrayRunBefore) >= kStrayRunBefore) {
            const int head = runFrom(b, -1, true, kStraySpeech + 1);
            const int pause = head <= kStraySpeech ? runFrom(b - head, -1, false, kStrayPause) : 0;
            int e = b - head - pause;
            while (e > first && !isSpeech(e))
                --e;
            if (head <= kStraySpeech && pause >= kStrayPause && e - kStrayPause > first) {
                const int next = k + 1;
                const bool joined = next < lines && firstFrame[next] == b + 1;
                for (int t = e + 1; t <= b; ++t)
                    stateAt[t] = joined && t > b - head ? gapState[k + 1] + 1 : gapState[k + 1];
                if (joined)
                    firstFrame[next] = b - head + 1;
                lastFrame[k] = e;
            }
        }
    }
}

} // namespace quillon::align
