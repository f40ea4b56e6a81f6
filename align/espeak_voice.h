#pragma once
// espeak-ng inside this process. The library keeps global state, so every call here is
// serialised; parallel synthesis goes through worker processes instead.

#include "align/speech_plan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillon::align {

struct SynthesizedAudio {
    int sampleRate = 0;
    std::vector<int16_t> samples;
    std::string error;   // set when synthesis failed
};

// Speaks the runs one after another with their voices. Thread-safe (serialised).
SynthesizedAudio synthesizeRuns(const std::vector<SpeechRun>& runs);

} // namespace quillon::align
