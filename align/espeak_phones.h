#pragma once
// espeak-ng's phoneme names turned into the English acoustic model's phones, so that words
// its dictionary lacks (Mandarin syllables, names, numbers) can still be force-aligned. Each
// name goes to its nearest English phone: close enough to find where a word starts and ends.

#include "align/speech_plan.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillon::align {

// `names` is espeak-ng's phoneme text for one voice with '/' between phoneme names and a
// space between words ("w/'o214/_| S;/'iA214/N/_|"). One entry per spoken unit, an English
// word or a Mandarin syllable, as model phones separated by spaces ("W AO"). Stress marks,
// tones and pauses are dropped. False when a name has no counterpart: `units` then holds the
// units before the one it is in.
bool modelPhonesFromEspeak(std::string_view names, Voice voice, std::vector<std::string>& units);

} // namespace quillon::align
