#pragma once
// Whether each line is really said where the search put it. The line's words, force-aligned
// over its cue with the human-trained acoustic model, are compared with the best sequence of
// any phones over the same sound: said there, the words score close to it; placed on speech
// that says something else (a stretch no line names, the line before), far below it.

#include "align/acoustic_model.h"
#include "align/aligner.h"

#include <string>
#include <utility>

#include <vector>

namespace quillon::align {

inline constexpr float kUncheckedLine = -1e9f;
inline constexpr float kWordsDoNotFit = 1e9f;  // the words could not be fitted to the cue at all
// Noise lowers a line's score too, so a cue is taken for speech that is not the line's only
// when its words score far below free phones (or cannot be fitted to it at all); from a
// smaller shortfall the line is looked for elsewhere (and moves when found there).
inline constexpr float kNotItsSpeech = 12.0f;
inline constexpr float kPerhapsNotItsSpeech = 8.0f;
// Words that fit their cue at least this well are said there: the cue needs no look.
inline constexpr float kWordsFit = 0.0f;
// Found elsewhere, the words must fit at least this well.
inline constexpr float kLocatedFit = 2.0f;

// `lineWords` are each line's words as spokenLineWords gives them (empty: the line is not checked).
// Per cue: how far below the free phone sequence its words score, per 10 ms frame of the cue
// (around 0, often below, for a line said there), or kUncheckedLine when the cue could not
// be checked (words the dictionary lacks, a cue too long or too short, out of budget), or
// kWordsDoNotFit when the words cannot be fitted to the cue at all (far more of them than it
// has room for, or a sound nothing like them). As with the boundaries, only so much sound is scored:
// a fixed allowance and a small share of a long recording, cues the search doubts most
// (`doubt`, higher first) first.
std::vector<float> lineMismatch(const AcousticModel& model, const std::vector<std::vector<std::string>>& lineWords,
                                const std::vector<CueTiming>& cues, const std::vector<bool>& placed,
                                const std::vector<float>& doubt, int64_t sampleCount, const SampleReader& read,
                                int threads);

struct LocatedLine {
    bool found = false;
    int startMs = 0;
    int endMs = 0;
    float mismatch = 0.0f;  // as lineMismatch gives it, over the stretch found
};

// Where between `fromMs` and `toMs` the line's words are said, other speech allowed around
// them; found only when they fit there as well as a cue of the line said there would.
LocatedLine locateLine(const AcousticModel& model, const std::vector<std::string>& words, int64_t sampleCount,
                       const SampleReader& read, int fromMs, int toMs);

// A line found away from where the search put it (or where the search found no place for
// it): where its words are, and the end the line before it keeps.
struct FoundLine {
    int line = -1;
    int startMs = 0;
    int endMs = 0;
    int previousLine = -1;      // the line before, when it keeps its end
    int previousEndMs = -1;
    // Found nowhere: its words fit neither its cue nor anywhere around it; the cue
    // (startMs..endMs) is kept from it.
    bool nowhere = false;
};

// Looks for the lines the check found on speech not their own (`mismatch` at or above
// kPerhapsNotItsSpeech) around their cues, and for lines the search left unplaced
// (`placed` false) between their neighbours; flags every cue found elsewhere. At most
// `mostLines` lines are looked for; in order, and a line found before the one looked for
// earlier is dropped. A line whose words cannot be fitted to a cue far shorter than it should
// take (`expectedMs`, at this recording's pace) and are found nowhere around it comes back
// `nowhere`: it was squeezed onto speech of other lines.
std::vector<FoundLine> findMisplacedLines(const AcousticModel& model,
                                          const std::vector<std::vector<std::string>>& lineWords,
                                          std::vector<CueTiming>& cues, const std::vector<bool>& placed,
                                          const std::vector<bool>& speakable, const std::vector<float>& mismatch,
                                          const std::vector<int>& expectedMs, int64_t sampleCount,
                                          const SampleReader& read);

// Speech that no line holds, beside a line whose words do not fit its own cue (or fit far below
// free phones) but fit that speech: the line was placed on speech not its own (speech no line
// names, mostly) and its own was left over. `lineWords` here hold every line's words, Mandarin
// ones too (one line's fit at two places is compared, not judged alone); `unclaimed` are the
// stretches of speech that no line holds, in order; `expectedMs[i]` how long line i should
// take at this recording's pace. Flags every line found so; at most kMostLookedForLines.
std::vector<FoundLine> findLinesOnUnclaimedSpeech(const AcousticModel& model,
                                                  const std::vector<std::vector<std::string>>& lineWords,
                                                  std::vector<CueTiming>& cues, const std::vector<bool>& placed,
                                                  const std::vector<std::pair<int, int>>& unclaimed,
                                                  const std::vector<int>& expectedMs, int64_t sampleCount,
                                                  const SampleReader& read);

// Cues the check could not judge (Mandarin lines, lines too long or out of budget: `mismatch`
// kUncheckedLine) lying between two placed cues that it found on speech not theirs are flagged
// too: the search keeps lines in order, so a line between two misplaced ones is most likely
// misplaced as well. `placed[i]` false for lines the search did not place (they are skipped).
void flagUncheckedBetweenMisplaced(std::vector<CueTiming>& cues, const std::vector<bool>& placed,
                                   const std::vector<float>& mismatch);

} // namespace quillon::align
