#pragma once
// The batch: runs the recognition job for every record of a job list, one after another,
// on a worker thread of its own. It tells its front end (main window or CLI) what happens
// through JobObserver events only, and never waits for it.

#include "jobs/job_events.h"
#include "jobs/job_record.h"
#include "jobs/service_endpoint.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

namespace quillon::jobs {

// What the worker copies at the start of a batch, so that a logout meanwhile changes
// nothing under it.
struct BatchAccount {
    std::string session;
    std::string userName;
};

// Runs one job: RunRecognitionJob unless a front end or a test supplies its own.
using JobRunner = std::function<JobOutcome(const JobRecord& job, const BatchAccount& account,
                                           subtitle::SubtitleList& result, JobObserver& observer, size_t jobIndex,
                                           std::stop_token stop)>;

struct BatchOptions {
    ServiceEndpoint endpoint = defaultServiceEndpoint();
    JobRunner runner; // empty: RunRecognitionJob with `endpoint`
};

// The worker's body: runs every job of `jobs` in order (statuses 0 -> 1 or 2), reporting
// to `observer`. Synchronous. A stop request ends the running job; it and every job not
// yet run get status kJobFailed, and batchFinished says the batch was cancelled.
void RunBatch(JobList& jobs, const BatchAccount& account, JobObserver& observer, const BatchOptions& options,
              std::stop_token stop = {});

// One batch on its own thread. The worker shares ownership of the job list and the
// observer, so both stay valid until it ends, whatever the front end does meanwhile.
class BatchWorker {
public:
    BatchWorker(std::shared_ptr<JobList> jobs, BatchAccount account, std::shared_ptr<JobObserver> observer,
                BatchOptions options = {});
    ~BatchWorker(); // asks the batch to stop and waits for it
    BatchWorker(const BatchWorker&) = delete;
    BatchWorker& operator=(const BatchWorker&) = delete;

    void start();
    // Asks the running batch to stop; returns at once. Any thread may call it.
    void requestStop();
    void wait();
    bool finished() const { return m_finished.load(); }

private:
    std::shared_ptr<JobList> m_jobs;
    BatchAccount m_account;
    std::shared_ptr<JobObserver> m_observer;
    BatchOptions m_options;
    std::jthread m_thread;
    std::atomic<bool> m_finished {false};
};

} // namespace quillon::jobs
