#pragma once
// Synthesizes many lines at once. espeak-ng cannot run twice in one process, so parallel
// work goes to worker processes (quillon-align-worker) over socket pairs; without a worker
// program the lines are spoken here, one at a time.

#include "align/speech_plan.h"
#include "align/synthetic_speech.h"

#include <functional>
#include <string>
#include <vector>

namespace quillon::align {

struct SynthesisSettings {
    int workers = 1;              // worker processes; 1 speaks in this process
    std::string workerProgram;    // empty: look beside the running executable
};

// Returns one SyntheticLine per plan (identical plans are spoken once). `onProgress` gets the
// count of finished plans and may return false to stop: then the result is empty.
std::vector<SyntheticLine> synthesizeAll(const std::vector<std::vector<SpeechRun>>& plans,
                                         const SynthesisSettings& settings,
                                         const std::function<bool(int done)>& onProgress);

// The worker program's side: reads requests from `in`, answers on `out`, until end of input.
int serveSynthesisRequests(int in, int out);

} // namespace quillon::align
