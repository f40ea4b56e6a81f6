#include "server/recognition.h"

#include "server/cue_text.h"
#include "server/mapped_file.h"
#include "server/wave_layout.h"

#include <bit>
#include <cstring>
#include <vector>

namespace quillon::server {

static_assert(std::endian::native == std::endian::little, "WAV samples are read in place");

std::int64_t billedSeconds(std::int64_t durationMs)
{
    return durationMs <= 0 ? 0 : (durationMs + 999) / 1000;
}

RecognitionOutcome recognize(const AlignFunction& align, const std::filesystem::path& recording,
                             std::string_view transcript, const align::AlignOptions& options,
                             const RecognitionLimits& limits, RecognitionProgress& progress)
{
    RecognitionOutcome outcome;
    MappedFile file;
    if (!file.open(recording, &outcome.error)) {
        outcome.status = EngineStatus::FileFailed;
        return outcome;
    }
    const auto layout = readWaveLayout(file.bytes());
    if (!layout.layout) {
        outcome.status = EngineStatus::ProcessingFailed;
        outcome.error = "recording: " + layout.error;
        return outcome;
    }
    if (!layout.layout->isAlignerInput()) {
        outcome.status = EngineStatus::ProcessingFailed;
        outcome.error = "recording is not 16 kHz mono 16-bit PCM";
        return outcome;
    }
    outcome.durationMs = layout.layout->durationMs();
    if (layout.layout->dataBytes < 2) {
        outcome.status = EngineStatus::ProcessingFailed;
        outcome.error = "recording holds no samples";
        return outcome;
    }

    const std::uint8_t* data = file.bytes().data() + layout.layout->dataOffset;
    const std::size_t count = std::size_t(layout.layout->dataBytes / 2);
    std::vector<std::int16_t> copy;
    std::span<const std::int16_t> samples;
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(std::int16_t) == 0) {
        samples = {reinterpret_cast<const std::int16_t*>(data), count};
    } else {
        copy.resize(count);
        std::memcpy(copy.data(), data, count * 2);
        samples = copy;
    }

    const auto deadline = std::chrono::steady_clock::now() + limits.timeBase
        + std::chrono::milliseconds(outcome.durationMs) * limits.timeFactor;
    std::atomic<bool> timedOut{false};
    const align::AlignProgress report = [&](int done, int total) {
        progress.done = done;
        progress.total = total;
        if (std::chrono::steady_clock::now() > deadline)
            timedOut = true;
        return !timedOut && !progress.cancelled;
    };
    align::AlignResult result;
    try {
        result = align(samples, transcript, options, report);
    } catch (const std::exception& e) {
        outcome.error = std::string("aligner: ") + e.what();
        return outcome;
    }
    if (timedOut || (!result.ok && std::chrono::steady_clock::now() > deadline)) {
        outcome.status = EngineStatus::TimedOut;
        outcome.error = "alignment took too long";
        return outcome;
    }
    if (!result.ok) {
        outcome.error = result.error.empty() ? "aligner failed" : result.error;
        return outcome;
    }
    outcome.text = formatCueText(result.cues);
    if (outcome.text.empty()) {
        outcome.error = "the transcript has no lines to align";
        return outcome;
    }
    outcome.status = EngineStatus::Ok;
    return outcome;
}

} // namespace quillon::server
