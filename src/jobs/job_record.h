#pragma once
// JobRecord: one job of the job list. The list is shared between the window (or CLI) and
// the batch worker, so that records stay valid for the worker even when the window
// replaces its list while a batch runs.

#include "subtitle/subtitle_entry.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace quillon::jobs {

enum JobStatus : int {
    kJobGenerating = 0, // also while waiting for its turn
    kJobGenerated = 1,
    kJobFailed = 2,
};

struct JobRecord {
    JobRecord() = default;
    JobRecord(std::string media, std::string second)
        : mediaPath(std::move(media))
        , secondPath(std::move(second))
    {
    }

    // Written by the worker; others may read it at any time. A reader that sees
    // kJobGenerated also sees the finished cue list.
    std::atomic<int> status {kJobGenerating};
    std::string mediaPath;  // code-page text
    std::string secondPath; // the transcript of a batch job; the opened SubRip file otherwise
    // None until the job succeeds, and none after it failed. Touched by the worker only
    // until the status becomes kJobGenerated.
    std::unique_ptr<subtitle::SubtitleList> cues;
};

using JobList = std::vector<std::unique_ptr<JobRecord>>;

} // namespace quillon::jobs
