#include "align/aligner.h"

#include "align/acoustic_features.h"
#include "align/acoustic_model.h"
#include "align/boundary_refinement.h"
#include "align/edge_words.h"
#include "align/line_check.h"
#include "align/cue_placement.h"
#include "align/path_search.h"
#include "align/speech_edges.h"
#include "align/speech_plan.h"
#include "align/synthesis_pool.h"
#include "align/transcript.h"
#include "align/voice_activity.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace quillon::align {
namespace {

constexpr int kSampleRate = 16000;
constexpr int kFeatureBlockFrames = 3000;     // frames per unit of parallel feature work
constexpr int kRealNormaliseRadius = 500;     // frames: channel and speaker may change over a file
constexpr int kRealSpreadRadius = 6000;       // frames: the spread is judged over a minute
constexpr int kDipFillReach = 12;             // frames
constexpr int kSyntheticNormaliseRadius = 3000;
constexpr float kLineJumpBase = 4.0f;
constexpr float kLineJumpPerFrame = 0.1f;
constexpr double kTopLevelCells = 25e6;      // budget of the first, widest search
// What the synthesizer is asked to say is bounded by the recording, so time and memory are
// too: a line speaks at most this many bytes of text (a few minutes of speech), and the
// whole transcript at most a few times what the fastest talker fits into the recording.
constexpr size_t kMaxSpokenBytesPerLine = 4096;
constexpr double kMaxSpokenBytesPerSecond = 60.0;
constexpr size_t kSpokenBytesAllowance = 1024;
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
// The search runs again when lines are found elsewhere, at most twice.
constexpr int kSearchRounds = 3;
// Speech no line holds is taken as one stretch across pauses shorter than this (frames).
constexpr int kBridgedPauseFrames = 100;
// A line found again may start this much before or after where its first word was found.
constexpr int kPinSlackBeforeMs = 1000;
constexpr int kPinSlackAfterMs = 300;
// Synthetic frames beyond this many per recording frame cannot all be spoken.
constexpr int64_t kMaxStatesPerFrame = 8;
constexpr int64_t kStatesAllowance = 60000;

// Features and speech likelihood of the whole recording at 10 ms frames.
struct Recording {
    int frames = 0;
    std::vector<float> features;  // frames x kFeatureDims
    std::vector<float> speech;
    std::vector<float> speechFilled;
    std::vector<float> loudness;  // likelihood from loudness alone
};

// The synthetic side at full resolution: gap states around every spoken line.
struct StateTrack {
    std::vector<float> features;        // states x kFeatureDims (zeros on free states)
    std::vector<float> higherVoiceFeatures;  // the same from the higher-voice reading
    std::vector<uint8_t> freeState;
    std::vector<int32_t> lineOfState;   // index into the spoken lines, -1 for gaps
    std::vector<int32_t> gapState;      // gapState[k]: the gap before spoken line k; back(): final gap
    std::vector<int32_t> speechFrames;  // per spoken line
};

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

int workerCount(const AlignOptions& options)
{
    if (options.threads > 0)
        return options.threads;
    return std::max(1u, std::thread::hardware_concurrency());
}

int featureBlocks(int64_t sampleCount)
{
    FeatureExtractor extractor(kSampleRate);
    return (extractor.frameCount(sampleCount) + kFeatureBlockFrames - 1) / kFeatureBlockFrames;
}

enum class Extraction { Done, ReadFailed, Stopped };

// `onBlock` is called on the calling thread only, with the count of finished blocks; false stops.
Extraction extractRecording(int64_t sampleCount, const SampleReader& read, int threads, Recording& recording,
                      const std::function<bool(int)>& onBlock)
{
    FeatureExtractor extractor(kSampleRate);
    const int frames = extractor.frameCount(sampleCount);
    recording.frames = frames;
    std::vector<float> cepstra(static_cast<size_t>(frames) * kCepstra);
    std::vector<float> energy(frames);

    const int blocks = (frames + kFeatureBlockFrames - 1) / kFeatureBlockFrames;
    std::atomic<int> next{0};
    std::atomic<int> finished{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> stopped{false};
    std::mutex readMutex;
    auto work = [&](bool caller) {
        std::vector<int16_t> buffer;
        for (;;) {
            int block = next++;
            if (block >= blocks || failed || stopped)
                return;
            int first = block * kFeatureBlockFrames;
            int count = std::min(kFeatureBlockFrames, frames - first);
            int64_t offset = static_cast<int64_t>(first) * extractor.hop();
            int64_t want = std::min<int64_t>(sampleCount - offset,
                                             static_cast<int64_t>(count) * extractor.hop() + extractor.window());
            buffer.resize(static_cast<size_t>(want));
            size_t got;
            {
                std::lock_guard lock(readMutex);
                got = read(offset, buffer);
            }
            if (got < buffer.size() && offset + static_cast<int64_t>(got) < sampleCount) {
                failed = true;
                return;
            }
            buffer.resize(got);
            extractor.compute(buffer, count, &cepstra[static_cast<size_t>(first) * kCepstra], &energy[first], true);
            ++finished;
            if (caller && !onBlock(finished))
                stopped = true;
        }
    };
    std::vector<std::jthread> pool;
    for (int i = 1; i < std::min(threads, blocks); ++i)
        pool.emplace_back(work, false);
    work(true);
    for (auto& thread : pool)
        thread.join();
    if (failed)
        return Extraction::ReadFailed;
    if (stopped)
        return Extraction::Stopped;

    recording.speech = speechLikelihood(energy, cepstra);
    recording.loudness = loudnessLikelihood(energy);
    recording.speechFilled = fillShortDips(recording.speech, kDipFillReach);
    normaliseCepstra(cepstra, frames, recording.speech, kRealNormaliseRadius, kRealSpreadRadius);
    recording.features = matchFeatures(cepstra, energy, frames);
    return Extraction::Done;
}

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
            energy.push_back(line.energy[f]);
            lineStart.push_back(startsLine);
            segmentStart.push_back(startsSegment);
            startsLine = startsSegment = false;
        }
    }
    const int speechCount = static_cast<int>(energy.size());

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
            std::vector<float>().swap(line.*reading);
        }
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

Level makeLevel(const Recording& recording, const StateTrack& track, int factor)
{
    Level level;
    level.factor = factor;
    const int D = kFeatureDims;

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
        if (track.freeState[s]) {
            int32_t index = addState(s, s, true);
            level.freeState[index] = track.freeState[s];
            if (track.lineOfState[s] < 0) {
                if (!levelGap.empty()) {
                    // Passing over the line between this gap and the previous one.
                    int line = static_cast<int>(levelGap.size()) - 1;
                    level.jumpFrom[index] = levelGap.back();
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
        const int64_t blocks = std::max<int64_t>(1, std::llround(double(length) / factor));
        for (int64_t b = 0; b < blocks; ++b)
            addState(static_cast<int>(s + length * b / blocks), static_cast<int>(s + length * (b + 1) / blocks - 1),
                     false);
        s = end;
    }
    level.states = static_cast<int>(level.firstFine.size());
    if (!full) {
        level.realData = level.real.data();
        level.speechData = level.speech.data();
        level.filledData = level.speechFilled.data();
        level.syntheticData = level.synthetic.data();
        level.higherVoiceData = level.higherVoice.data();
    }
    return level;
}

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
    std::vector<double> realSpeech(T + 1, 0.0);
    for (int t = 0; t < T; ++t)
        realSpeech[t + 1] = realSpeech[t] + level.speechData[t] + 1e-3;
    std::vector<double> synthSpeech(S + 1, 0.0);
    for (int j = 0; j < S; ++j)
        synthSpeech[j + 1] = synthSpeech[j] + (level.freeState[j] ? 1e-3 : 1.0);
    int half = diagonalHalfWidth(T, level.factor);
    int j = 0;
    for (int t = 0; t < T; ++t) {
        double target = realSpeech[t + 1] / realSpeech[T] * synthSpeech[S];
        while (j < S - 1 && synthSpeech[j + 1] < target)
            ++j;
        band.low[t] = std::max(0, j - half);
        band.high[t] = std::min(S - 1, j + half);
    }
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
    double seconds = factor >= 8 ? 10.0 : factor > 1 ? 3.0 : 0.25;
    return static_cast<int>(seconds * 1000.0 / (kFrameMs * factor));
}

// Projects a coarser level's path onto a finer level: the states the coarse path visited
// around each frame, widened by `margin` states.
Band corridorBand(const Level& coarse, const std::vector<int32_t>& coarsePath, const Level& fine, int margin)
{
    Band band;
    const int T = fine.frames;
    const int ratio = coarse.factor / fine.factor;
    band.low.resize(T);
    band.high.resize(T);
    const int Tc = static_cast<int>(coarsePath.size());
    for (int t = 0; t < T; ++t) {
        int tc = std::min(Tc - 1, t / ratio);
        int a = std::max(0, tc - 1), b = std::min(Tc - 1, tc + 1);
        int low = coarse.firstFine[coarsePath[a]];
        int high = coarse.lastFine[coarsePath[b]];
        band.low[t] = std::max(0, fine.stateOfFine[low] - margin);
        band.high[t] = std::min(fine.states - 1, fine.stateOfFine[high] + margin);
    }
    band.low[0] = 0;
    band.high[T - 1] = fine.states - 1;
    // Keep every frame reachable from the one before: at most two states a frame.
    for (int t = 1; t < T; ++t)
        band.low[t] = std::max(band.low[t - 1], std::min(band.low[t], band.high[t - 1]));
    for (int t = T - 2; t >= 0; --t)
        band.high[t] = std::min(std::max(band.high[t], band.low[t + 1]), band.high[t + 1]);
    return band;
}

// Cuts a line's speech to kMaxSpokenBytesPerLine, at a character boundary.
void capSpokenText(std::vector<SpeechRun>& plan)
{
    size_t left = kMaxSpokenBytesPerLine;
    for (size_t r = 0; r < plan.size(); ++r) {
        std::string& text = plan[r].text;
        if (text.size() <= left) {
            left -= text.size();
            continue;
        }
        size_t cut = left;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
        plan.resize(text.empty() ? r : r + 1);
        return;
    }
}

size_t spokenBytes(const std::vector<SpeechRun>& plan)
{
    size_t bytes = 0;
    for (const SpeechRun& run : plan)
        bytes += run.text.size();
    return bytes;
}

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

// The model is loaded once per folder and kept for the life of the process (a service aligns
// many recordings).
const AcousticModel* sharedAcousticModel(const std::string& folder, std::string& error)
{
    static std::mutex mutex;
    static std::map<std::string, std::pair<std::unique_ptr<AcousticModel>, std::string>> loaded;
    std::lock_guard lock(mutex);
    auto it = loaded.find(folder);
    if (it == loaded.end()) {
        std::string why;
        auto model = AcousticModel::load(folder, why);
        it = loaded.emplace(folder, std::make_pair(std::move(model), why)).first;
    }
    error = it->second.second;
    return it->second.first.get();
}

std::vector<CueTiming> spreadFlagged(const Transcript& transcript, int durationMs)
{
    std::vector<LinePlacement> placements(transcript.lines.size());
    return placeCues(transcript, placements, durationMs);
}

} // namespace

namespace {

AlignResult align(int64_t sampleCount, const SampleReader& read, std::string_view transcriptBytes,
                  const AlignOptions& options, const AlignProgress& progress)
{
    AlignResult result;
    Transcript transcript = decodeTranscript(transcriptBytes);
    if (transcript.lines.empty()) {
        result.error = "empty transcript";
        return result;
    }
    if (sampleCount <= 0) {
        result.error = "recording has no samples";
        return result;
    }
    const int durationMs = static_cast<int>(std::min<int64_t>(sampleCount * 1000 / kSampleRate, INT32_MAX));
    const int threads = workerCount(options);
    const int lines = static_cast<int>(transcript.lines.size());
    const int blocks = featureBlocks(sampleCount);
    const int searchSteps = 8;
    const int total = lines + blocks + searchSteps;
    // Progress is reported from the calling thread only.
    std::atomic<bool> cancelled{false};
    std::atomic<int> synthesized{0};
    int blocksDone = 0;
    auto report = [&](int done) {
        if (progress && !cancelled && !progress(std::min(done, total), total))
            cancelled = true;
        return !cancelled;
    };

    // What each line says; lines with nothing to say get no states.
    std::vector<std::vector<SpeechRun>> plans;
    std::vector<int> spokenLines; // transcript line of each spoken line
    size_t totalSpoken = 0;
    for (int i = 0; i < lines; ++i) {
        auto plan = planSpeech(transcript.lines[i].utf8, options.language);
        capSpokenText(plan);
        if (!plan.empty()) {
            totalSpoken += spokenBytes(plan);
            plans.push_back(std::move(plan));
            spokenLines.push_back(i);
        }
    }
    // More text than anyone could say in the recording: nothing to search, every cue a guess.
    const double seconds = double(sampleCount) / kSampleRate;
    if (double(totalSpoken) > kMaxSpokenBytesPerSecond * seconds + double(kSpokenBytesAllowance)) {
        plans.clear();
        spokenLines.clear();
    }
    const int unspeakable = lines - static_cast<int>(plans.size());

    // Synthesis in the background while the recording's features are computed here.
    std::vector<SyntheticLine> synthetic;
    std::atomic<bool> synthesisDone{false};
    SynthesisSettings synthesis;
    synthesis.workers = threads;
    synthesis.workerProgram = options.workerProgram;
    std::jthread synthesisThread([&]() {
        synthetic = synthesizeAll(plans, synthesis, [&](int done) {
            synthesized = done;
            return !cancelled.load();
        });
        synthesisDone = true;
    });
    // Should anything below throw, the synthesis stops before the thread is joined.
    struct StopOnExit {
        std::atomic<bool>& flag;
        ~StopOnExit() { flag = true; }
    } stopOnExit{cancelled};
    Recording recording;
    Extraction extraction = extractRecording(sampleCount, read, std::max(1, threads - 1), recording, [&](int done) {
        blocksDone = done;
        return report(unspeakable + synthesized + blocksDone);
    });
    if (extraction == Extraction::ReadFailed)
        cancelled = true; // no use speaking the lines
    while (!synthesisDone) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (extraction == Extraction::Done)
            report(unspeakable + synthesized + blocksDone);
    }
    synthesisThread.join();
    if (extraction == Extraction::ReadFailed) {
        result.error = "could not read the recording";
        return result;
    }
    if (cancelled) {
        result.error = "cancelled";
        return result;
    }

    std::vector<LinePlacement> placements(lines);
    double speechFrames = 0;
    for (float p : recording.speech)
        speechFrames += p;
    result.speechFound = speechFrames >= 30; // 0.3 s
    if (!result.speechFound || plans.empty()) {
        result.cues = spreadFlagged(transcript, durationMs);
        result.ok = true;
        return result;
    }

    // Lines the synthesizer failed on are treated like lines with nothing to say; when it
    // failed on all of them, the synthesizer itself is broken and that is an error.
    std::vector<SyntheticLine> spoken;
    std::vector<int> spokenTranscriptLine;
    std::string synthesisError;
    for (size_t k = 0; k < synthetic.size(); ++k) {
        if (synthetic[k].error.empty() && synthetic[k].frames > 0) {
            spoken.push_back(std::move(synthetic[k]));
            spokenTranscriptLine.push_back(spokenLines[k]);
        } else if (!synthetic[k].error.empty()) {
            synthesisError = synthetic[k].error;
        }
    }
    synthetic = {};
    if (spoken.empty() && !synthesisError.empty()) {
        result.error = synthesisError;
        return result;
    }
    if (spoken.empty()) {
        result.cues = spreadFlagged(transcript, durationMs);
        result.ok = true;
        return result;
    }
    int64_t syntheticFrames = 0;
    for (const SyntheticLine& line : spoken)
        syntheticFrames += line.frames;
    if (syntheticFrames > kMaxStatesPerFrame * recording.frames + kStatesAllowance) {
        result.cues = spreadFlagged(transcript, durationMs);
        result.ok = true;
        return result;
    }
    StateTrack track = buildTrack(spoken);
    spoken = {};

    // Coarse to fine: a wide search at low resolution, then corridors around its path.
    std::vector<int> factors;
    {
        int top = 8;
        auto cells = [&](int factor) {
            double frames = double(recording.frames) / factor;
            double states = double(track.freeState.size()) / factor;
            return frames * std::min(states, 2.0 * diagonalHalfWidth(static_cast<int>(frames), factor));
        };
        while (top < 64 && cells(top) > kTopLevelCells)
            top *= 2;
        for (int f = top; f >= 1; f = f > 1 ? std::max(1, f / 4) : 0)
            factors.push_back(f);
    }
    // One full search: per frame, the full-resolution state on the path and its local cost.
    struct Pass {
        std::vector<int32_t> state;
        std::vector<float> cost;
    };
    enum class PassEnd { Done, NoPath, Cancelled };
    int step = 0;
    // Full-resolution exclusions: frames and a line's speech states.
    std::vector<Exclusion> exclusions;
    std::vector<int> exclusionHoldsEndOf; // per exclusion: the line it holds to its end, or -1
    auto runPass = [&](const SearchCosts& costs, Pass& pass) {
        std::unique_ptr<Level> previous;
        std::vector<int32_t> previousPath;
        SearchResult found;
        for (int factor : factors) {
            auto level = std::make_unique<Level>(makeLevel(recording, track, factor));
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
            if (!report(lines + blocks + std::min(searchSteps, 2 * ++step)))
                return PassEnd::Cancelled;
        }
        pass.state.resize(previousPath.size());
        for (size_t t = 0; t < previousPath.size(); ++t)
            pass.state[t] = previous->firstFine[previousPath[t]];
        pass.cost = std::move(found.localCost);
        return PassEnd::Done;
    };
    auto lineAt = [&](const Pass& pass, int t) { return track.lineOfState[pass.state[t]]; };

    SearchCosts costs;
    Pass pass;
    const int T = recording.frames;
    // Stretches of a second or more of speech that no line holds (ms), joined across pauses of
    // up to `bridge` frames that no line holds either.
    auto unclaimedSpeech = [&](const Pass& pass, int bridge) {
        std::vector<std::pair<int, int>> stretches;
        int first = -1, last = -1;
        for (int t = 0; t <= T; ++t) {
            const bool held = t < T && lineAt(pass, t) >= 0;
            const bool speech = t < T && !held && recording.speechFilled[t] > 0.5f;
            if (speech) {
                if (first < 0)
                    first = t;
                last = t;
                continue;
            }
            if (first >= 0 && (held || t == T || t - last > bridge)) {
                if (last + 1 - first >= 100)
                    stretches.push_back({static_cast<int>(first * kFrameMs), static_cast<int>((last + 1) * kFrameMs)});
                first = -1;
            }
        }
        return stretches;
    };
    const size_t spokenCount = track.speechFrames.size();
    auto spans = [&](const Pass& p, std::vector<int>& first, std::vector<int>& last) {
        first.assign(spokenCount, -1);
        last.assign(spokenCount, -1);
        for (int t = 0; t < T; ++t) {
            int line = lineAt(p, t);
            if (line < 0)
                continue;
            if (first[line] < 0)
                first[line] = t;
            last[line] = t;
        }
    };
    std::string modelError;
    const AcousticModel* model =
        options.useAcousticModel ? sharedAcousticModel(options.acousticModelFolder, modelError) : nullptr;
    if (options.useAcousticModel && !model)
        result.notice = modelError + "; cue edges are the search's own";
    std::vector<int> spokenOfLine(lines, -1);
    for (size_t k = 0; k < spokenCount; ++k)
        spokenOfLine[spokenTranscriptLine[k]] = static_cast<int>(k);
    // The words of every English line, to check that it is said where it is placed.
    std::vector<std::string> texts;
    for (const auto& line : transcript.lines)
        texts.push_back(line.utf8);
    std::vector<std::vector<std::string>> lineWords, allLineWords;
    if (model)
        lineWords = spokenLineWords(*model, texts, SpokenLines::English);
    // A line the acoustic model finds placed on speech that is not its own is kept off that
    // speech and the search runs again; what is still wrong after that is flagged.
    for (int round = 0;; ++round) {
        PassEnd end = runPass(costs, pass);
        if (end == PassEnd::Cancelled)
            return result.error = "cancelled", result;
        if (end == PassEnd::NoPath) {
            // No path fits (far more lines than the recording can hold): every cue is a guess.
            result.cues = spreadFlagged(transcript, durationMs);
            result.ok = true;
            return result;
        }
        placements.assign(lines, LinePlacement{});
        // Full-resolution path to line placements.
        std::vector<int> firstFrame, lastFrame;
        spans(pass, firstFrame, lastFrame);
        releaseSurplusSpeech(pass.state, pass.cost, recording.speechFilled, track, firstFrame, lastFrame);
        claimSpeechForPassedLines(pass.state, recording.speechFilled, track, firstFrame, lastFrame);
        startLinesAtSpeechOnset(pass.state, recording.speechFilled, track, firstFrame);
        keepEdgesOffStraySpeech(pass.state, recording.speechFilled, track.gapState, firstFrame, lastFrame);
        endLinesAtSoundEnd(pass.state, recording.loudness, track, lastFrame);
        std::vector<double> costSum(spokenCount, 0.0);
        std::vector<int> costFrames(spokenCount, 0);
        for (int t = 0; t < T; ++t) {
            int state = pass.state[t];
            int line = track.lineOfState[state];
            if (line >= 0 && !track.freeState[state]) {
                costSum[line] += pass.cost[t];
                ++costFrames[line];
            }
        }
        for (size_t k = 0; k < spokenCount; ++k) {
            LinePlacement& placement = placements[spokenTranscriptLine[k]];
            placement.speakable = true;
            placement.synthesizedMs = track.speechFrames[k] * static_cast<int>(kFrameMs);
            if (firstFrame[k] < 0)
                continue;
            placement.found = true;
            placement.startMs = static_cast<int>(firstFrame[k] * kFrameMs);
            placement.endMs = static_cast<int>((lastFrame[k] + 1) * kFrameMs);
            placement.meanCost = costFrames[k] > 0 ? static_cast<float>(costSum[k] / costFrames[k]) : 9.0f;
            // How the path entered and left the line: racing through its first or last synthetic
            // sounds means the recording had less of them than expected there.
            const int edge = std::min(20, (lastFrame[k] - firstFrame[k] + 1) / 3);
            int lineFirstState = track.gapState[k] + 1, lineLastState = track.gapState[k + 1] - 1;
            if (edge >= 3) {
                placement.startRate = float(pass.state[firstFrame[k] + edge] - lineFirstState) / edge;
                placement.endRate = float(lineLastState - pass.state[lastFrame[k] - edge]) / edge;
            }
            // Speech-like frames just outside the line that no line took.
            double before = 0, after = 0;
            for (int t = std::max(0, firstFrame[k] - 40); t < firstFrame[k]; ++t)
                before += lineAt(pass, t) < 0 ? recording.speech[t] : 0.0f;
            for (int t = lastFrame[k] + 1; t < std::min(T, lastFrame[k] + 41); ++t)
                after += lineAt(pass, t) < 0 ? recording.speech[t] : 0.0f;
            placement.unclaimedBefore = static_cast<float>(before / 40);
            placement.unclaimedAfter = static_cast<float>(after / 40);
        }
        result.cues = placeCues(transcript, placements, durationMs);
        if (!model)
            break;
        // The search doubts a line that matched poorly or has unclaimed speech beside it.
        std::vector<bool> placed(lines);
        std::vector<float> doubt(lines, 0.0f);
        std::vector<float> lineCosts;
        for (int i = 0; i < lines; ++i) {
            placed[i] = placements[i].found;
            if (placed[i])
                lineCosts.push_back(placements[i].meanCost);
        }
        std::sort(lineCosts.begin(), lineCosts.end());
        const float typicalCost = lineCosts.empty() ? 1.0f : std::max(1e-3f, lineCosts[lineCosts.size() / 2]);
        for (int i = 0; i < lines; ++i) {
            const LinePlacement& p = placements[i];
            if (p.found)
                doubt[i] = p.meanCost / typicalCost + 2.0f * std::max(p.unclaimedBefore, p.unclaimedAfter);
        }
        // The search's own doubts about a placed cue (its length, speech no line took beside it)
        // are set aside while the model places its edges, and stand afterwards unless the model
        // finds the line's words fitting the cue or its edges where the search put them (or
        // where the speech says the search was wrong).
        std::vector<CueTiming> searchOwn = result.cues;
        for (int i = 0; i < lines; ++i)
            if (placed[i])
                result.cues[i].flagged = false, result.cues[i].confidence = 1.0f;
        std::vector<uint8_t> settled;
        refineBoundaries(*model, transcript, result.cues, placed, doubt, sampleCount, read, threads,
                         recording.speech, &settled);
        const std::vector<float> mismatch =
            lineMismatch(*model, lineWords, result.cues, placed, doubt, sampleCount, read, threads);
        for (int i = 0; i < lines; ++i) {
            if (!placed[i])
                continue;
            CueTiming& cue = result.cues[i];
            const bool confirmed = (mismatch[i] != kUncheckedLine && mismatch[i] <= kWordsFit) || settled[i];
            const float own = confirmed ? std::max(searchOwn[i].confidence, 0.5f) : searchOwn[i].confidence;
            cue.flagged = cue.flagged || (searchOwn[i].flagged && !confirmed);
            cue.confidence = std::min(cue.confidence, own);
        }
        bool doubtful = false;
        for (int i = 0; i < lines; ++i) {
            if (mismatch[i] < kPerhapsNotItsSpeech || mismatch[i] == kUncheckedLine)
                continue;
            doubtful = true;
            if (mismatch[i] >= kNotItsSpeech) {
                result.cues[i].flagged = true;
                result.cues[i].confidence = std::min(result.cues[i].confidence, 0.2f);
            }
        }
        std::vector<bool> speakable(lines);
        for (int i = 0; i < lines; ++i) {
            speakable[i] = placements[i].speakable;
            doubtful = doubtful || (speakable[i] && !placed[i]);
        }
        if (round + 1 >= kSearchRounds)
            break;
        // How long each line should take at this recording's pace.
        const float pace = typicalPace(placements);
        std::vector<int> expectedMs(lines, 0);
        for (int i = 0; i < lines; ++i)
            expectedMs[i] = static_cast<int>(placements[i].synthesizedMs * pace);
        // Lines found elsewhere are held there when the search runs again: lines the check
        // doubted (once), and lines whose own speech was left to no line (in any round).
        std::vector<FoundLine> moved;
        if (round == 0 && doubtful)
            moved = findMisplacedLines(*model, lineWords, result.cues, placed, speakable, mismatch, expectedMs,
                                       sampleCount, read);
        const std::vector<std::pair<int, int>> unclaimed = unclaimedSpeech(pass, kBridgedPauseFrames);
        if (!unclaimed.empty()) {
            if (allLineWords.empty())
                allLineWords = spokenLineWords(*model, texts, SpokenLines::All);
            for (const FoundLine& line : findLinesOnUnclaimedSpeech(*model, allLineWords, result.cues, placed, unclaimed,
                                                                    expectedMs, sampleCount, read))
                if (std::none_of(moved.begin(), moved.end(), [&](const FoundLine& m) { return m.line == line.line; }))
                    moved.push_back(line);
        }
        std::vector<Exclusion> pins;
        std::vector<int> pinsHoldingEnd;
        const int states = static_cast<int>(track.freeState.size());
        for (const FoundLine& line : moved) {
            // A line held to its end before and found elsewhere now is held no more.
            for (size_t e = exclusions.size(); e-- > 0;)
                if (exclusionHoldsEndOf[e] == line.line) {
                    exclusions.erase(exclusions.begin() + static_cast<std::ptrdiff_t>(e));
                    exclusionHoldsEndOf.erase(exclusionHoldsEndOf.begin() + static_cast<std::ptrdiff_t>(e));
                }
            const int k = spokenOfLine[line.line];
            const int first = track.gapState[k] + 1, gap = track.gapState[k], after = track.gapState[k + 1];
            if (line.nowhere) {
                const int from = static_cast<int>(line.startMs / kFrameMs), to = static_cast<int>(line.endMs / kFrameMs);
                if (from < to && to <= T)
                    pins.push_back({from, to - 1, first, after - 1}), pinsHoldingEnd.push_back(-1);
                continue;
            }
            const int earliest = static_cast<int>((line.startMs - kPinSlackBeforeMs) / kFrameMs);
            const int inside = static_cast<int>((line.startMs + std::min(kPinSlackAfterMs, (line.endMs - line.startMs) / 2)) / kFrameMs);
            // Not started before the slack, in the line by the time its first words are said.
            if (earliest > 0)
                pins.push_back({0, earliest - 1, first, states - 1}), pinsHoldingEnd.push_back(-1);
            if (inside < T) {
                pins.push_back({inside, T - 1, 0, gap}), pinsHoldingEnd.push_back(-1);
                pins.push_back({0, inside, after, states - 1}), pinsHoldingEnd.push_back(-1);
            }
            if (line.previousLine >= 0) {
                const int endFrame = static_cast<int>((line.previousEndMs + kPinSlackAfterMs) / kFrameMs);
                pins.push_back({endFrame, T - 1, 0, gap - 1}), pinsHoldingEnd.push_back(line.previousLine);
            }
        }
        if (pins.empty())
            break;
        exclusions.insert(exclusions.end(), pins.begin(), pins.end());
        exclusionHoldsEndOf.insert(exclusionHoldsEndOf.end(), pinsHoldingEnd.begin(), pinsHoldingEnd.end());
    }

    // Speech that sits in a gap for a second or more belongs to no line.
    for (auto [from, to] : unclaimedSpeech(pass, 0))
        result.unclaimedSpeech.push_back({from, to});
    report(total);
    result.ok = true;
    return result;
}

} // namespace

AlignResult alignTranscript(int64_t sampleCount, const SampleReader& read, std::string_view transcript,
                            const AlignOptions& options, const AlignProgress& progress)
{
    // Nothing thrown inside (memory, threads) crosses into the caller.
    try {
        return align(sampleCount, read, transcript, options, progress);
    } catch (const std::exception& e) {
        AlignResult result;
        result.error = std::string("aligner: ") + e.what();
        return result;
    }
}

std::vector<int16_t> readStretch(const SampleReader& read, int64_t sampleCount, int fromMs, int toMs)
{
    constexpr int64_t kSamplesPerMs = 16;
    const int64_t first = std::max<int64_t>(0, int64_t(fromMs) * kSamplesPerMs);
    const int64_t last = std::min<int64_t>(sampleCount, int64_t(toMs) * kSamplesPerMs);
    std::vector<int16_t> samples(static_cast<size_t>(std::max<int64_t>(0, last - first)));
    samples.resize(read(first, samples));
    return samples;
}

SampleReader readerOver(std::span<const int16_t> samples)
{
    return [samples](int64_t offset, std::span<int16_t> out) -> size_t {
        if (offset < 0 || static_cast<size_t>(offset) >= samples.size())
            return 0;
        size_t count = std::min(out.size(), samples.size() - static_cast<size_t>(offset));
        std::memcpy(out.data(), samples.data() + offset, count * sizeof(int16_t));
        return count;
    };
}

AlignResult alignTranscript(std::span<const int16_t> samples, std::string_view transcript,
                            const AlignOptions& options, const AlignProgress& progress)
{
    return alignTranscript(static_cast<int64_t>(samples.size()), readerOver(samples), transcript, options, progress);
}

} // namespace quillon::align
