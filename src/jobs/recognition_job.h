#pragma once
// RunRecognitionJob: one media file and its transcript in, timed cues out, through the
// recognition service. One synchronous call, meant for a worker thread; it shows nothing
// itself, reports its stages and progress to an observer, and ends early when its stop
// token is triggered.

#include "jobs/job_events.h"
#include "jobs/service_endpoint.h"
#include "platform/temp_folder.h"
#include "subtitle/subtitle_entry.h"

#include <cstdint>
#include <stop_token>
#include <memory>
#include <string>

namespace quillon::jobs {

struct RecognitionRequest {
    std::string mediaPath;      // code-page text
    std::string transcriptPath; // code-page text
    std::string session;
    std::string userName;       // code-page text
    ServiceEndpoint endpoint = defaultServiceEndpoint();
};

// Runs the job. Generated: `result` got the service's cues appended. Any other ending
// leaves `result` as it was. `observer` (may be null) hears stageChanged and progressed
// with `jobIndex`; jobFinished is left to the caller. A stop request ends the running
// transcoder or the exchange with the service within a second: the outcome is then
// Cancelled and nothing the job made is left half-done (a prepared WAV is kept only
// when complete). The code page cannot change while the job runs.
JobOutcome RunRecognitionJob(const RecognitionRequest& request, subtitle::SubtitleList& result,
                             JobObserver* observer = nullptr, size_t jobIndex = 0, std::stop_token stop = {});

// What the job knows about a media file before uploading it, and the files it uploads.
struct UploadPlan {
    std::string audioPath;      // the WAV to upload (code-page text)
    bool audioReady = false;    // that WAV is there
    bool stopped = false;       // a stop request ended its extraction
    std::string audioError;     // why it is not there (UTF-8), when !audioReady
    std::string transcriptPath; // the transcript to upload: the converted copy or the original
    bool transcriptConverted = false;
    std::string transcriptError; // why the transcript cannot go up (UTF-8); empty when it can
    // Holds the converted copy, so it never takes the place of a file of the user's;
    // removed with the plan.
    std::shared_ptr<platform::TempFolder> workFolder;
    int32_t duration = 0;       // whole seconds of the WAV's data; 0 when it does not load
    double recordingSeconds = 0; // the same, exact
    std::string mediaName;      // the media path after its last '/'
    std::string nativeMediaPath; // the media path as the file system takes it, made once
    int32_t mediaSize = 0;      // bytes, saturated at INT32_MAX; 0 when it cannot be measured
};

// The job's preparation: makes the WAV and the converted transcript and describes the
// recording.
UploadPlan planUpload(const std::string& mediaPath, const std::string& transcriptPath, std::stop_token stop = {});

} // namespace quillon::jobs
