#pragma once
// Shared fixtures of the job tests: a WAV writer and an observer that records the events
// it heard. Folders and files come from the common test support.

#include "jobs/job_events.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"
#include "support/wave_bytes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jobtest {

// A canonical 16-bit PCM WAV of `samples` frames of a quiet ramp.
inline std::string waveBytes(uint32_t rate, uint16_t channels, uint32_t samples)
{
    std::vector<int16_t> ramp(static_cast<size_t>(samples) * channels);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<int16_t>((i % 200) * 50 - 5000);
    return quillon::test::pcmWaveBytes(ramp, rate, channels);
}

// Records every event it hears. Used from one worker thread, read after it ended.
struct RecordingObserver : quillon::jobs::JobObserver {
    struct Progress {
        size_t job;
        quillon::jobs::JobStage stage;
        int64_t done;
        int64_t total;
    };
    std::vector<size_t> batchStarts;
    std::vector<quillon::jobs::JobStage> stages;
    std::vector<Progress> progress;
    std::vector<std::pair<size_t, quillon::jobs::JobOutcome>> finished;
    std::vector<quillon::jobs::BatchSummary> batchEnds;
    // Called from jobFinished, to look at the job list at that moment.
    std::function<void(size_t)> onJobFinished;

    void batchStarted(size_t count) override { batchStarts.push_back(count); }
    void stageChanged(size_t, quillon::jobs::JobStage stage) override { stages.push_back(stage); }
    void progressed(size_t job, quillon::jobs::JobStage stage, int64_t done, int64_t total) override
    {
        progress.push_back({job, stage, done, total});
    }
    void jobFinished(size_t job, const quillon::jobs::JobOutcome& outcome) override
    {
        finished.emplace_back(job, outcome);
        if (onJobFinished)
            onJobFinished(job);
    }
    void batchFinished(const quillon::jobs::BatchSummary& summary) override { batchEnds.push_back(summary); }
};

} // namespace jobtest
