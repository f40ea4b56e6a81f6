#pragma once
// Turns the client library's progress reports (one per KiB uploaded) into the events a
// front end wants: every stage change, the first and last report of each stage, and in
// between at most one report per interval.

#include "jobs/job_events.h"

#include <chrono>
#include <optional>

namespace quillon::jobs {

class ProgressThrottle {
public:
    ProgressThrottle(JobObserver* observer, size_t job,
                     std::chrono::milliseconds interval = std::chrono::milliseconds(100));

    // Reports the stage when it differs from the last one reported.
    void enterStage(JobStage stage);
    void progress(JobStage stage, int64_t done, int64_t total);

private:
    JobObserver* m_observer;
    size_t m_job;
    std::chrono::milliseconds m_interval;
    std::optional<JobStage> m_stage;
    bool m_reportedInStage = false;
    int64_t m_lastDone = -1;
    std::chrono::steady_clock::time_point m_lastReport;
};

} // namespace quillon::jobs
