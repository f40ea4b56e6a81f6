/*
 * Runs a job list in order and reports to an observer. RunBatch works on its caller's thread;
 * BatchWorker gives it one of its own. Results cross threads through each record's status: the
 * cues are stored first and kJobGenerated is released after them, so a reader that acquires that
 * status also sees the cues.
 */
#include "jobs/batch_worker.h"

#include "jobs/recognition_job.h"

namespace quillon::jobs {

void RunBatch(JobList& jobs, const BatchAccount& account, JobObserver& observer, const BatchOptions& options,
              std::stop_token stop)
{
    auto started = std::chrono::steady_clock::now();
    observer.batchStarted(jobs.size());

    JobRunner run = options.runner;
    if (!run) {
        run = [&options](const JobRecord& job, const BatchAccount& who, subtitle::SubtitleList& result,
                         JobObserver& events, size_t index, std::stop_token jobStop) {
            RecognitionRequest request {job.mediaPath, job.secondPath, who.session, who.userName, options.endpoint};
            return RunRecognitionJob(request, result, &events, index, std::move(jobStop));
        };
    }

    BatchSummary summary;
    for (size_t i = 0; i < jobs.size(); ++i) {
        JobRecord& job = *jobs[i];
        if (stop.stop_requested()) {
            // A job skipped here sends no jobFinished; it appears only in the summary's failed
            // count.
            job.status.store(kJobFailed, std::memory_order_release);
            continue;
        }
        job.status.store(kJobGenerating);
        // The runner fills a separate list, so whatever a failed job produced is dropped and never
        // reaches the record.
        auto cues = std::make_unique<subtitle::SubtitleList>();
        JobOutcome outcome = run(job, account, *cues, observer, i, stop);
        if (outcome.generated()) {
            // Taken before the move leaves cues null; it replaces any count the runner set.
            outcome.cueCount = cues->size();
            job.cues = std::move(cues);
            job.status.store(kJobGenerated, std::memory_order_release);
        } else {
            job.status.store(kJobFailed, std::memory_order_release);
        }
        observer.jobFinished(i, outcome);
    }

    for (const auto& job : jobs) {
        bool generated = job->status.load(std::memory_order_acquire) == kJobGenerated;
        summary.generated += generated ? 1 : 0;
        summary.failed += generated ? 0 : 1;
        summary.anyCues = summary.anyCues || (generated && job->cues && !job->cues->empty());
    }
    summary.cancelled = stop.stop_requested();
    summary.elapsed
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    observer.batchFinished(summary);
}

BatchWorker::BatchWorker(std::shared_ptr<JobList> jobs, BatchAccount account, std::shared_ptr<JobObserver> observer,
                         BatchOptions options)
    : m_jobs(std::move(jobs))
    , m_account(std::move(account))
    , m_observer(std::move(observer))
    , m_options(std::move(options))
{
}

BatchWorker::~BatchWorker()
{
    // The thread uses this object's members, so it must end before they go. m_finished is
    // destroyed before m_thread, too early to rely on jthread's own join.
    requestStop();
    wait();
}

void BatchWorker::start()
{
    // The thread stays joinable after the batch ends, until wait() joins it, so a second start
    // before then does nothing.
    if (m_thread.joinable() || !m_jobs || !m_observer)
        return;
    m_thread = std::jthread([this](std::stop_token stop) {
        RunBatch(*m_jobs, m_account, *m_observer, m_options, stop);
        // Set once RunBatch has returned, so finished() is still false during batchFinished.
        m_finished.store(true);
    });
}

void BatchWorker::requestStop()
{
    m_thread.request_stop();
}

void BatchWorker::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace quillon::jobs
