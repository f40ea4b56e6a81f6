/*
 * Lays the synthetic lines out as one row of states and finds the state each recording frame falls
 * on. buildTrack makes the row, and searchFactors chooses the resolutions from the sizes of both
 * sides. For each resolution searchCoarseToFine builds a Level, limits the states per frame with a
 * band and runs searchPath. The first band follows the share of speech heard so far; later ones
 * follow the path just found, so each level needs the one before it. State numbers differ between
 * levels and are translated through full-resolution states.
 */
#include "align/search_track.h"

#include "align/acoustic_features.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace quillon::align {
namespace {

constexpr int kSyntheticNormaliseRadius = 3000;
constexpr float kLineJumpBase = 4.0f;
constexpr float kLineJumpPerFrame = 0.1f;
constexpr double kTopLevelCells = 25e6;      // budget of the first, widest search

// One resolution of the search: both sides averaged over `factor` frames.
struct Level {
    int factor = 1;
    int frames = 0;
    std::vector<float> real;
    std::vector<float> speech;
    std::vector<float> speechFilled;
    int states = 0;
    std::vector<float> synthetic;
    std::vector<float> higherVoice;
    std::vector<uint8_t> freeState;
    std::vector<int32_t> jumpFrom;
    std::vector<float> jumpCost;
    std::vector<int32_t> firstFine, lastFine; // full-resolution state range of each state
    std::vector<int32_t> stateOfFine;         // full-resolution state -> state here
    std::vector<Exclusion> exclusions;        // at this level's frames and states
    // What the search reads: the vectors above, or at full resolution the recording's and
    // the track's own storage (hours of features are not copied).
    const float* realData = nullptr;
    const float* speechData = nullptr;
    const float* filledData = nullptr;
    const float* syntheticData = nullptr;
    const float* higherVoiceData = nullptr;
};

// At factor 1 the level only points into the recording and the track, so both must outlive it.
// Coarser levels own their averaged copies.
Level makeLevel(const Recording& recording, const StateTrack& track, int factor)
{
    Level level;
    level.factor = factor;
    const int D = kFeatureDims;

    // Rounded up, so the last frame may cover fewer than `factor` frames: 100 frames at factor 8
    // make 13, the last averaging only 4. That is why the sums below are divided by b - a and not
    // by the factor.
    level.frames = (recording.frames + factor - 1) / factor;
    const bool full = factor == 1;
    if (full) {
        level.realData = recording.features.data();
        level.speechData = recording.speech.data();
        level.filledData = recording.speechFilled.data();
        level.syntheticData = track.features.data();
        level.higherVoiceData = track.higherVoiceFeatures.data();
    }
    if (!full) {
        level.real.assign(static_cast<size_t>(level.frames) * D, 0.0f);
        level.speech.assign(level.frames, 0.0f);
        level.speechFilled.assign(level.frames, 0.0f);
    }
    for (int t = 0; t < level.frames && !full; ++t) {
        int a = t * factor, b = std::min(recording.frames, a + factor);
        float* out = &level.real[size_t(t) * D];
        for (int f = a; f < b; ++f) {
            const float* in = &recording.features[size_t(f) * D];
            for (int d = 0; d < D; ++d)
                out[d] += in[d];
            level.speech[t] += recording.speech[f];
            level.speechFilled[t] += recording.speechFilled[f];
        }
        for (int d = 0; d < D; ++d)
            out[d] /= (b - a);
        level.speech[t] /= (b - a);
        level.speechFilled[t] /= (b - a);
    }

    const int fineStates = static_cast<int>(track.freeState.size());
    level.stateOfFine.resize(fineStates);
    std::vector<int32_t> levelGap; // level state of each gap, in order
    // Appends one state covering full-resolution states first to last, inclusive. The per-state
    // vectors grow together here so that one index fits them all; free states keep zero features.
    auto addState = [&](int first, int last, bool free) {
        int32_t index = static_cast<int32_t>(level.firstFine.size());
        level.firstFine.push_back(first);
        level.lastFine.push_back(last);
        level.freeState.push_back(free);
        level.jumpFrom.push_back(-1);
        level.jumpCost.push_back(0.0f);
        if (!full) {
            level.synthetic.resize(level.synthetic.size() + D, 0.0f);
            level.higherVoice.resize(level.higherVoice.size() + D, 0.0f);
        }
        if (!free && !full) {
            for (auto [from, to] : {std::pair{&track.features, &level.synthetic}, std::pair{&track.higherVoiceFeatures, &level.higherVoice}}) {
                float* out = &(*to)[size_t(index) * D];
                for (int s = first; s <= last; ++s) {
                    const float* in = &(*from)[size_t(s) * D];
                    for (int d = 0; d < D; ++d)
                        out[d] += in[d];
                }
                for (int d = 0; d < D; ++d)
                    out[d] /= (last - first + 1);
            }
        }
        for (int s = first; s <= last; ++s)
            level.stateOfFine[s] = index;
        return index;
    };
    for (int s = 0; s < fineStates;) {
        // A free state is never merged with its neighbours, so gaps stay exact targets for line
        // jumps at every resolution.
        if (track.freeState[s]) {
            int32_t index = addState(s, s, true);
            level.freeState[index] = track.freeState[s];
            if (track.lineOfState[s] < 0) {
                if (!levelGap.empty()) {
                    // Passing over the line between this gap and the previous one.
                    int line = static_cast<int>(levelGap.size()) - 1;
                    level.jumpFrom[index] = levelGap.back();
                    // There are fewer frames to pay for on a coarse path, so the price of a jump
                    // shrinks with the factor. Passing over a line of 100 speech frames costs 4 +
                    // 0.1 * 100 = 14 at full resolution and 1.75 at factor 8.
                    level.jumpCost[index] = (kLineJumpBase + kLineJumpPerFrame * track.speechFrames[line]) / factor;
                }
                levelGap.push_back(index);
            }
            ++s;
            continue;
        }
        int end = s;
        while (end < fineStates && !track.freeState[end])
            ++end;
        const int64_t length = end - s;
        // At least one block, so a short run of speech survives at any resolution. The run is
        // split evenly instead of leaving a remainder: 100 states at factor 8 make 13 blocks of 7
        // or 8 states. Rounding never gives more blocks than states, so no block is empty.
        const int64_t blocks = std::max<int64_t>(1, std::llround(double(length) / factor));
        for (int64_t b = 0; b < blocks; ++b)
            addState(static_cast<int>(s + length * b / blocks), static_cast<int>(s + length * (b + 1) / blocks - 1),
                     false);
        s = end;
    }
    level.states = static_cast<int>(level.firstFine.size());
    // Taken only now that the vectors have stopped growing, since a resize could move their
    // storage. Moving the level keeps these pointers good; a copy would still point into the
    // original.
    if (!full) {
        level.realData = level.real.data();
        level.speechData = level.speech.data();
        level.filledData = level.speechFilled.data();
        level.syntheticData = level.synthetic.data();
        level.higherVoiceData = level.higherVoice.data();
    }
    return level;
}

// The model holds bare pointers into the level, its exclusions included, so the level must stay
// alive and unchanged while the search runs.
SearchModel modelOf(const Level& level)
{
    SearchModel model;
    model.frames = level.frames;
    model.real = level.realData;
    model.speech = level.speechData;
    model.speechFilled = level.filledData;
    model.dims = kFeatureDims;
    model.states = level.states;
    model.synthetic = level.syntheticData;
    model.higherVoiceSynthetic = level.higherVoiceData;
    model.freeState = level.freeState.data();
    model.jumpFrom = level.jumpFrom.data();
    model.jumpCost = level.jumpCost.data();
    model.exclusions = &level.exclusions;
    return model;
}

int diagonalHalfWidth(int frames, int factor)
{
    // A fifth of the recording's length to either side, but between 90 and 900 seconds. An hour
    // gives 720 seconds, which at factor 8 is 9000 states of 80 ms.
    double seconds = double(frames) * factor * kFrameMs / 1000.0;
    double halfSeconds = std::clamp(0.2 * seconds, 90.0, 900.0);
    return static_cast<int>(halfSeconds * 1000.0 / (kFrameMs * factor));
}

// The first search's band: around the line that keeps speech time in proportion, wide
// enough for long music, intros and uneven speaking rates.
Band diagonalBand(const Level& level)
{
    Band band;
    const int T = level.frames, S = level.states;
    band.low.resize(T);
    band.high.resize(T);
    // Running totals of speech on both sides. The small amount added to silent frames and free
    // states keeps the totals rising and above zero, so a recording without speech does not divide
    // by zero below.
    std::vector<double> realSpeech(T + 1, 0.0);
    for (int t = 0; t < T; ++t)
        realSpeech[t + 1] = realSpeech[t] + level.speechData[t] + 1e-3;
    std::vector<double> synthSpeech(S + 1, 0.0);
    for (int j = 0; j < S; ++j)
        synthSpeech[j + 1] = synthSpeech[j] + (level.freeState[j] ? 1e-3 : 1.0);
    int half = diagonalHalfWidth(T, level.factor);
    int j = 0;
    for (int t = 0; t < T; ++t) {
        // When half of the recording's speech has been heard, the band is centred where half of
        // the synthetic speech has been said. The target only grows with t, so j never has to go
        // back.
        double target = realSpeech[t + 1] / realSpeech[T] * synthSpeech[S];
        while (j < S - 1 && synthSpeech[j + 1] < target)
            ++j;
        band.low[t] = std::max(0, j - half);
        band.high[t] = std::min(S - 1, j + half);
    }
    // The path must start in the first state and end in the last, so both are let in even where
    // the centre line is far from them.
    band.low[0] = 0;
    band.high[T - 1] = S - 1;
    for (int t = 1; t < T; ++t)
        band.low[t] = std::max(band.low[t], band.low[t - 1]);
    return band;
}

// How far a finer search may stray from the coarser path, in its own states: wide at the
// middle levels, where a whole line may have been misplaced, narrow at the last.
int corridorMargin(int factor)
{
    // In states this is 62 at factor 16, 75 at factor 4 and 25 at full resolution.
    double seconds = factor >= 8 ? 10.0 : factor > 1 ? 3.0 : 0.25;
    return static_cast<int>(seconds * 1000.0 / (kFrameMs * factor));
}

// Projects a coarser level's path onto a finer level: the states the coarse path visited
// around each frame, widened by `margin` states.
Band corridorBand(const Level& coarse, const std::vector<int32_t>& coarsePath, const Level& fine, int margin)
{
    Band band;
    const int T = fine.frames;
    // Exact for the factors searchFactors gives, where each is a multiple of the next.
    const int ratio = coarse.factor / fine.factor;
    band.low.resize(T);
    band.high.resize(T);
    const int Tc = static_cast<int>(coarsePath.size());
    for (int t = 0; t < T; ++t) {
        int tc = std::min(Tc - 1, t / ratio);
        // One coarse frame to either side is taken in as well, so a state change near a coarse
        // frame's edge stays inside the corridor.
        int a = std::max(0, tc - 1), b = std::min(Tc - 1, tc + 1);
        int low = coarse.firstFine[coarsePath[a]];
        int high = coarse.lastFine[coarsePath[b]];
        // Goes from coarse state to full-resolution state to finer state, because the two levels
        // number their states differently.
        band.low[t] = std::max(0, fine.stateOfFine[low] - margin);
        band.high[t] = std::min(fine.states - 1, fine.stateOfFine[high] + margin);
    }
    band.low[0] = 0;
    band.high[T - 1] = fine.states - 1;
    // Keep every frame reachable from the one before: at most two states a frame.
    for (int t = 1; t < T; ++t)
        band.low[t] = std::max(band.low[t - 1], std::min(band.low[t], band.high[t - 1]));
    // Runs backwards because each frame needs the settled band of the next. Raising high to the
    // next frame's low leaves the two frames a state in common, and the cap keeps high from
    // falling as time goes on.
    for (int t = T - 2; t >= 0; --t)
        band.high[t] = std::min(std::max(band.high[t], band.low[t + 1]), band.high[t + 1]);
    return band;
}

} // namespace

// Works in two orders that must agree: a stream of speech frames alone, on which features are
// computed, and the row of states, which also holds pauses and gaps. Both follow the lines in
// sequence, so the n-th speech state takes the n-th frame of the stream.
StateTrack buildTrack(std::vector<SyntheticLine>& spoken)
{
    StateTrack track;
    size_t total = 0;
    for (auto& line : spoken)
        total += line.frames;
    std::vector<float> energy;
    energy.reserve(total);
    std::vector<uint8_t> lineStart;
    lineStart.reserve(total);
    // Deltas stop at pauses and line ends.
    std::vector<uint8_t> segmentStart;
    segmentStart.reserve(total);
    for (auto& line : spoken) {
        bool startsLine = true, startsSegment = true;
        for (int f = 0; f < line.frames; ++f) {
            if (line.pause[f]) {
                startsSegment = true;
                continue;
            }
            // A pause begins a new segment but not a new line: speech, speech, pause, speech gives
            // line starts 1, 0, 0 and segment starts 1, 0, 1.
            energy.push_back(line.energy[f]);
            lineStart.push_back(startsLine);
            segmentStart.push_back(startsSegment);
            startsLine = startsSegment = false;
        }
    }
    const int speechCount = static_cast<int>(energy.size());

    // One state per synthetic frame, a gap before each line and one after the last: lines of 100
    // and 50 frames make 153 states.
    size_t states = total + spoken.size() + 1;
    track.freeState.reserve(states);
    track.lineOfState.reserve(states);
    auto addGap = [&]() {
        track.gapState.push_back(static_cast<int32_t>(track.freeState.size()));
        track.freeState.push_back(1);
        track.lineOfState.push_back(-1);
    };
    for (size_t k = 0; k < spoken.size(); ++k) {
        addGap();
        int speechFrames = 0;
        for (int f = 0; f < spoken[k].frames; ++f) {
            // Pauses keep their line's number, so a negative number marks gaps alone; makeLevel
            // relies on this to tell where a jump may land.
            track.lineOfState.push_back(static_cast<int32_t>(k));
            track.freeState.push_back(spoken[k].pause[f] ? 2 : 0);
            speechFrames += !spoken[k].pause[f];
        }
        track.speechFrames.push_back(speechFrames);
    }
    addGap();

    // Each reading of the cepstra normalised as one stream, the way the recording is, then
    // laid out on the states (zeros on free states).
    auto featuresOf = [&](std::vector<float> SyntheticLine::*reading) {
        std::vector<float> cepstra;
        cepstra.reserve(size_t(speechCount) * kCepstra);
        for (auto& line : spoken) {
            const std::vector<float>& source = line.*reading;
            for (int f = 0; f < line.frames; ++f)
                if (!line.pause[f])
                    cepstra.insert(cepstra.end(), &source[size_t(f) * kCepstra], &source[size_t(f + 1) * kCepstra]);
            // Swapping with an empty vector gives the memory back at once, which clearing would
            // not. Each reading can therefore be laid out only once.
            std::vector<float>().swap(line.*reading);
        }
        // Pauses are already left out, so every frame counts fully as speech.
        std::vector<float> weights(speechCount, 1.0f);
        normaliseCepstra(cepstra, speechCount, weights, kSyntheticNormaliseRadius, kSyntheticNormaliseRadius);
        std::vector<float> features = matchFeatures(cepstra, energy, speechCount, &segmentStart, &lineStart);
        cepstra = {};
        std::vector<float> laid(states * kFeatureDims, 0.0f);
        size_t speechAt = 0;
        for (size_t state = 0; state < states; ++state) {
            if (track.freeState[state])
                continue;
            std::memcpy(&laid[state * kFeatureDims], &features[speechAt * kFeatureDims], kFeatureDims * sizeof(float));
            ++speechAt;
        }
        return laid;
    };
    track.features = featuresOf(&SyntheticLine::cepstra);
    track.higherVoiceFeatures = featuresOf(&SyntheticLine::higherVoiceCepstra);
    return track;
}

std::vector<int> searchFactors(const Recording& recording, const StateTrack& track)
{
    int top = 8;
    auto cells = [&](int factor) {
        double frames = double(recording.frames) / factor;
        double states = double(track.freeState.size()) / factor;
        // The number of cells the first search would visit. For an hour of recording and about as
        // many states, factor 32 gives 11250 * 4500, about 51 million and over budget, so the top
        // becomes 64, the coarsest allowed.
        return frames * std::min(states, 2.0 * diagonalHalfWidth(static_cast<int>(frames), factor));
    };
    while (top < 64 && cells(top) > kTopLevelCells)
        top *= 2;
    std::vector<int> factors;
    // Always ends at 1, even where a quarter would fall below it: 64 gives 64, 16, 4, 1 and 32
    // gives 32, 8, 2, 1.
    for (int f = top; f >= 1; f = f > 1 ? std::max(1, f / 4) : 0)
        factors.push_back(f);
    return factors;
}

PassEnd searchCoarseToFine(const Recording& recording, const StateTrack& track, const std::vector<int>& factors,
                           const std::vector<Exclusion>& exclusions, const SearchCosts& costs,
                           const std::function<bool()>& afterLevel, Pass& pass)
{
    std::unique_ptr<Level> previous;
    std::vector<int32_t> previousPath;
    SearchResult found;
    for (int factor : factors) {
        auto level = std::make_unique<Level>(makeLevel(recording, track, factor));
        // Both ends round down and stay inclusive, so a coarse frame that is only partly covered
        // is excluded whole: frames 10 to 17 at factor 8 become 1 to 2.
        for (const Exclusion& e : exclusions)
            level->exclusions.push_back({e.firstFrame / factor, e.lastFrame / factor,
                                         level->stateOfFine[e.firstState], level->stateOfFine[e.lastState]});
        Band band = previous ? corridorBand(*previous, previousPath, *level, corridorMargin(factor))
                             : diagonalBand(*level);
        found = searchPath(modelOf(*level), band, costs);
        if (!found.ok)
            return PassEnd::NoPath;
        previousPath = std::move(found.stateOfFrame);
        previous = std::move(level);
        // Asked after the last level too, so a cancel there drops a finished path. `pass` is
        // written only when all levels are done.
        if (!afterLevel())
            return PassEnd::Cancelled;
    }
    // With 1 as the last factor there is one entry per recording frame, and each level state
    // covers exactly one full-resolution state.
    pass.state.resize(previousPath.size());
    for (size_t t = 0; t < previousPath.size(); ++t)
        pass.state[t] = previous->firstFine[previousPath[t]];
    pass.cost = std::move(found.localCost);
    return PassEnd::Done;
}

} // namespace quillon::align
