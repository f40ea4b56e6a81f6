#pragma once
// RunRecognitionJob: one media file and its transcript in, timed cues out, through the
// recognition service. One synchronous call, meant for a worker thread; it shows nothing
// itself and reports progress to the sink it is given.

#include "jobs/job_progress.h"
#include "jobs/service_endpoint.h"
#include "subtitle/subtitle_entry.h"

#include <cstdint>
#include <string>

struct UploadInfo;

namespace quillon::jobs {

// The job's result when the upload failed and the client library stored no number.
inline constexpr int kJobDataFormatError = -2;

// Paths, session and user name are code-page text. 0: `result` holds the service's cues.
// A positive number: the client library's error number (subtitle_strerror gives its
// text). kJobDataFormatError: failed with no number. After a failure `result` is as it
// was given (empty). `progressTarget` may be null.
int RunRecognitionJob(const std::string& mediaPath, const std::string& transcriptPath, const std::string& session,
                      const std::string& userName, subtitle::SubtitleList& result, JobProgressSink* progressTarget,
                      const ServiceEndpoint& endpoint = defaultServiceEndpoint());

// What the job knows about a media file before uploading it, and the file it uploads.
struct UploadPlan {
    std::string audioPath;      // the WAV to upload (code-page text)
    std::string transcriptPath; // the transcript to upload: the converted copy or the original
    bool transcriptConverted = false;
    int32_t duration = 0;       // whole seconds of the WAV's data; 0 when it does not load
    std::string mediaName;      // the media path after its last '/'
    int32_t mediaSize = 0;      // bytes, saturated at INT32_MAX; 0 when it cannot be measured
};

// Steps 1-7 of the job: prepares the WAV and the transcript and describes the recording.
UploadPlan planUpload(const std::string& mediaPath, const std::string& transcriptPath);

} // namespace quillon::jobs
