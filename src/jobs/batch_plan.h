#pragma once
// Planning a batch before it runs: where each job's subtitles go, outputs that would
// overwrite each other, and transcripts with lines too long to read. Front ends ask the
// user about the plan (the CLI with --force, the window with its dialog) and then run
// the jobs it keeps.

#include "jobs/job_record.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillon::jobs {

struct PlannedJob {
    std::string media;      // code page
    std::string transcript; // code page
    std::string output;     // code page: where its subtitles go
    bool overlong = false;  // its transcript has a line over 30 Chinese characters
    bool leftOut = false;   // not to be run
};

struct BatchPlan {
    std::vector<PlannedJob> jobs;
    // Two jobs that would write one file (code page): the batch must not run.
    std::string clashFirst, clashSecond, clashOutput;
    bool hasClash() const { return !clashOutput.empty(); }
    bool anyOverlong() const;
};

// MEDIA without its extension + ".srt", in `folder` when given, else beside MEDIA.
std::string defaultOutputPath(const std::string& mediaPath, const std::string& folder = {});

// Plans (media, transcript) pairs (code page). Jobs with over-long transcripts are left
// out unless `keepOverlong`.
BatchPlan planBatch(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& outputFolder,
                    bool keepOverlong);

// The job list of the plan's kept jobs, in order; jobOfPlan[i] is the list position of
// planned job i, or SIZE_MAX when it was left out.
std::shared_ptr<JobList> jobListOf(const BatchPlan& plan, std::vector<size_t>& jobOfPlan);

} // namespace quillon::jobs
