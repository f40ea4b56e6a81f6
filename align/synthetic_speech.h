#pragma once
// One transcript line spoken by the synthesizer and reduced to features: speech frames
// kept, silences inside the line collapsed to single pause markers (a speaker may pause
// there or not), silence at either end dropped.

#include "align/speech_plan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillon::align {

// The second reading of every synthetic line goes through a filter bank this much lower in
// frequency, so its formants read as those of a voice about 11 % higher: a shorter vocal tract
// than the synthesizer's (most women, children), with no second synthesis.
inline constexpr double kHigherVoiceBank = 0.9;

struct SyntheticLine {
    int frames = 0;
    std::vector<float> cepstra;     // frames x kCepstra, not yet normalised
    // The same frames read through the filter bank scaled by kHigherVoiceBank.
    std::vector<float> higherVoiceCepstra;
    std::vector<uint8_t> pause;     // 1 marks a pause marker frame
    std::vector<float> energy;      // speech-band energy in dB, per frame
    std::string error;
};

SyntheticLine synthesizeLine(const std::vector<SpeechRun>& runs);

// Wire form used between the aligner and its synthesis workers.
std::string serialiseLine(const SyntheticLine& line);
bool parseLine(const std::string& bytes, SyntheticLine& line);

} // namespace quillon::align
