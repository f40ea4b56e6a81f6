#include "jobs/batch_worker.h"

#include "jobs/recognition_job.h"
#include "platform/code_page.h"

#include <varnok.h>

#include <cstdio>

namespace quillon::jobs {

std::string jobFailureMessage(const std::string& mediaPath, int resultCode)
{
    std::string reason = resultCode == kJobDataFormatError
        ? kDataFormatErrorText
        // The library's texts are GBK whatever our code page is.
        : platform::convertEncoding(subtitle_strerror(resultCode), "GBK", "UTF-8");
    return platform::codePageToUtf8(mediaPath) + "\n" + kJobFailedText + "\n" + reason;
}

std::string formatElapsed(std::chrono::milliseconds elapsed)
{
    long long seconds = elapsed.count() / 1000;
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds % 3600 / 60), static_cast<int>(seconds % 60));
    return text;
}

void RunBatch(JobList& jobs, const BatchAccount& account, BatchObserver& observer, const BatchOptions& options)
{
    auto started = std::chrono::steady_clock::now();
    observer.batchStarted();
    observer.setProgressBar(100);
    observer.setStatusText(kBatchStartText);
    observer.setPercentText("");

    JobRunner run = options.runner;
    if (!run) {
        run = [&options](const JobRecord& job, const BatchAccount& who, subtitle::SubtitleList& result,
                         JobProgressSink* progress) {
            return RunRecognitionJob(job.mediaPath, job.secondPath, who.session, who.userName, result, progress,
                                     options.endpoint);
        };
    }

    for (size_t i = 0; i < jobs.size(); ++i) {
        JobRecord& job = *jobs[i];
        job.status.store(kJobGenerating);
        auto cues = std::make_unique<subtitle::SubtitleList>();
        int code = run(job, account, *cues, &observer);
        if (code == 0) {
            job.cues = std::move(cues);
            job.status.store(kJobGenerated, std::memory_order_release);
            if (i == 0)
                observer.firstJobDone();
            continue;
        }
        std::this_thread::sleep_for(options.failurePause);
        job.status.store(kJobFailed, std::memory_order_release);
        observer.jobFailed(i, jobFailureMessage(job.mediaPath, code));
    }

    bool anyCues = false;
    for (const auto& job : jobs)
        anyCues = anyCues || (job->cues && !job->cues->empty());
    observer.setProgressBar(kProgressBarMaximum);
    observer.setStatusText(kElapsedText);
    std::string elapsed = formatElapsed(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started));
    observer.setPercentText(elapsed);
    observer.batchFinished(elapsed, anyCues);
}

BatchWorker::BatchWorker(std::shared_ptr<JobList> jobs, BatchAccount account, std::shared_ptr<BatchObserver> observer,
                         BatchOptions options)
    : m_jobs(std::move(jobs))
    , m_account(std::move(account))
    , m_observer(std::move(observer))
    , m_options(std::move(options))
{
}

BatchWorker::~BatchWorker()
{
    wait();
}

void BatchWorker::start()
{
    if (m_thread.joinable() || !m_jobs || !m_observer)
        return;
    m_thread = std::thread([this] {
        RunBatch(*m_jobs, m_account, *m_observer, m_options);
        m_finished.store(true);
    });
}

void BatchWorker::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace quillon::jobs
