#include "align/boundary_refinement.h"

#include "align/cue_placement.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <span>
#include <thread>

namespace quillon::align {

namespace {

constexpr int kSampleRate = 16000;
constexpr int kReachMs = 700;         // how far either side of the search's boundary to look
constexpr int kSeparateGapMs = 2000;  // an end and the next start further apart get a window each
constexpr int kBoundaryWords = 5;
constexpr int kLonelyWordGapMs = 300;
constexpr int kDisagreementMs = 500;  // the model and the search this far apart on a start
// The search's start holds against spelled opening words (Mandarin syllables) found earlier,
// unless this many were found said together, on speech (mean likelihood at least this).
constexpr int kSpelledRunWords = 3;
constexpr int kRetryWiderMs = 800;  // a window whose words could not be fitted is read again this much wider
constexpr float kSpelledRunSpeech = 0.8f;
constexpr int kGapReachMs = 2000;     // how far back a start alone in its window may be looked for
constexpr int kGapMarginMs = 150;     // kept clear of the end of the line before
constexpr int kStartReachAfterMs = 1200;
constexpr int kPhoneFloorMs = 30;     // the model's shortest phone: three 10 ms states
constexpr int kSqueezeMarginMs = 40;
constexpr float kPauseBetween = 0.3f;  // a later start needs a stretch this quiet before it,
constexpr int kOnsetPauseMs = 150;     // or a pause this long
constexpr int kWindowEdgeMs = 50;
constexpr int kConfirmStartMs = 100;  // the model this close to the search confirms a start
constexpr int kConfirmEndMs = 300;    // and this close, an end
constexpr float kConfirmedConfidence = 0.5f;
constexpr size_t kBatch = 64;         // windows read ahead, so memory stays bounded
constexpr int kScatteredGapMs = 400;  // silence inside a line's words that betrays a misfit
constexpr float kSpeechInPause = 0.25f; // unless the recording is quiet there (mean speech likelihood below)
constexpr int kGluedWordGapMs = 50;   // a lonely first word this close to the last word is its tail
constexpr int kDecayFrames = 20;      // a last sound dying away takes at most this many 10 ms frames
constexpr float kDecayOverFloorDb = 10.0f;

// Mean of the 10 ms speech likelihoods between two times; -1 when none are known there.
float meanSpeech(std::span<const float> speech, int fromMs, int toMs)
{
    const int first = std::max(0, fromMs / 10), last = std::min<int>(static_cast<int>(speech.size()), toMs / 10);
    if (last <= first)
        return -1.0f;
    double sum = 0;
    for (int t = first; t < last; ++t)
        sum += speech[t];
    return static_cast<float>(sum / (last - first));
}

// A long silence next to a spelled word (a Mandarin syllable inside a word, mostly) among the
// words of one line, other than the one that may set apart its first or last word, means the
// model forced the words onto sounds that are not theirs (the words of the line before pulled
// over the next one's speech): the window tells nothing. English speakers do pause between
// dictionary words, and so do speakers of any language inside a line: among the starting
// line's words, a silence the recording is quiet in is no misfit. (Among the ending line's, it
// is: words pulled over the next line's speech straddle the pause before it.) `split` is where
// the ending line's words give way to the starting line's; `speech` the recording's speech
// likelihood per 10 ms, the spans' times counted from `offsetMs`.
bool scatteredWords(const std::vector<WordSpan>& spans, size_t split, std::span<const float> speech, int offsetMs)
{
    auto gap = [&](size_t b, bool quietIsFine) {
        if (spans[b].startMs - spans[b - 1].endMs < kScatteredGapMs ||
            (phonesOfSpelledWord(spans[b].word).empty() && phonesOfSpelledWord(spans[b - 1].word).empty()))
            return false;
        if (!quietIsFine)
            return true;
        const float said = meanSpeech(speech, offsetMs + spans[b - 1].endMs, offsetMs + spans[b].startMs);
        return said < 0 || said >= kSpeechInPause;
    };
    for (size_t b = 1; b + 1 < split; ++b)
        if (gap(b, false))
            return true;
    for (size_t b = split + 2; b < spans.size(); ++b)
        if (gap(b, true))
            return true;
    return false;
}

// The model ends a last word where its last phone fits best; a vowel or nasal dying away
// after that is still the line's sound. Moves `endMs` (in the stretch) on while the sound
// stays clearly over the stretch's quiet, when it falls quiet soon and before `limitMs`.
int throughDecay(std::span<const int16_t> samples, int endMs, int limitMs)
{
    constexpr int kFrame = kSampleRate / 100;
    const int frames = static_cast<int>(samples.size() / kFrame);
    if (frames < 10)
        return endMs;
    std::vector<float> db(frames);
    for (int f = 0; f < frames; ++f) {
        double sum = 0;
        for (int k = 0; k < kFrame; ++k) {
            double v = samples[f * kFrame + k];
            sum += v * v;
        }
        db[f] = static_cast<float>(10.0 * std::log10(sum / kFrame + 1.0));
    }
    std::vector<float> sorted = db;
    std::nth_element(sorted.begin(), sorted.begin() + frames / 10, sorted.end());
    const float floor = sorted[frames / 10];
    int f = endMs / 10;
    const int last = std::min({frames, limitMs / 10, f + kDecayFrames});
    while (f < last && db[f] >= floor + kDecayOverFloorDb)
        ++f;
    // A sound that does not die away soon is not the word's decay (music, noise, another voice).
    if (f == last && last < frames)
        return endMs;
    return std::max(endMs, f * 10);
}

int fewestPhones(const AcousticModel& model, const std::string& word)
{
    int fewest = 0;
    if (const auto* prons = model.pronunciations(word)) {
        for (const std::string& p : *prons) {
            int phones = 1 + static_cast<int>(std::count(p.begin(), p.end(), ' '));
            fewest = fewest == 0 ? phones : std::min(fewest, phones);
        }
    }
    return std::max(1, fewest);
}

// The longest run of frames below even odds of speech between two times; -1 when unknown.
int longestPause(std::span<const float> speech, int fromMs, int toMs)
{
    const int first = std::max(0, fromMs / 10), last = std::min<int>(static_cast<int>(speech.size()), toMs / 10);
    if (last <= first)
        return -1;
    int longest = 0, run = 0;
    for (int t = first; t < last; ++t) {
        run = speech[t] < 0.5f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest * 10;
}

} // namespace

StartDecision decideStart(const StartEvidence& e)
{
    StartDecision d;
    d.startMs = e.searchMs;
    // A first word cut off from the rest by a long pause is mostly a breath or the last sound
    // of the line before taken for a short word, unless it lies where the search began.
    const int distance = std::abs(e.modelMs - e.searchMs);
    if (e.modelMs < 0 || (e.pauseAfterFirstMs >= kLonelyWordGapMs && distance > kConfirmStartMs))
        return d;
    // The model fits a first word to a breath, a click or the line before now and then; such
    // a word is mostly squeezed into its phones' shortest length.
    const bool squeezed = e.firstWordMs < kPhoneFloorMs * e.firstWordPhones + kSqueezeMarginMs;
    if (distance <= kDisagreementMs) {
        // Close, halfway keeps either one's slip small.
        d.startMs = (e.searchMs + e.modelMs) / 2;
        d.confirmed = !squeezed && distance <= kConfirmStartMs;
        return d;
    }
    // A search start with nothing but a long pause after it up to the model's first word
    // began the line in noise: the words start after the pause, however short the first.
    if (e.modelMs > e.searchMs && e.speechBetween >= 0 && e.speechBetween < kPauseBetween &&
        e.longestPauseMs >= kDisagreementMs) {
        d.startMs = e.modelMs;
        d.moved = true;
        return d;
    }
    // Far from the search, a first word must also be followed by the next one at once, be
    // the line's only word, or leave too little of the stretch for the next: a word with
    // nothing after it, pressed against the end of the stretch, is the model making do.
    const bool joined = e.pauseAfterFirstMs >= 0 ? e.pauseAfterFirstMs < kLonelyWordGapMs
                                                 : e.wordsOffered <= 1 || e.roomAfterMs >= kWindowEdgeMs;
    if (squeezed || !joined)
        return d;
    if (e.speechBetween < 0 || e.longestPauseMs < 0) {
        d.flag = true;
        return d;
    }
    // An earlier start must run on as speech into the later one (the search cut off the
    // line's opening); a later one must follow a stretch that is mostly pause or ends in one
    // (the search began the line in noise or on a breath before the words).
    const bool modelEarlier = e.modelMs < e.searchMs;
    if (modelEarlier ? e.longestPauseMs < kLonelyWordGapMs
                     : e.speechBetween < kPauseBetween || e.longestPauseMs >= kOnsetPauseMs) {
        d.startMs = e.modelMs;
        d.moved = true;
    } else {
        // Earlier but cut off by a pause, the model found the words' likeness in other speech:
        // the search's start follows that pause, as a line's start does. Later with speech all
        // the way, neither start can be trusted.
        d.flag = !modelEarlier;
    }
    return d;
}

std::vector<BoundaryWindow> boundaryWindows(const AcousticModel& model, const Transcript& transcript,
                                            const std::vector<CueTiming>& cues, const std::vector<bool>& placed,
                                            int durationMs)
{
    std::vector<BoundaryWindow> windows;
    const int n = static_cast<int>(cues.size());
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i)
        texts.push_back(i < static_cast<int>(transcript.lines.size()) ? transcript.lines[i].utf8 : std::string());
    const std::vector<LineEdgeWords> edges = lineEdgeWords(model, texts, placed, kBoundaryWords);
    for (int k = 0; k <= n; ++k) {
        const int prev = k - 1, next = k;
        const bool hasPrev = prev >= 0 && placed[prev];
        const bool hasNext = next < n && placed[next];
        std::vector<std::string> ending = hasPrev ? edges[prev].closing : std::vector<std::string>{};
        std::vector<std::string> starting = hasNext ? edges[next].opening : std::vector<std::string>{};
        auto add = [&](int endingCue, std::vector<std::string> endWords, int startingCue,
                       std::vector<std::string> startWords) {
            BoundaryWindow w;
            int a = endingCue >= 0 ? cues[endingCue].endMs : cues[startingCue].startMs;
            int b = startingCue >= 0 ? cues[startingCue].startMs : cues[endingCue].endMs;
            w.firstMs = std::min(a, b) - kReachMs;
            // A start the search put on a breath or a click before the words lies early:
            // past a start the window reaches further.
            w.lastMs = std::max(a, b) + (startingCue >= 0 ? kStartReachAfterMs : kReachMs);
            // A start the search placed late can hide in the pause before it: a start alone in
            // its window looks back into that pause.
            if (endingCue < 0 && startingCue >= 0)
                w.firstMs = std::min(w.firstMs, cues[startingCue].startMs - kGapReachMs);
            // Not into the body of a neighbour whose words are not part of this window.
            if (endingCue >= 0)
                w.firstMs = std::max(w.firstMs, cues[endingCue].startMs);
            else if (prev >= 0)
                w.firstMs = std::max(w.firstMs, cues[prev].endMs + (startingCue >= 0 ? kGapMarginMs : 0));
            if (startingCue >= 0)
                w.lastMs = std::min(w.lastMs, cues[startingCue].endMs);
            else if (next < n)
                w.lastMs = std::min(w.lastMs, cues[next].startMs);
            w.firstMs = std::clamp(w.firstMs, 0, durationMs);
            w.lastMs = std::clamp(w.lastMs, 0, durationMs);
            if (w.lastMs - w.firstMs < 300)
                return;
            w.endingCue = endingCue;
            w.startingCue = startingCue;
            w.endingWords = std::move(endWords);
            w.startingWords = std::move(startWords);
            windows.push_back(std::move(w));
        };
        const bool close = hasPrev && hasNext && cues[next].startMs - cues[prev].endMs <= kSeparateGapMs;
        if (close && (!ending.empty() || !starting.empty())) {
            // A neighbour whose words are unknown here still owns its sound: without its words
            // the window must not reach into it.
            add(ending.empty() ? -1 : prev, ending, starting.empty() ? -1 : next, starting);
        } else {
            if (!ending.empty())
                add(prev, ending, -1, {});
            if (!starting.empty())
                add(-1, {}, next, starting);
        }
    }
    return windows;
}

std::vector<size_t> windowsWithinBudget(const std::vector<BoundaryWindow>& windows, const std::vector<float>& doubt,
                                        int durationMs)
{
    const double budgetMs = 1000.0 * kScoredAllowanceSeconds + kScoredShare * durationMs;
    std::vector<size_t> order(windows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    auto doubtOf = [&](const BoundaryWindow& w) {
        float d = 0.0f;
        for (int cue : {w.endingCue, w.startingCue})
            if (cue >= 0 && static_cast<size_t>(cue) < doubt.size())
                d = std::max(d, doubt[cue]);
        // A window that can only move an end (a spelled last word, no start the model may set)
        // gives way to those that can also move a start.
        auto spelled = [](const std::vector<std::string>& words, bool front) {
            return !words.empty() && !phonesOfSpelledWord(front ? words.front() : words.back()).empty();
        };
        if (spelled(w.endingWords, false) && (w.startingWords.empty() || spelled(w.startingWords, true)))
            d *= 0.5f;
        return d;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return doubtOf(windows[a]) > doubtOf(windows[b]); });
    std::vector<size_t> chosen;
    double used = 0;
    for (size_t i : order) {
        double length = windows[i].lastMs - windows[i].firstMs;
        if (used + length > budgetMs)
            continue;
        used += length;
        chosen.push_back(i);
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

namespace {

// What the model found in one window.
struct WindowReading {
    int endMs = -1;           // new end of the ending cue, or -1
    StartEvidence start;
    int spelledStartMs = -1;  // where a spelled first word was found, or -1
    int spelledRunEndMs = -1; // the end of the words said together with it
    int spelledRunWords = 0;
};

enum class WindowRead {
    Read,     // the reading holds what the model found
    Failed,   // the words could not be fitted, or only scattered: read again wider
    Unfit,    // the words found are not a tail and a head of the window's: nothing to take
};

// Where the ending words give way to the starting ones among the spans found, or
// spans.size() + 1 when the spans are not a tail of the one and a head of the other.
size_t splitOf(const std::vector<WordSpan>& spans, const BoundaryWindow& w)
{
    const auto& e = w.endingWords;
    const auto& st = w.startingWords;
    auto fits = [&](size_t split) {
        if (split > e.size() || spans.size() - split > st.size() || (!e.empty() && split == 0) ||
            (!st.empty() && split == spans.size()))
            return false;
        for (size_t j = 0; j < split; ++j)
            if (spans[j].word != e[e.size() - split + j])
                return false;
        for (size_t j = split; j < spans.size(); ++j)
            if (spans[j].word != st[j - split])
                return false;
        return true;
    };
    size_t split = 0;
    while (split <= spans.size() && !fits(split))
        ++split;
    return split;
}

// The model's reading of one window: the end of the line before from its last words, and the
// evidence for the next line's start from its first.
WindowRead readWindow(const AcousticModel& model, WordAligner& aligner, const BoundaryWindow& w,
                      std::span<const int16_t> audio, std::span<const float> speech, WindowReading& f)
{
    std::vector<WordSpan> spans;
    if (!aligner.align(audio, w.endingWords, w.startingWords, spans))
        return WindowRead::Failed;
    // The spans are a tail of the ending words, then a head of the starting words.
    const size_t split = splitOf(spans, w);
    if (split > spans.size())
        return WindowRead::Unfit;
    // Scattered words may only have missed the line before's words: read again wider.
    if (scatteredWords(spans, split, speech, w.firstMs))
        return WindowRead::Failed;
    // A line's first word cut off from the rest by a long pause is mostly a breath or the last
    // sound of the line before taken for a short word; the same for a last word far from the
    // one before it.
    auto apart = [&](size_t a, size_t b) { return spans[b].startMs - spans[a].endMs >= kLonelyWordGapMs; };
    const bool lonelyFirst = split + 1 < spans.size() && apart(split, split + 1);
    const bool spelled = split < spans.size() && !phonesOfSpelledWord(spans[split].word).empty();
    // A spelled last word (a Mandarin syllable) cut off from the rest: the line's other words
    // were pulled over what follows, and the window missed its own.
    if (split >= 2 && apart(split - 2, split - 1) && !phonesOfSpelledWord(spans[split - 1].word).empty())
        return WindowRead::Failed;
    if (split > 0 && !(split >= 2 && apart(split - 2, split - 1))) {
        f.endMs = w.firstMs + spans[split - 1].endMs;
        // A lonely first word right on the last one is that word's own tail.
        if (lonelyFirst && spans[split].startMs - spans[split - 1].endMs < kGluedWordGapMs)
            f.endMs = w.firstMs + spans[split].endMs;
        // Not into the next line's first word.
        const int limit = split < spans.size() && !lonelyFirst ? spans[split].startMs : w.lastMs - w.firstMs;
        f.endMs = w.firstMs + throughDecay(audio, f.endMs - w.firstMs, limit);
    }
    if (split == spans.size())
        return WindowRead::Read;
    // A first word spelled from espeak-ng's reading (a Mandarin syllable) is often fitted to a
    // breath or the line before, and the search finds such starts well: it only holds the line
    // before to its own sounds, unless several spelled words were found said together.
    if (spelled) {
        size_t run = split + 1;
        while (run < spans.size() && spans[run].startMs - spans[run - 1].endMs < kGluedWordGapMs)
            ++run;
        f.spelledRunWords = static_cast<int>(run - split);
        f.spelledStartMs = w.firstMs + spans[split].startMs;
        f.spelledRunEndMs = w.firstMs + spans[run - 1].endMs;
        return WindowRead::Read;
    }
    StartEvidence& e = f.start;
    e.modelMs = w.firstMs + spans[split].startMs;
    e.firstWordMs = spans[split].endMs - spans[split].startMs;
    e.firstWordPhones = fewestPhones(model, spans[split].word);
    e.pauseAfterFirstMs = split + 1 < spans.size() ? spans[split + 1].startMs - spans[split].endMs : -1;
    e.wordsOffered = static_cast<int>(w.startingWords.size());
    e.roomAfterMs = (w.lastMs - w.firstMs) - spans.back().endMs;
    return WindowRead::Read;
}

// One reading of every window within the budget, kept together for its phases.
struct BoundaryReading {
    BoundaryReading(const AcousticModel& m, std::vector<CueTiming>& c, int64_t samples, const SampleReader& reader,
                    std::span<const float> likelihood)
        : model(m), cues(c), sampleCount(samples), read(reader), speech(likelihood)
    {
    }
    const AcousticModel& model;
    std::vector<CueTiming>& cues;
    int64_t sampleCount;
    const SampleReader& read;
    std::span<const float> speech;
    int durationMs = 0;
    std::vector<BoundaryWindow> windows;
    std::vector<WindowReading> found;
    std::vector<std::unique_ptr<WordAligner>> aligners;  // one per thread
    // A window whose words could not be fitted at all, or only scattered, mostly missed some
    // of them (a line boundary the search put far off): it is read once more, wider, within
    // an allowance.
    double retryAllowanceMs = 0;
    int aligned = 0;
};

// The window, wider (not into the body of a neighbour not in it), within the allowance;
// false when it cannot grow.
bool widen(BoundaryReading& r, BoundaryWindow& w)
{
    int from = w.firstMs - kRetryWiderMs, to = w.lastMs + kRetryWiderMs;
    from = std::max(from, w.endingCue >= 0 ? r.cues[w.endingCue].startMs : w.firstMs);
    to = std::min(to, w.startingCue >= 0 ? r.cues[w.startingCue].endMs : w.lastMs);
    from = std::max(from, 0);
    to = std::min(to, r.durationMs);
    if (to - from <= w.lastMs - w.firstMs || to - from > r.retryAllowanceMs)
        return false;
    r.retryAllowanceMs -= to - from;
    w.firstMs = from;
    w.lastMs = to;
    return true;
}

// Reads the windows [first, first + count) on the decoders, the failed ones once more, wider.
void readBatch(BoundaryReading& r, size_t first, size_t count)
{
    std::vector<std::vector<int16_t>> audio(count);
    auto readAudio = [&](size_t i) {
        audio[i] = readStretch(r.read, r.sampleCount, r.windows[first + i].firstMs, r.windows[first + i].lastMs);
    };
    std::vector<size_t> jobs(count);
    for (size_t i = 0; i < count; ++i) {
        jobs[i] = i;
        readAudio(i);
    }
    std::vector<uint8_t> failed(count, 0);
    std::atomic<int> done{0};
    std::atomic<size_t> nextJob{0};
    auto work = [&](WordAligner& aligner) {
        for (size_t job; (job = nextJob++) < jobs.size();) {
            const size_t i = jobs[job];
            const WindowRead outcome = readWindow(r.model, aligner, r.windows[first + i], audio[i], r.speech,
                                                  r.found[first + i]);
            failed[i] = outcome == WindowRead::Failed;
            done += outcome == WindowRead::Read;
        }
    };
    for (int pass = 0; pass < 2 && !jobs.empty(); ++pass) {
        nextJob = 0;
        {
            std::vector<std::jthread> pool;
            const int threads = std::min<int>(static_cast<int>(r.aligners.size()), static_cast<int>(jobs.size()));
            for (int t = 1; t < threads; ++t)
                pool.emplace_back(work, std::ref(*r.aligners[t]));
            work(*r.aligners[0]);
        }
        if (pass > 0)
            break;
        std::vector<size_t> retry;
        for (size_t i : jobs) {
            if (!failed[i] || !widen(r, r.windows[first + i]))
                continue;
            failed[i] = 0;
            r.found[first + i] = WindowReading{};
            readAudio(i);
            retry.push_back(i);
        }
        jobs = std::move(retry);
    }
    r.aligned += done;
}

// The cues' edges moved as the readings say. `startConfirmed` and `endConfirmed` are set for
// the cues whose start the model confirmed or moved on evidence and whose end it found where
// the search had it.
void applyReadings(BoundaryReading& r, std::vector<uint8_t>& startConfirmed, std::vector<uint8_t>& endConfirmed)
{
    std::vector<CueTiming>& cues = r.cues;
    for (size_t i = 0; i < r.windows.size(); ++i) {
        const BoundaryWindow& w = r.windows[i];
        const WindowReading& f = r.found[i];
        bool readingHolds = true; // false when the model's first word here was found wanting
        if (w.startingCue >= 0 && f.start.modelMs >= 0) {
            CueTiming& cue = cues[w.startingCue];
            StartEvidence e = f.start;
            e.searchMs = cue.startMs;
            const int from = std::min(e.searchMs, e.modelMs), to = std::max(e.searchMs, e.modelMs);
            e.speechBetween = meanSpeech(r.speech, from, to);
            e.longestPauseMs = longestPause(r.speech, from, to);
            const StartDecision d = decideStart(e);
            startConfirmed[w.startingCue] = d.confirmed || d.moved;
            readingHolds = d.startMs != e.searchMs || std::abs(e.modelMs - e.searchMs) <= kDisagreementMs;
            cue.startMs = d.startMs;
            if (d.flag) {
                cue.flagged = true;
                cue.confidence = std::min(cue.confidence, 0.4f);
            }
        }
        // Spelled opening words said together on speech, found after the line before's last
        // words in the same reading and well before the search's start: the search gave them
        // to the line before (a speaker who pauses inside the line more than between lines).
        if (w.startingCue >= 0 && f.spelledStartMs >= 0 && f.endMs >= 0 && f.endMs <= f.spelledStartMs &&
            f.spelledRunWords >= kSpelledRunWords && cues[w.startingCue].startMs - f.spelledStartMs > kDisagreementMs &&
            meanSpeech(r.speech, f.spelledStartMs, f.spelledRunEndMs) >= kSpelledRunSpeech) {
            cues[w.startingCue].startMs = f.spelledStartMs;
            startConfirmed[w.startingCue] = true;
        }
        // The end of the line before comes from the same reading of the stretch: not taken
        // when that reading put the next line's first word on a breath, and never past the
        // next line's start.
        if (w.endingCue >= 0 && f.endMs >= 0 && readingHolds) {
            CueTiming& ending = cues[w.endingCue];
            endConfirmed[w.endingCue] = std::abs(f.endMs - ending.endMs) <= kConfirmEndMs;
            ending.endMs = f.endMs;
            if (w.startingCue >= 0)
                ending.endMs = std::max(ending.startMs, std::min(ending.endMs, cues[w.startingCue].startMs));
        }
    }
}

} // namespace

int refineBoundaries(const AcousticModel& model, const Transcript& transcript, std::vector<CueTiming>& cues,
                     const std::vector<bool>& placed, const std::vector<float>& doubt, int64_t sampleCount,
                     const SampleReader& read, int threads, std::span<const float> speech,
                     std::vector<uint8_t>* settled)
{
    if (settled)
        settled->assign(cues.size(), 0);
    BoundaryReading r(model, cues, sampleCount, read, speech);
    r.durationMs = static_cast<int>(std::min<int64_t>(sampleCount * 1000 / kSampleRate, INT32_MAX));
    r.retryAllowanceMs = 0.5 * (1000.0 * kScoredAllowanceSeconds + kScoredShare * r.durationMs);
    {
        std::vector<BoundaryWindow> all = boundaryWindows(model, transcript, cues, placed, r.durationMs);
        for (size_t i : windowsWithinBudget(all, doubt, r.durationMs))
            r.windows.push_back(std::move(all[i]));
    }
    if (r.windows.empty())
        return 0;
    threads = std::max(1, std::min<int>(threads, static_cast<int>(r.windows.size())));
    for (int i = 0; i < threads; ++i) {
        r.aligners.push_back(std::make_unique<WordAligner>(model));
        if (!r.aligners.back()->ready())
            return 0;
    }
    r.found.resize(r.windows.size());
    // A batch of windows read ahead at a time, so memory stays bounded.
    for (size_t batch = 0; batch < r.windows.size(); batch += kBatch)
        readBatch(r, batch, std::min(kBatch, r.windows.size() - batch));
    std::vector<uint8_t> startConfirmed(cues.size(), 0), endConfirmed(cues.size(), 0);
    applyReadings(r, startConfirmed, endConfirmed);
    // Cues whose start and end the model found where the search put them: an independent
    // reading confirms the search even where its own measures doubted the cue.
    for (size_t c = 0; c < cues.size(); ++c) {
        const bool sure = startConfirmed[c] && endConfirmed[c];
        if (settled && c < settled->size())
            (*settled)[c] = sure;
        if (cues[c].flagged && sure) {
            cues[c].flagged = false;
            cues[c].confidence = std::max(cues[c].confidence, kConfirmedConfidence);
        }
    }
    makeOrderly(cues, r.durationMs);
    return r.aligned;
}

} // namespace quillon::align
