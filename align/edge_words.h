#pragma once
// The words that open and close a line, in a form the English acoustic model can align:
// dictionary words as they are, anything else (Mandarin syllables, names, numbers) spelled
// in the model's phones from espeak-ng's reading of it.

#include "align/acoustic_model.h"

#include <string>
#include <vector>

namespace quillon::align {

// A Mandarin syllable is short: it counts as this much of a word against a line edge's size.
inline constexpr double kSyllableWeight = 0.5;

struct LineEdgeWords {
    std::vector<std::string> opening;  // the first words of the line, in order
    std::vector<std::string> closing;  // its last words, in order
};

// Words worth up to `size` (a word 1, a Mandarin syllable kSyllableWeight) at either edge of
// each line with `wanted[i]` set; an edge stops at a word that cannot be said at all. The
// lines are read by espeak-ng together, so a long transcript costs little.
std::vector<LineEdgeWords> lineEdgeWords(const AcousticModel& model, const std::vector<std::string>& lines,
                                         const std::vector<bool>& wanted, double size);

std::vector<std::string> openingWords(const AcousticModel& model, const std::string& utf8, double size);
std::vector<std::string> closingWords(const AcousticModel& model, const std::string& utf8, double size);

// Every word of the line as the dictionary spells it; empty when the dictionary lacks any.
std::vector<std::string> dictionaryWords(const AcousticModel& model, const std::string& utf8);

enum class SpokenLines { English, All };

// Every word of each line: dictionary words as they are, the rest (numbers, names, Mandarin
// syllables) spelled from espeak-ng's reading. Empty for a line with something that cannot be
// said at all, and with SpokenLines::English for a line with Mandarin in it: syllables spelled
// in English phones fit any speech too loosely for a line to be judged by them alone, though
// they still tell which of two stretches is more like the line.
std::vector<std::vector<std::string>> spokenLineWords(const AcousticModel& model, const std::vector<std::string>& lines,
                                                     SpokenLines which);

} // namespace quillon::align
