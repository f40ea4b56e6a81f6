#pragma once
// What a running job or batch tells its front end (the CLI, the main window): typed,
// one-way events. The core never waits for a front end and shows no text; it reports
// stages, numbers and outcomes, and each front end words and draws them its own way.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon::jobs {

// The steps of one job, in the order they come.
enum class JobStage {
    PreparingAudio,      // making the 16 kHz WAV (the transcoder may run for minutes); no fraction
    UploadingAudio,      // done/total: bytes of the recording still to send
    UploadingTranscript, // done/total: bytes of the transcript
    Recognising,         // done/total: the service's own counts (units are its own)
};

// How one job ended.
enum class JobEnding {
    Generated,       // the service's cues came back: at least one, all within the recording
    Cancelled,       // its stop token was triggered
    NoAudio,         // no WAV could be made for the media: `detail` says why (no transcoder, ...)
    ServiceFailed,   // a request failed: `libraryError` is the client library's number
    DataFormatError, // the upload failed without a number, or the reply was not timed text
                     // (empty, end before start, past the recording's end)
};

struct JobOutcome {
    JobEnding ending = JobEnding::DataFormatError;
    int libraryError = 0; // ServiceFailed: 1-75 (libraryErrorText() gives the text)
    std::string detail;   // NoAudio, and DataFormatError when it has more to say: one line, UTF-8
    size_t cueCount = 0;  // Generated

    bool generated() const { return ending == JobEnding::Generated; }
};

struct BatchSummary {
    std::chrono::milliseconds elapsed {0};
    size_t generated = 0; // jobs with status kJobGenerated
    size_t failed = 0;    // jobs with status kJobFailed, the cancelled and never-started included
    bool cancelled = false; // the batch was stopped before its end
    bool anyCues = false;   // some job has a non-empty cue list now
};

// Receives the events of a job or a batch. Every call comes from the worker thread and
// must return at once: copy what is needed and hand it to the front end's own thread
// (a window posts a queued signal). Never block here and never call back into the job.
// `job` is the position in the job list (0 for a single job).
class JobObserver {
public:
    virtual ~JobObserver() = default;
    virtual void batchStarted(size_t jobCount) {}
    virtual void stageChanged(size_t job, JobStage stage) {}
    // At most ten a second for one job; the first and the last report of a stage (done
    // == total) always come. total may be 0 when the service sent no usable numbers.
    virtual void progressed(size_t job, JobStage stage, int64_t done, int64_t total) {}
    // In a batch, the record's status (and its cues, when generated) are set before this.
    virtual void jobFinished(size_t job, const JobOutcome& outcome) {}
    virtual void batchFinished(const BatchSummary& summary) {}
};

} // namespace quillon::jobs
