#pragma once
// The batch: runs the recognition job for every record of a job list, one after another,
// on a worker thread of its own. It talks to its front end (main window or CLI) only
// through BatchObserver, always from the worker thread.

#include "jobs/job_progress.h"
#include "jobs/job_record.h"
#include "jobs/service_endpoint.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quillon::jobs {

inline constexpr const char* kBatchStartText = "正在生成字幕，请稍候...";
inline constexpr const char* kElapsedText = "耗时：";
inline constexpr const char* kJobFailedText = "生成字幕文件失败！";
inline constexpr const char* kDataFormatErrorText = "数据格式错误！";

class BatchObserver : public JobProgressSink {
public:
    // Before the first job: a window disables its batch and save buttons.
    virtual void batchStarted() {}
    // The first job of the list succeeded. The worker waits until this returns, so a
    // window shows that document at once.
    virtual void firstJobDone() {}
    // A job failed; `message` (UTF-8) names the media file and the reason. The worker
    // goes on when this returns (a window returns when the user closed the box).
    virtual void jobFailed(size_t jobIndex, const std::string& message) {}
    // After the last job, with the elapsed time as "%02d:%02d:%02d" and whether any job
    // has cues now.
    virtual void batchFinished(const std::string& elapsed, bool anyCues) {}
};

// What the worker copies at the start of a batch, so that a logout meanwhile changes
// nothing under it.
struct BatchAccount {
    std::string session;
    std::string userName;
};

// Runs one job: RunRecognitionJob unless a front end supplies its own.
using JobRunner = std::function<int(const JobRecord& job, const BatchAccount& account,
                                    subtitle::SubtitleList& result, JobProgressSink* progress)>;

struct BatchOptions {
    ServiceEndpoint endpoint = defaultServiceEndpoint();
    // The pause after a failure before it is reported, so the status line can be read.
    std::chrono::milliseconds failurePause {2000};
    JobRunner runner; // empty: RunRecognitionJob with `endpoint`
};

// The text shown for a failed job: the media path, "生成字幕文件失败！" and the reason
// ("数据格式错误！" for kJobDataFormatError, else the client library's text), one per line.
std::string jobFailureMessage(const std::string& mediaPath, int resultCode);

// "%02d:%02d:%02d" of whole seconds.
std::string formatElapsed(std::chrono::milliseconds elapsed);

// The worker's body: runs every job of `jobs` in order (statuses 0 -> 1 or 2), reporting
// to `observer`. Synchronous.
void RunBatch(JobList& jobs, const BatchAccount& account, BatchObserver& observer, const BatchOptions& options);

// One batch on its own thread. The worker shares ownership of the job list and the
// observer, so both stay valid until it ends, whatever the front end does meanwhile.
class BatchWorker {
public:
    BatchWorker(std::shared_ptr<JobList> jobs, BatchAccount account, std::shared_ptr<BatchObserver> observer,
                BatchOptions options = {});
    ~BatchWorker(); // waits for the batch to end
    BatchWorker(const BatchWorker&) = delete;
    BatchWorker& operator=(const BatchWorker&) = delete;

    void start();
    void wait();
    bool finished() const { return m_finished.load(); }

private:
    std::shared_ptr<JobList> m_jobs;
    BatchAccount m_account;
    std::shared_ptr<BatchObserver> m_observer;
    BatchOptions m_options;
    std::thread m_thread;
    std::atomic<bool> m_finished {false};
};

} // namespace quillon::jobs
