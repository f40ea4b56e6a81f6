#include "align/aligner.h"

#include "align/acoustic_features.h"
#include "align/acoustic_model.h"
#include "align/boundary_refinement.h"
#include "align/cue_placement.h"
#include "align/edge_words.h"
#include "align/line_check.h"
#include "align/path_edits.h"
#include "align/recording_features.h"
#include "align/search_track.h"
#include "align/speech_edges.h"
#include "align/speech_plan.h"
#include "align/synthesis_pool.h"
#include "align/transcript.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace quillon::align {
namespace {

constexpr int kSampleRate = 16000;
// What the synthesizer is asked to say is bounded by the recording, so time and memory are
// too: a line speaks at most this many bytes of text (a few minutes of speech), and the
// whole transcript at most a few times what the fastest talker fits into the recording.
constexpr size_t kMaxSpokenBytesPerLine = 4096;
constexpr double kMaxSpokenBytesPerSecond = 60.0;
constexpr size_t kSpokenBytesAllowance = 1024;
// Synthetic frames beyond this many per recording frame cannot all be spoken.
constexpr int64_t kMaxStatesPerFrame = 8;
constexpr int64_t kStatesAllowance = 60000;
// Progress units of the search (each resolution of each round counts two, up to this).
constexpr int kSearchSteps = 8;
// The search runs again when lines are found elsewhere, at most twice.
constexpr int kSearchRounds = 3;
// Speech no line holds is taken as one stretch across pauses shorter than this (frames).
constexpr int kBridgedPauseFrames = 100;
// A line found again may start this much before or after where its first word was found.
constexpr int kPinSlackBeforeMs = 1000;
constexpr int kPinSlackAfterMs = 300;

int workerCount(const AlignOptions& options)
{
    if (options.threads > 0)
        return options.threads;
    return std::max(1u, std::thread::hardware_concurrency());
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


// Everything one alignment knows, filled in phase by phase: the transcript and what each
// line says, the recording's features, the search's track and path, where each line was
// placed, and the acoustic model's verdicts.
struct Alignment {
    Alignment(int64_t samples, const SampleReader& reader, const AlignOptions& given, const AlignProgress& onProgress)
        : sampleCount(samples), read(reader), options(given), progress(onProgress)
    {
    }

    const int64_t sampleCount;
    const SampleReader& read;
    const AlignOptions& options;
    const AlignProgress& progress;
    int durationMs = 0;
    int threads = 1;
    Transcript transcript;
    int lines = 0;

    // Progress, reported from the calling thread only.
    int total = 0;
    std::atomic<bool> cancelled{false};
    std::atomic<int> synthesized{0};
    int blocks = 0;
    int blocksDone = 0;
    int searchStep = 0;

    // What each line says; lines with nothing to say get no states.
    std::vector<std::vector<SpeechRun>> plans;
    std::vector<int> plannedLines;          // transcript line of each plan
    int unspeakable = 0;
    std::vector<SyntheticLine> synthetic;   // one per plan, until laid out
    Recording recording;

    // The search.
    StateTrack track;
    std::vector<int> spokenTranscriptLine;  // transcript line of each spoken line
    std::vector<int> spokenOfLine;          // spoken line of each transcript line, or -1
    std::vector<int> factors;
    std::vector<Exclusion> exclusions;      // full resolution: frames and a line's speech states
    std::vector<int> exclusionHoldsEndOf;   // per exclusion: the line it holds to its end, or -1
    Pass pass;
    std::vector<int> firstFrame, lastFrame; // per spoken line, -1 when not placed
    std::vector<LinePlacement> placements;  // per transcript line

    // The acoustic model's check.
    const AcousticModel* model = nullptr;
    std::vector<std::string> texts;         // each line in UTF-8
    std::vector<std::vector<std::string>> lineWords, allLineWords;

    AlignResult result;

    bool report(int done)
    {
        if (progress && !cancelled && !progress(std::min(done, total), total))
            cancelled = true;
        return !cancelled;
    }
    int frames() const { return recording.frames; }
    int lineAt(int t) const { return track.lineOfState[pass.state[t]]; }
    // Every cue a guess: the alignment ends with them.
    void spreadEveryCue()
    {
        result.cues = spreadFlagged(transcript, durationMs);
        result.ok = true;
    }
};

// The transcript's lines; false with the error when there is nothing to align.
bool readTranscript(Alignment& a, std::string_view bytes)
{
    a.transcript = decodeTranscript(bytes);
    if (a.transcript.lines.empty()) {
        a.result.error = "empty transcript";
        return false;
    }
    if (a.sampleCount <= 0) {
        a.result.error = "recording has no samples";
        return false;
    }
    a.durationMs = static_cast<int>(std::min<int64_t>(a.sampleCount * 1000 / kSampleRate, INT32_MAX));
    a.threads = workerCount(a.options);
    a.lines = static_cast<int>(a.transcript.lines.size());
    a.blocks = featureBlocks(a.sampleCount);
    a.total = a.lines + a.blocks + kSearchSteps;
    for (const auto& line : a.transcript.lines)
        a.texts.push_back(line.utf8);
    return true;
}

// What each line says, within what the recording could hold.
void planLines(Alignment& a)
{
    size_t totalSpoken = 0;
    for (int i = 0; i < a.lines; ++i) {
        auto plan = planSpeech(a.transcript.lines[i].utf8, a.options.language);
        capSpokenText(plan);
        if (!plan.empty()) {
            totalSpoken += spokenBytes(plan);
            a.plans.push_back(std::move(plan));
            a.plannedLines.push_back(i);
        }
    }
    // More text than anyone could say in the recording: nothing to search, every cue a guess.
    const double seconds = double(a.sampleCount) / kSampleRate;
    if (double(totalSpoken) > kMaxSpokenBytesPerSecond * seconds + double(kSpokenBytesAllowance)) {
        a.plans.clear();
        a.plannedLines.clear();
    }
    a.unspeakable = a.lines - static_cast<int>(a.plans.size());
}

// The lines spoken in the background while the recording's features are computed here;
// false with the error when the recording cannot be read or the caller cancels.
bool listenAndSpeak(Alignment& a)
{
    std::atomic<bool> synthesisDone{false};
    std::atomic<bool> stopSynthesis{false};
    SynthesisSettings synthesis;
    synthesis.workers = a.threads;
    synthesis.workerProgram = a.options.workerProgram;
    std::jthread synthesisThread([&]() {
        a.synthetic = synthesizeAll(a.plans, synthesis, [&](int done) {
            a.synthesized = done;
            return !a.cancelled && !stopSynthesis;
        });
        synthesisDone = true;
    });
    // Should anything below throw, the synthesis stops before the thread is joined.
    struct StopOnExit {
        std::atomic<bool>& flag;
        ~StopOnExit() { flag = true; }
    } stopOnExit{stopSynthesis};
    Extraction extraction =
        extractRecording(a.sampleCount, a.read, std::max(1, a.threads - 1), a.recording, [&](int done) {
            a.blocksDone = done;
            return a.report(a.unspeakable + a.synthesized + a.blocksDone);
        });
    if (extraction == Extraction::ReadFailed)
        a.cancelled = true; // no use speaking the lines
    while (!synthesisDone) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (extraction == Extraction::Done)
            a.report(a.unspeakable + a.synthesized + a.blocksDone);
    }
    synthesisThread.join();
    if (extraction == Extraction::ReadFailed) {
        a.result.error = "could not read the recording";
        return false;
    }
    if (a.cancelled) {
        a.result.error = "cancelled";
        return false;
    }
    return true;
}

// The spoken lines laid out as the search's states; false when the alignment ends here (no
// speech, nothing spoken, more speech than the recording can hold: every cue a guess; or the
// synthesizer failed on every line, an error).
bool layOutLines(Alignment& a)
{
    double speechFrames = 0;
    for (float p : a.recording.speech)
        speechFrames += p;
    a.result.speechFound = speechFrames >= 30; // 0.3 s
    if (!a.result.speechFound || a.plans.empty()) {
        a.spreadEveryCue();
        return false;
    }
    // Lines the synthesizer failed on are treated like lines with nothing to say; when it
    // failed on all of them, the synthesizer itself is broken and that is an error.
    std::vector<SyntheticLine> spoken;
    std::string synthesisError;
    for (size_t k = 0; k < a.synthetic.size(); ++k) {
        if (a.synthetic[k].error.empty() && a.synthetic[k].frames > 0) {
            spoken.push_back(std::move(a.synthetic[k]));
            a.spokenTranscriptLine.push_back(a.plannedLines[k]);
        } else if (!a.synthetic[k].error.empty()) {
            synthesisError = a.synthetic[k].error;
        }
    }
    a.synthetic = {};
    if (spoken.empty() && !synthesisError.empty()) {
        a.result.error = synthesisError;
        return false;
    }
    int64_t syntheticFrames = 0;
    for (const SyntheticLine& line : spoken)
        syntheticFrames += line.frames;
    if (spoken.empty() || syntheticFrames > kMaxStatesPerFrame * a.frames() + kStatesAllowance) {
        a.spreadEveryCue();
        return false;
    }
    a.track = buildTrack(spoken);
    a.factors = searchFactors(a.recording, a.track);
    a.spokenOfLine.assign(a.lines, -1);
    for (size_t k = 0; k < a.spokenTranscriptLine.size(); ++k)
        a.spokenOfLine[a.spokenTranscriptLine[k]] = static_cast<int>(k);
    return true;
}

// The acoustic model (kept for the life of the process) and the words of every English
// line, to check that it is said where it is placed.
void loadModel(Alignment& a)
{
    if (!a.options.useAcousticModel)
        return;
    std::string error;
    a.model = sharedAcousticModel(a.options.acousticModelFolder, error);
    if (!a.model) {
        a.result.notice = error + "; cue edges are the search's own";
        return;
    }
    a.lineWords = spokenLineWords(*a.model, a.texts, SpokenLines::English);
}

PassEnd search(Alignment& a)
{
    return searchCoarseToFine(a.recording, a.track, a.factors, a.exclusions, SearchCosts{}, [&]() {
        return a.report(a.lines + a.blocks + std::min(kSearchSteps, 2 * ++a.searchStep));
    }, a.pass);
}

// The path's frames of each line, then the edits that hold its edges to the recording's speech.
void editPath(Alignment& a)
{
    const size_t spoken = a.track.speechFrames.size();
    a.firstFrame.assign(spoken, -1);
    a.lastFrame.assign(spoken, -1);
    for (int t = 0; t < a.frames(); ++t) {
        const int line = a.lineAt(t);
        if (line < 0)
            continue;
        if (a.firstFrame[line] < 0)
            a.firstFrame[line] = t;
        a.lastFrame[line] = t;
    }
    const Recording& r = a.recording;
    releaseSurplusSpeech(a.pass.state, a.pass.cost, r.speechFilled, a.track, a.firstFrame, a.lastFrame);
    claimSpeechForPassedLines(a.pass.state, r.speechFilled, a.track, a.firstFrame, a.lastFrame);
    startLinesAtSpeechOnset(a.pass.state, r.speechFilled, a.track, a.firstFrame);
    keepEdgesOffStraySpeech(a.pass.state, r.speechFilled, a.track.gapState, a.firstFrame, a.lastFrame);
    endLinesAtSoundEnd(a.pass.state, r.loudness, a.track, a.lastFrame);
}

// Where the path put each line, with what the search knows of how well it fits there, and
// the cues made from that.
void placeLines(Alignment& a)
{
    const int T = a.frames();
    const size_t spoken = a.track.speechFrames.size();
    std::vector<double> costSum(spoken, 0.0);
    std::vector<int> costFrames(spoken, 0);
    for (int t = 0; t < T; ++t) {
        const int state = a.pass.state[t];
        const int line = a.track.lineOfState[state];
        if (line >= 0 && !a.track.freeState[state]) {
            costSum[line] += a.pass.cost[t];
            ++costFrames[line];
        }
    }
    a.placements.assign(a.lines, LinePlacement{});
    for (size_t k = 0; k < spoken; ++k) {
        LinePlacement& placement = a.placements[a.spokenTranscriptLine[k]];
        placement.speakable = true;
        placement.synthesizedMs = a.track.speechFrames[k] * static_cast<int>(kFrameMs);
        const int first = a.firstFrame[k], last = a.lastFrame[k];
        if (first < 0)
            continue;
        placement.found = true;
        placement.startMs = static_cast<int>(first * kFrameMs);
        placement.endMs = static_cast<int>((last + 1) * kFrameMs);
        placement.meanCost = costFrames[k] > 0 ? static_cast<float>(costSum[k] / costFrames[k]) : 9.0f;
        // How the path entered and left the line: racing through its first or last synthetic
        // sounds means the recording had less of them than expected there.
        const int edge = std::min(20, (last - first + 1) / 3);
        const int lineFirstState = a.track.gapState[k] + 1, lineLastState = a.track.gapState[k + 1] - 1;
        if (edge >= 3) {
            placement.startRate = float(a.pass.state[first + edge] - lineFirstState) / edge;
            placement.endRate = float(lineLastState - a.pass.state[last - edge]) / edge;
        }
        // Speech-like frames just outside the line that no line took.
        double before = 0, after = 0;
        for (int t = std::max(0, first - 40); t < first; ++t)
            before += a.lineAt(t) < 0 ? a.recording.speech[t] : 0.0f;
        for (int t = last + 1; t < std::min(T, last + 41); ++t)
            after += a.lineAt(t) < 0 ? a.recording.speech[t] : 0.0f;
        placement.unclaimedBefore = static_cast<float>(before / 40);
        placement.unclaimedAfter = static_cast<float>(after / 40);
    }
    a.result.cues = placeCues(a.transcript, a.placements, a.durationMs);
}

// Stretches of a second or more of speech that no line holds (ms), joined across pauses of
// up to `bridge` frames that no line holds either.
std::vector<std::pair<int, int>> unclaimedSpeech(const Alignment& a, int bridge)
{
    std::vector<std::pair<int, int>> stretches;
    const int T = a.frames();
    int first = -1, last = -1;
    for (int t = 0; t <= T; ++t) {
        const bool held = t < T && a.lineAt(t) >= 0;
        const bool speech = t < T && !held && a.recording.speechFilled[t] > 0.5f;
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
}

// What the acoustic model said of the placed lines.
struct ModelCheck {
    std::vector<bool> placed;       // per transcript line: the search placed it
    std::vector<bool> speakable;
    std::vector<float> mismatch;    // as lineMismatch gives it
    bool doubtful = false;          // some line is perhaps not where it was placed, or nowhere
};

// The search doubts a line that matched poorly or has unclaimed speech beside it.
std::vector<float> searchDoubts(const Alignment& a)
{
    std::vector<float> lineCosts;
    for (const LinePlacement& p : a.placements)
        if (p.found)
            lineCosts.push_back(p.meanCost);
    std::sort(lineCosts.begin(), lineCosts.end());
    const float typicalCost = lineCosts.empty() ? 1.0f : std::max(1e-3f, lineCosts[lineCosts.size() / 2]);
    std::vector<float> doubt(a.lines, 0.0f);
    for (int i = 0; i < a.lines; ++i) {
        const LinePlacement& p = a.placements[i];
        if (p.found)
            doubt[i] = p.meanCost / typicalCost + 2.0f * std::max(p.unclaimedBefore, p.unclaimedAfter);
    }
    return doubt;
}

// The model places each cue's edges on its words and checks each English line is said
// where it was placed. The search's own doubts about a placed cue (its length, speech no line
// took beside it) are set aside while the model places its edges, and stand afterwards unless
// the model finds the line's words fitting the cue or its edges where the search put them (or
// where the speech says the search was wrong).
ModelCheck checkWithModel(Alignment& a)
{
    ModelCheck check;
    check.placed.resize(a.lines);
    check.speakable.resize(a.lines);
    for (int i = 0; i < a.lines; ++i) {
        check.placed[i] = a.placements[i].found;
        check.speakable[i] = a.placements[i].speakable;
    }
    const std::vector<float> doubt = searchDoubts(a);
    std::vector<CueTiming>& cues = a.result.cues;
    const std::vector<CueTiming> searchOwn = cues;
    for (int i = 0; i < a.lines; ++i)
        if (check.placed[i])
            cues[i].flagged = false, cues[i].confidence = 1.0f;
    std::vector<uint8_t> settled;
    refineBoundaries(*a.model, a.transcript, cues, check.placed, doubt, a.sampleCount, a.read, a.threads,
                     a.recording.speech, &settled);
    check.mismatch = lineMismatch(*a.model, a.lineWords, cues, check.placed, doubt, a.sampleCount, a.read, a.threads);
    for (int i = 0; i < a.lines; ++i) {
        if (!check.placed[i])
            continue;
        const float m = check.mismatch[i];
        const bool confirmed = (m != kUncheckedLine && m <= kWordsFit) || settled[i];
        const float own = confirmed ? std::max(searchOwn[i].confidence, 0.5f) : searchOwn[i].confidence;
        cues[i].flagged = cues[i].flagged || (searchOwn[i].flagged && !confirmed);
        cues[i].confidence = std::min(cues[i].confidence, own);
    }
    for (int i = 0; i < a.lines; ++i) {
        const float m = check.mismatch[i];
        check.doubtful = check.doubtful || (check.speakable[i] && !check.placed[i]);
        if (m < kPerhapsNotItsSpeech || m == kUncheckedLine)
            continue;
        check.doubtful = true;
        if (m >= kNotItsSpeech) {
            cues[i].flagged = true;
            cues[i].confidence = std::min(cues[i].confidence, 0.2f);
        }
    }
    flagUncheckedBetweenMisplaced(cues, check.placed, check.mismatch);
    return check;
}

// Lines found elsewhere, to be held there when the search runs again: lines the check
// doubted (in the first round), and lines whose own speech was left to no line (in any).
std::vector<FoundLine> findMovedLines(Alignment& a, int round, const ModelCheck& check)
{
    // How long each line should take at this recording's pace.
    const float pace = typicalPace(a.placements);
    std::vector<int> expectedMs(a.lines, 0);
    for (int i = 0; i < a.lines; ++i)
        expectedMs[i] = static_cast<int>(a.placements[i].synthesizedMs * pace);
    std::vector<FoundLine> moved;
    if (round == 0 && check.doubtful)
        moved = findMisplacedLines(*a.model, a.lineWords, a.result.cues, check.placed, check.speakable, check.mismatch,
                                   expectedMs, a.sampleCount, a.read);
    const std::vector<std::pair<int, int>> unclaimed = unclaimedSpeech(a, kBridgedPauseFrames);
    if (unclaimed.empty())
        return moved;
    if (a.allLineWords.empty())
        a.allLineWords = spokenLineWords(*a.model, a.texts, SpokenLines::All);
    for (const FoundLine& line : findLinesOnUnclaimedSpeech(*a.model, a.allLineWords, a.result.cues, check.placed,
                                                            unclaimed, expectedMs, a.sampleCount, a.read))
        if (std::none_of(moved.begin(), moved.end(), [&](const FoundLine& m) { return m.line == line.line; }))
            moved.push_back(line);
    return moved;
}

// Exclusions that hold each moved line where it was found (or, found nowhere, off the cue it
// was squeezed into) when the search runs again; false when there are none.
bool holdMovedLines(Alignment& a, const std::vector<FoundLine>& moved)
{
    std::vector<Exclusion> pins;
    std::vector<int> pinsHoldingEnd;
    auto pin = [&](Exclusion e, int holdsEndOf) {
        pins.push_back(e);
        pinsHoldingEnd.push_back(holdsEndOf);
    };
    const int T = a.frames();
    const int states = static_cast<int>(a.track.freeState.size());
    for (const FoundLine& line : moved) {
        // A line held to its end before and found elsewhere now is held no more.
        for (size_t e = a.exclusions.size(); e-- > 0;)
            if (a.exclusionHoldsEndOf[e] == line.line) {
                a.exclusions.erase(a.exclusions.begin() + static_cast<std::ptrdiff_t>(e));
                a.exclusionHoldsEndOf.erase(a.exclusionHoldsEndOf.begin() + static_cast<std::ptrdiff_t>(e));
            }
        const int k = a.spokenOfLine[line.line];
        const int first = a.track.gapState[k] + 1, gap = a.track.gapState[k], after = a.track.gapState[k + 1];
        if (line.nowhere) {
            const int from = static_cast<int>(line.startMs / kFrameMs), to = static_cast<int>(line.endMs / kFrameMs);
            if (from < to && to <= T)
                pin({from, to - 1, first, after - 1}, -1);
            continue;
        }
        const int earliest = static_cast<int>((line.startMs - kPinSlackBeforeMs) / kFrameMs);
        const int inside = static_cast<int>((line.startMs + std::min(kPinSlackAfterMs, (line.endMs - line.startMs) / 2)) / kFrameMs);
        // Not started before the slack, in the line by the time its first words are said.
        if (earliest > 0)
            pin({0, earliest - 1, first, states - 1}, -1);
        if (inside < T) {
            pin({inside, T - 1, 0, gap}, -1);
            pin({0, inside, after, states - 1}, -1);
        }
        if (line.previousLine >= 0) {
            const int endFrame = static_cast<int>((line.previousEndMs + kPinSlackAfterMs) / kFrameMs);
            pin({endFrame, T - 1, 0, gap - 1}, line.previousLine);
        }
    }
    a.exclusions.insert(a.exclusions.end(), pins.begin(), pins.end());
    a.exclusionHoldsEndOf.insert(a.exclusionHoldsEndOf.end(), pinsHoldingEnd.begin(), pinsHoldingEnd.end());
    return !pins.empty();
}

AlignResult align(int64_t sampleCount, const SampleReader& read, std::string_view transcriptBytes,
                  const AlignOptions& options, const AlignProgress& progress)
{
    Alignment a(sampleCount, read, options, progress);
    if (!readTranscript(a, transcriptBytes))
        return std::move(a.result);
    planLines(a);
    if (!listenAndSpeak(a) || !layOutLines(a))
        return std::move(a.result);
    loadModel(a);
    // A line the acoustic model finds placed on speech that is not its own is kept off that
    // speech and the search runs again; what is still wrong after that is flagged.
    for (int round = 0;; ++round) {
        const PassEnd end = search(a);
        if (end == PassEnd::Cancelled) {
            a.result.error = "cancelled";
            return std::move(a.result);
        }
        if (end == PassEnd::NoPath) {
            // No path fits (far more lines than the recording can hold): every cue is a guess.
            a.spreadEveryCue();
            return std::move(a.result);
        }
        editPath(a);
        placeLines(a);
        if (!a.model)
            break;
        const ModelCheck check = checkWithModel(a);
        if (round + 1 >= kSearchRounds || !holdMovedLines(a, findMovedLines(a, round, check)))
            break;
    }
    // Speech that sits in a gap for a second or more belongs to no line.
    a.result.unclaimedSpeech = unclaimedSpeech(a, 0);
    a.report(a.total);
    a.result.ok = true;
    return std::move(a.result);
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
