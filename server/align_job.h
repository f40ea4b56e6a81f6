#pragma once
// Each alignment runs in a child process ("varnokd align-job"), so a fault in the aligner
// fails that one upload instead of the service. The child reads the transcript on its
// standard input and writes lines to its standard output:
//   progress DONE TOTAL
//   outcome STATUS DURATION_MS TEXT_BYTES ERROR_BYTES   then the text and error bytes
// The parent reads them, kills the child's process group when the job is cancelled or
// outlives its budget, and turns a child that dies without an outcome into a failed job.

#include "server/recognition.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::server {

struct AlignJobSettings {
    std::string runner;   // the program to run: this varnokd, or a stand-in in tests
    int threads = 0;
    std::string worker;   // the aligner's speech worker; empty: its default
    RecognitionLimits limits;
};

// Blocking: runs one alignment in a child and waits for it.
RecognitionOutcome recognizeInChild(const AlignJobSettings& settings, const std::filesystem::path& recording,
                                    std::string_view transcript, RecognitionProgress& progress);

// The child's side: `args` are what follows "align-job". Returns the exit status.
int runAlignJob(const AlignFunction& align, const std::vector<std::string>& args, std::FILE* in, std::FILE* out);

} // namespace quillon::server
