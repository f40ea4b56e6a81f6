#include "jobs/job_progress.h"

#include <algorithm>
#include <cstdio>

namespace quillon::jobs {

void ShowJobProgress(const subtitle::ProgressReport* report)
{
    if (!report || !report->userData)
        return;
    auto* sink = static_cast<JobProgressSink*>(report->userData);
    const char* text = report->kind == 1 ? kUploadingAudioText
        : report->kind == 2              ? kUploadingTranscriptText
                                         : kGeneratingText;
    if (sink->statusText() != text)
        sink->setStatusText(text);

    // A total of 0 (an unreadable progress text) has no fraction to show; a done beyond
    // the total would overflow the conversions, so it counts as complete.
    if (report->total <= 0)
        return;
    double bar = std::clamp(report->done * double(kProgressBarMaximum) / report->total, 0.0,
                            double(kProgressBarMaximum));
    double share = std::clamp(report->done * 100.0 / report->total, 0.0, 100.0);
    sink->setProgressBar(static_cast<int>(bar));
    char percent[16];
    std::snprintf(percent, sizeof percent, "(%d%%)", static_cast<int>(share));
    sink->setPercentText(percent);
}

} // namespace quillon::jobs
