#pragma once
// Synthesizes many lines at once. espeak-ng cannot run twice in one process, so the lines go
// to worker processes (quillon-align-worker) over socket pairs; without a worker program
// they are spoken here, one at a time. espeak-ng's output depends a little on what it spoke
// before: the lines are dealt to streams by the transcript alone, each spoken by a fresh
// worker, so the same lines give the same speech however many workers run at once.

#include "align/speech_plan.h"
#include "align/synthetic_speech.h"

#include <functional>
#include <string>
#include <vector>

namespace quillon::align {

struct SynthesisSettings {
    int workers = 1;              // worker processes at a time
    std::string workerProgram;    // empty: look beside the running executable
};

// Returns one SyntheticLine per plan (identical plans are spoken once). `onProgress` gets the
// count of finished plans and may return false to stop: then the result is empty.
std::vector<SyntheticLine> synthesizeAll(const std::vector<std::vector<SpeechRun>>& plans,
                                         const SynthesisSettings& settings,
                                         const std::function<bool(int done)>& onProgress);

// How many streams `uniqueLines` different lines are dealt to (line i to stream i mod that).
int synthesisStreams(size_t uniqueLines);

// The worker program's side: reads requests from `in`, answers on `out`, until end of input.
int serveSynthesisRequests(int in, int out);

} // namespace quillon::align
