/*
 * Passes progress on to the observer, thinned by stage and time; without an observer it does
 * nothing.
 */
#include "jobs/progress_throttle.h"

namespace quillon::jobs {

ProgressThrottle::ProgressThrottle(JobObserver* observer, size_t job, std::chrono::milliseconds interval)
    : m_observer(observer)
    , m_job(job)
    , m_interval(interval)
{
}

void ProgressThrottle::enterStage(JobStage stage)
{
    if (!m_observer || m_stage == stage)
        return;
    m_stage = stage;
    m_reportedInStage = false;
    m_lastDone = -1;
    m_observer->stageChanged(m_job, stage);
}

void ProgressThrottle::progress(JobStage stage, int64_t done, int64_t total)
{
    if (!m_observer)
        return;
    // Must precede the test below: a new stage clears m_reportedInStage, so its first report
    // passes.
    enterStage(stage);
    auto now = std::chrono::steady_clock::now();
    bool last = total > 0 && done >= total;
    // At 100 ms, reports at 0, 50 and 120 ms pass first and third; a repeated final one waits.
    bool due = !m_reportedInStage || now - m_lastReport >= m_interval || (last && done != m_lastDone);
    if (!due)
        return;
    m_reportedInStage = true;
    m_lastDone = done;
    m_lastReport = now;
    m_observer->progressed(m_job, stage, done, total);
}

} // namespace quillon::jobs
