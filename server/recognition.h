#pragma once
// One recognition run on a stored recording: read its WAV layout, measure it, align
// the transcript and format the timed text. Runs on the alignment workers.

#include "align/aligner.h"
#include "varnok/wire.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quillon::server {

// Final upload statuses the client names (errors 69-72 on its side).
using wire::EngineStatus;

// Aligns a recording of `sampleCount` samples that `read` gives piece by piece.
using AlignFunction = std::function<align::AlignResult(std::int64_t sampleCount, const align::SampleReader& read,
                                                       std::string_view, const align::AlignOptions&,
                                                       const align::AlignProgress&)>;

// Shared between the worker and the connection that reports progress.
struct RecognitionProgress {
    std::atomic<int> done{0};
    std::atomic<int> total{0};
    std::atomic<bool> cancelled{false};
};

struct RecognitionOutcome {
    EngineStatus status = EngineStatus::ProcessingFailed;
    std::string text;             // the timed text on success
    std::int64_t durationMs = 0;  // measured from the recording
    std::string error;
};

struct RecognitionLimits {
    std::chrono::seconds timeBase{300};
    int timeFactor = 10;  // budget = base + factor x recording length
};

RecognitionOutcome recognize(const AlignFunction& align, const std::filesystem::path& recording,
                             std::string_view transcript, const align::AlignOptions& options,
                             const RecognitionLimits& limits, RecognitionProgress& progress);

// Seconds billed for a recording: its length rounded up to whole seconds.
std::int64_t billedSeconds(std::int64_t durationMs);

} // namespace quillon::server
