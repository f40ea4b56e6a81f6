#pragma once
// How a running job shows its progress: a status line, a progress bar (0-65535) and a
// percentage field. The CLI draws them on stderr; the main window on its status line.
// Every call comes from the job's worker thread: a window must carry it over to its
// own thread.

#include "subtitle/progress.h"

#include <string>

namespace quillon::jobs {

inline constexpr int kProgressBarMaximum = 65535;

// Status texts (UTF-8).
inline constexpr const char* kUploadingAudioText = "正在上传音频，请稍后…";
inline constexpr const char* kUploadingTranscriptText = "正在上传文本，请稍后…";
inline constexpr const char* kGeneratingText = "正在生成字幕，请稍后…";

class JobProgressSink {
public:
    virtual ~JobProgressSink() = default;
    // What the status line shows now (UTF-8).
    virtual std::string statusText() const = 0;
    virtual void setStatusText(const std::string& utf8Text) = 0;
    virtual void setProgressBar(int position) = 0;
    virtual void setPercentText(const std::string& text) = 0;
};

// The job's progress handler: report->userData is the JobProgressSink. Changes the
// status text only when it differs; reports without a positive total change nothing else.
void ShowJobProgress(const subtitle::ProgressReport* report);

} // namespace quillon::jobs
