#include "align/line_check.h"

#include "align/boundary_refinement.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <span>
#include <cmath>
#include <memory>
#include <thread>

namespace quillon::align {

namespace {

constexpr int kSampleRate = 16000;
constexpr int kMarginMs = 200;       // sound either side of the cue scored with it
constexpr int kLongestCheckedMs = 15000;
// A misplaced line's words are looked for this far before and after its cue; an unplaced
// line's between its neighbours, within this much.
constexpr int kLookBeforeMs = 3000;
constexpr int kLookAfterMs = 8000;
constexpr int kLongestGapLookedIntoMs = 30000;
constexpr int kMovedMs = 500;          // found this far from its cue, a line moves
constexpr int kMostLookedForLines = 16;
constexpr size_t kMostWordsLookedFor = 60;
constexpr double kMostWordsPerSecond = 8.0;
// Speech taken for a line lasts within this factor (as a log) of its expected length.
const double kLengthTolerance = std::log(1.6);
// A cue this many times shorter than its line's expected length squeezed the line in.
constexpr double kSqueezed = 1.6;

// How far below the free phone sequence `words` score over `audio`, per 10 ms frame;
// kUncheckedLine when the sound could not be scored, kWordsDoNotFit when the words could not
// be fitted to it.
float mismatchOver(WordAligner& aligner, std::span<const int16_t> audio, const std::vector<std::string>& words)
{
    int64_t said = 0, free = 0;
    if (words.empty() || !aligner.scorePhoneLoop(audio, free))
        return kUncheckedLine;
    if (!aligner.scoreWords(audio, words, said))
        return kWordsDoNotFit;
    return static_cast<float>(double(free - said) / std::max<size_t>(1, audio.size() / 160));
}

} // namespace

std::vector<float> lineMismatch(const AcousticModel& model, const std::vector<std::vector<std::string>>& lineWords,
                                const std::vector<CueTiming>& cues, const std::vector<bool>& placed,
                                const std::vector<float>& doubt, int64_t sampleCount, const SampleReader& read,
                                int threads)
{
    const int n = static_cast<int>(cues.size());
    std::vector<float> mismatch(n, kUncheckedLine);
    std::vector<int> candidates;
    for (int i = 0; i < n; ++i) {
        if (!placed[i] || cues[i].endMs - cues[i].startMs > kLongestCheckedMs)
            continue;
        if (i >= static_cast<int>(lineWords.size()) || lineWords[i].empty())
            continue;
        // More words than anyone says in the time: nothing to score.
        if (double(lineWords[i].size()) > kMostWordsPerSecond * (cues[i].endMs - cues[i].startMs) / 1000.0 + 4) {
            mismatch[i] = kWordsDoNotFit;
            continue;
        }
        candidates.push_back(i);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [&](int a, int b) { return doubt[a] > doubt[b]; });
    const int durationMs = static_cast<int>(std::min<int64_t>(sampleCount * 1000 / kSampleRate, INT32_MAX));
    const double budgetMs = 1000.0 * kScoredAllowanceSeconds + kScoredShare * durationMs;
    double usedMs = 0;
    std::vector<int> checked;
    for (int i : candidates) {
        const double length = cues[i].endMs - cues[i].startMs + 2 * kMarginMs;
        if (usedMs + length > budgetMs)
            continue;
        usedMs += length;
        checked.push_back(i);
    }
    if (checked.empty())
        return mismatch;
    threads = std::max(1, std::min<int>(threads, static_cast<int>(checked.size())));
    std::vector<std::unique_ptr<WordAligner>> aligners;
    for (int t = 0; t < threads; ++t) {
        aligners.push_back(std::make_unique<WordAligner>(model, WordAligner::Detail::Coarse));
        if (!aligners.back()->ready())
            return mismatch;
    }
    std::vector<std::vector<int16_t>> audio(checked.size());
    for (size_t k = 0; k < checked.size(); ++k) {
        const CueTiming& cue = cues[checked[k]];
        audio[k] = readStretch(read, sampleCount, cue.startMs - kMarginMs, cue.endMs + kMarginMs);
    }
    std::atomic<size_t> next{0};
    auto work = [&](WordAligner& aligner) {
        for (size_t k; (k = next++) < checked.size();)
            mismatch[checked[k]] = mismatchOver(aligner, audio[k], lineWords[checked[k]]);
    };
    std::vector<std::jthread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work, std::ref(*aligners[t]));
    work(*aligners[0]);
    return mismatch;
}

LocatedLine locateLine(const AcousticModel& model, const std::vector<std::string>& words, int64_t sampleCount,
                       const SampleReader& read, int fromMs, int toMs)
{
    LocatedLine result;
    WordAligner aligner(model, WordAligner::Detail::Coarse);
    std::vector<WordSpan> spans;
    fromMs = std::max(0, fromMs);
    std::vector<int16_t> audio = readStretch(read, sampleCount, fromMs, toMs);
    if (!aligner.ready() || !aligner.locateWords(audio, words, spans))
        return result;
    result.startMs = fromMs + spans.front().startMs;
    result.endMs = fromMs + spans.back().endMs;
    audio = readStretch(read, sampleCount, result.startMs - kMarginMs, result.endMs + kMarginMs);
    result.mismatch = mismatchOver(aligner, audio, words);
    result.found = result.mismatch != kUncheckedLine && result.mismatch != kWordsDoNotFit;
    if (!result.found)
        result.mismatch = 0.0f;
    return result;
}

std::vector<FoundLine> findMisplacedLines(const AcousticModel& model,
                                          const std::vector<std::vector<std::string>>& lineWords,
                                          std::vector<CueTiming>& cues, const std::vector<bool>& placed,
                                          const std::vector<bool>& speakable, const std::vector<float>& mismatch,
                                          const std::vector<int>& expectedMs, int64_t sampleCount,
                                          const SampleReader& read)
{
    std::vector<FoundLine> found;
    const int n = static_cast<int>(cues.size());
    const int durationMs = static_cast<int>(std::min<int64_t>(sampleCount * 1000 / kSampleRate, INT32_MAX));
    int looked = 0;
    for (int i = 0; i < n && looked < kMostLookedForLines; ++i) {
        const bool misplaced = placed[i] && mismatch[i] >= kPerhapsNotItsSpeech && mismatch[i] != kUncheckedLine;
        const bool unplaced = !placed[i] && speakable[i];
        if (!misplaced && !unplaced)
            continue;
        const std::vector<std::string>& words = lineWords[i];
        if (words.empty() || words.size() > kMostWordsLookedFor)
            continue;
        int fromMs = 0, toMs = durationMs;
        if (misplaced) {
            fromMs = cues[i].startMs - kLookBeforeMs;
            toMs = cues[i].endMs + kLookAfterMs;
        } else {
            // Between the placed lines around it: a line said nowhere else lies there if anywhere.
            for (int j = i - 1; j >= 0; --j)
                if (placed[j]) {
                    fromMs = cues[j].endMs - kMarginMs;
                    break;
                }
            for (int j = i + 1; j < n; ++j)
                if (placed[j]) {
                    toMs = cues[j].startMs + kMarginMs;
                    break;
                }
            if (toMs - fromMs < 500 || toMs - fromMs > kLongestGapLookedIntoMs)
                continue;
        }
        ++looked;
        LocatedLine at = locateLine(model, words, sampleCount, read, fromMs, std::min(toMs, durationMs));
        if (!at.found || at.mismatch >= kLocatedFit) {
            // Words that cannot be fitted to the cue at all and are found nowhere near: the line
            // is not said there, and the speech is left for the lines that are.
            if (misplaced && mismatch[i] == kWordsDoNotFit && i < static_cast<int>(expectedMs.size()) &&
                cues[i].endMs - cues[i].startMs < expectedMs[i] / kSqueezed) {
                FoundLine line{i, cues[i].startMs, cues[i].endMs};
                line.nowhere = true;
                found.push_back(line);
            }
            continue;
        }
        if (misplaced && std::abs(at.startMs - cues[i].startMs) < kMovedMs)
            continue;
        if (!found.empty() && at.startMs <= found.back().startMs)
            continue;
        // Said elsewhere: flagged here, should the search not move it there.
        cues[i].flagged = true;
        cues[i].confidence = std::min(cues[i].confidence, 0.2f);
        FoundLine line{i, at.startMs, at.endMs};
        // What lay between the line before and the place found was speech no line names,
        // taken for this line: the line before keeps the end it had.
        int before = i - 1;
        while (before >= 0 && !placed[before])
            --before;
        if (misplaced && before >= 0 && mismatch[before] < kPerhapsNotItsSpeech &&
            cues[before].endMs + 1000 < at.startMs) {
            line.previousLine = before;
            line.previousEndMs = cues[before].endMs;
        }
        found.push_back(line);
    }
    return found;
}

std::vector<FoundLine> findLinesOnUnclaimedSpeech(const AcousticModel& model,
                                                  const std::vector<std::vector<std::string>>& lineWords,
                                                  std::vector<CueTiming>& cues, const std::vector<bool>& placed,
                                                  const std::vector<std::pair<int, int>>& unclaimed,
                                                  const std::vector<int>& expectedMs, int64_t sampleCount,
                                                  const SampleReader& read)
{
    std::vector<FoundLine> found;
    const int n = static_cast<int>(cues.size());
    int looked = 0;
    std::unique_ptr<WordAligner> aligner; // made when a line is first weighed
    auto offBy = [](double length, double expected) { return std::fabs(std::log(std::max(1.0, length) / std::max(1.0, expected))); };
    for (auto [from, to] : unclaimed) {
        // The placed lines on either side of the stretch, with nothing placed between.
        int before = -1, after = -1;
        for (int i = 0; i < n; ++i) {
            if (!placed[i])
                continue;
            if (cues[i].endMs <= from)
                before = i;
            else if (cues[i].startMs >= to) {
                after = i;
                break;
            } else {
                before = after = -2; // a line overlaps the stretch
                break;
            }
        }
        for (int i : {before, after}) {
            if (i < 0 || looked >= kMostLookedForLines || lineWords[i].empty() ||
                lineWords[i].size() > kMostWordsLookedFor || i >= static_cast<int>(expectedMs.size()))
                continue;
            // The stretch must suit the line's length better than its cue does.
            const int cueMs = cues[i].endMs - cues[i].startMs;
            if (offBy(to - from, expectedMs[i]) > kLengthTolerance ||
                offBy(to - from, expectedMs[i]) >= offBy(cueMs, expectedMs[i]))
                continue;
            ++looked;
            if (!aligner && !(aligner = std::make_unique<WordAligner>(model, WordAligner::Detail::Coarse))->ready())
                return found;
            auto over = [&](int a, int b) {
                return mismatchOver(*aligner, readStretch(read, sampleCount, a - kMarginMs, b + kMarginMs), lineWords[i]);
            };
            const float here = over(cues[i].startMs, cues[i].endMs);
            if (here == kUncheckedLine || here < kNotItsSpeech)
                continue;
            const float there = over(from, to);
            if (there == kUncheckedLine || there >= kNotItsSpeech)
                continue;
            cues[i].flagged = true;
            cues[i].confidence = std::min(cues[i].confidence, 0.2f);
            FoundLine line{i, from, to};
            // The speech the line held is then no line's: the line before keeps its end.
            int previous = i - 1;
            while (previous >= 0 && !placed[previous])
                --previous;
            if (previous >= 0 && i == before && cues[previous].endMs + 1000 < from) {
                line.previousLine = previous;
                line.previousEndMs = cues[previous].endMs;
            }
            found.push_back(line);
        }
    }
    std::sort(found.begin(), found.end(), [](const FoundLine& a, const FoundLine& b) { return a.line < b.line; });
    return found;
}

void flagUncheckedBetweenMisplaced(std::vector<CueTiming>& cues, const std::vector<bool>& placed,
                                   const std::vector<float>& mismatch)
{
    const int n = static_cast<int>(std::min({cues.size(), placed.size(), mismatch.size()}));
    auto misplaced = [&](int i) { return cues[i].flagged && mismatch[i] != kUncheckedLine && mismatch[i] >= kPerhapsNotItsSpeech; };
    int before = -1; // the last placed cue before the run, or -1
    std::vector<int> run;
    for (int i = 0; i < n; ++i) {
        if (!placed[i])
            continue;
        if (mismatch[i] == kUncheckedLine && !cues[i].flagged) {
            run.push_back(i);
            continue;
        }
        if (!run.empty() && before >= 0 && misplaced(before) && misplaced(i)) {
            for (int r : run) {
                cues[r].flagged = true;
                cues[r].confidence = std::min(cues[r].confidence, 0.3f);
            }
        }
        run.clear();
        before = i;
    }
}

} // namespace quillon::align
