/*
 * Runs one recording through the aligner and turns the cues into timed text, or into a status and
 * a reason. The file is opened twice: a mapping serves to read the WAV layout, and a second
 * descriptor feeds samples to the aligner on demand. Control comes back through the progress
 * callback, which publishes the progress and asks the aligner to stop on a cancel or past the
 * deadline. The outcome starts as ProcessingFailed, so the failures after the alignment set just
 * the error.
 */
#include "server/recognition.h"

#include "server/cue_text.h"
#include "server/mapped_file.h"
#include "server/wave_layout.h"

#include "platform/unique_fd.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quillon::server {

static_assert(std::endian::native == std::endian::little, "WAV samples are read in place");

// Adding 999 before the division rounds up: 1000 ms bill 1 second and 1001 ms bill 2.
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

    // The samples are read piece by piece as the aligner asks for them: hours of audio never
    // sit in this process's memory (the mapping above is only walked for the layout).
    platform::UniqueFd samplesFile(::open(recording.c_str(), O_RDONLY | O_CLOEXEC));
    if (!samplesFile) {
        outcome.status = EngineStatus::FileFailed;
        outcome.error = recording.filename().string() + ": " + std::strerror(errno);
        return outcome;
    }
    // Two bytes make a sample; an odd last byte is left out.
    const std::int64_t count = std::int64_t(layout.layout->dataBytes / 2);
    const auto dataOffset = off_t(layout.layout->dataOffset);
    // Returns how many samples it delivered, which is fewer than asked at the end of the data or
    // on a read error. With count 150, offset 100 and room for 80, it wants 50 samples: 100 bytes,
    // starting 200 bytes into the data.
    const align::SampleReader read = [&](std::int64_t offset, std::span<std::int16_t> out) -> std::size_t {
        if (offset < 0 || offset >= count)
            return 0;
        const std::size_t want = std::size_t(std::min<std::int64_t>(std::int64_t(out.size()), count - offset));
        std::size_t got = 0;
        while (got < want * 2) {
            const ssize_t n = ::pread(samplesFile.get(), reinterpret_cast<char*>(out.data()) + got, want * 2 - got,
                                      dataOffset + off_t(offset * 2) + off_t(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
        return got / 2;
    };

    // With the default limits a one-minute recording gets 300 + 60 x 10 = 900 seconds.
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
        result = align(count, read, transcript, options, report);
    } catch (const std::exception& e) {
        outcome.error = std::string("aligner: ") + e.what();
        return outcome;
    }
    // A run that failed after the deadline counts as timed out even if no progress call noticed
    // it; a success is kept unless one did.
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
