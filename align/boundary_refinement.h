#pragma once
// Moves each cue's start and end to where its first and last words are really spoken: the
// words at a boundary (the end of one line, the start of the next) are force-aligned with a
// human-trained acoustic model inside a stretch of about a second either side of where the
// search put the boundary. Only those stretches are scored.

#include "align/acoustic_model.h"
#include "align/aligner.h"
#include "align/edge_words.h"
#include "align/transcript.h"

#include <cstdint>
#include <span>
#include <vector>

namespace quillon::align {

struct BoundaryWindow {
    int firstMs = 0;        // the stretch scored
    int lastMs = 0;
    int endingCue = -1;     // the cue whose end lies here, or -1
    int startingCue = -1;   // the cue whose start lies here, or -1
    std::vector<std::string> endingWords;   // last words of the ending cue
    std::vector<std::string> startingWords; // first words of the starting cue
};

// The stretches to score for these cues; `placed[i]` false for cues the search could not
// place (they are left alone).
std::vector<BoundaryWindow> boundaryWindows(const AcousticModel& model, const Transcript& transcript,
                                            const std::vector<CueTiming>& cues, const std::vector<bool>& placed,
                                            int durationMs);

// How much of a recording may be scored: a fixed allowance (a few minutes of speech, every
// boundary of a short recording) and a small share of the rest, so a long recording keeps
// its speed. Beyond it the windows around the cues the search doubts most come first.
inline constexpr double kScoredAllowanceSeconds = 60.0;
inline constexpr double kScoredShare = 0.005;
std::vector<size_t> windowsWithinBudget(const std::vector<BoundaryWindow>& windows, const std::vector<float>& doubt,
                                        int durationMs);

// What the model found for a line's opening words in one window, and the speech around it.
struct StartEvidence {
    int searchMs = 0;           // the search's start
    int modelMs = -1;           // where the model put the first word, or -1
    int firstWordMs = 0;        // how long that word lasted
    int firstWordPhones = 1;    // the fewest phones it can be said with
    int pauseAfterFirstMs = -1; // silence before the next word found, or -1 when none was
    int wordsOffered = 0;       // opening words the model was given
    int roomAfterMs = 0;        // window left after the last word found
    float speechBetween = -1;   // mean speech likelihood between the two starts; -1 unknown
    int longestPauseMs = -1;    // the longest run of non-speech between them; -1 unknown
};

struct StartDecision {
    int startMs = 0;
    bool flag = false;          // the two disagree and neither could be trusted
    bool confirmed = false;     // a real first word found where the search put the start
    bool moved = false;         // the model's start taken on the evidence
};

// Where the line starts given both candidates. Close together, halfway between them. Far
// apart, the model's start holds only when its first word is a real word (not squeezed into
// the shortest its phones allow, and joined to the next word unless the line has no next
// word or the window ended) and the stretch between the two starts runs on as speech
// without a pause when the model's is the earlier one, or is mostly pause when the search's
// is. A first word that is not a real word leaves the search's start standing without doubt,
// and so does a real word earlier but cut off from the search's start by a pause; a real
// word later with speech all the way between leaves the search's start and flags the cue.
// A real first word within 0.1 s of the search's start confirms it.
StartDecision decideStart(const StartEvidence& e);

// Scores the windows (on `threads` decoders) and moves the cue edges it finds; the cues stay
// in order and apart. `doubt[i]` (any scale, higher first) ranks the cues when not every
// window fits the budget. `speech` (one value per 10 ms, 0..1) is how likely each frame of the
// recording is speech; empty when not known. `settled[i]`, when given, is set for the cues
// whose start the model confirmed or moved on evidence and whose end it found where the
// search had it: their placement no longer rests on the search alone. Returns the number of
// windows that were aligned.
int refineBoundaries(const AcousticModel& model, const Transcript& transcript, std::vector<CueTiming>& cues,
                     const std::vector<bool>& placed, const std::vector<float>& doubt, int64_t sampleCount,
                     const SampleReader& read, int threads, std::span<const float> speech = {},
                     std::vector<uint8_t>* settled = nullptr);

} // namespace quillon::align
