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

// What each run's voice would say, as espeak-ng's phoneme names with '/' between names and a
// space between words, one string per run (empty when the text has nothing to say). Runs of
// one voice are read together: changing the voice costs several milliseconds. Thread-safe
// (serialised); false with `error` set when the synthesizer cannot start.
bool phonemeNames(const std::vector<SpeechRun>& runs, std::vector<std::string>& names, std::string& error);

} // namespace quillon::align
