/*
 * Runs batches both directly through RunBatch and through BatchWorker, which works beside the
 * test's thread, and checks the status left on each record, the outcomes told to the observer and
 * the closing summary. The first test sends real jobs to a local upload server. The others put a
 * lambda in options.runner, so their media and transcripts need not exist and the test decides how
 * each job ends. The worker tests also cover stopping in mid-batch and who keeps the job list
 * alive.
 */
#include "jobs/batch_worker.h"
#include "jobs/recognition_job.h"
#include "job_test_support.h"
#include "upload_test_server.h"

#include "text/code_page.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace quillon;
using namespace quillon::jobs;
using namespace std::chrono_literals;

namespace {

// Takes a snapshot in job order, so it can be called while a batch is still running and the result
// compared later.
std::vector<int> statuses(const JobList& jobs)
{
    std::vector<int> out;
    for (const auto& job : jobs)
        out.push_back(job->status.load());
    return out;
}

// Leaves the cue count of the outcome untouched; the tests that check a count rely on the batch
// filling it in from the cues.
JobOutcome endedAs(JobEnding ending, int libraryError = 0)
{
    JobOutcome outcome;
    outcome.ending = ending;
    outcome.libraryError = libraryError;
    return outcome;
}

} // namespace

TEST(RunBatch, SecondOfThreeFailsTheOthersAreGenerated)
{
    ASSERT_TRUE(text::setCodePage("UTF-8"));
    quillon::test::TempDir dir;
    for (const char* name : {"a", "b", "c"})
        quillon::test::writeFileBytes(dir.file(std::string(name) + ".wav"), jobtest::waveBytes(16000, 1, 16000));
    quillon::test::writeFileBytes(dir.file("a.txt"), "one\n");
    quillon::test::writeFileBytes(dir.file("b.txt"), ""); // refused by the library: a data-format error
    quillon::test::writeFileBytes(dir.file("c.txt"), "three\n");
    UploadTestServer server({});

    JobList jobs;
    for (const char* name : {"a", "b", "c"})
        jobs.push_back(std::make_unique<JobRecord>(dir.file(std::string(name) + ".wav"), dir.file(std::string(name) + ".txt")));
    jobtest::RecordingObserver observer;
    std::vector<std::vector<int>> statusesAtFinish;
    // Copies all the statuses at the moment a job ends, since after the run only the final values
    // could be seen.
    observer.onJobFinished = [&](size_t) { statusesAtFinish.push_back(statuses(jobs)); };
    BatchOptions options;
    options.endpoint = {"127.0.0.1", server.port()};
    RunBatch(jobs, {"session", "user"}, observer, options);

    EXPECT_EQ(statuses(jobs), (std::vector<int> {kJobGenerated, kJobFailed, kJobGenerated}));
    ASSERT_EQ(statusesAtFinish.size(), 3u);
    // The waiting jobs already read kJobGenerating when the first one ends, so that status alone
    // doesn't tell which job is being worked on.
    EXPECT_EQ(statusesAtFinish[0], (std::vector<int> {kJobGenerated, kJobGenerating, kJobGenerating}))
        << "the first document can be shown while the others are still to come";
    ASSERT_EQ(observer.finished.size(), 3u);
    EXPECT_EQ(observer.finished[0].second.ending, JobEnding::Generated);
    EXPECT_EQ(observer.finished[0].second.cueCount, 1u);
    EXPECT_EQ(observer.finished[1].first, 1u);
    EXPECT_EQ(observer.finished[1].second.ending, JobEnding::DataFormatError);
    ASSERT_TRUE(jobs[0]->cues && jobs[2]->cues);
    EXPECT_EQ(jobs[0]->cues->size(), 1u);
    EXPECT_FALSE(jobs[1]->cues) << "a failed job has no cue list";
    // Three jobs but two uploads: the empty transcript is refused before anything of that job
    // reaches the server.
    EXPECT_EQ(server.uploads().size(), 2u);

    EXPECT_EQ(observer.batchStarts, (std::vector<size_t> {3}));
    ASSERT_EQ(observer.batchEnds.size(), 1u);
    const BatchSummary& summary = observer.batchEnds[0];
    EXPECT_EQ(summary.generated, 2u);
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_TRUE(summary.anyCues);
    EXPECT_FALSE(summary.cancelled);
    EXPECT_LT(summary.elapsed, 10s);
}

TEST(RunBatch, EachJobIsAttemptedOnceWithTheAccountCopiedAtTheStart)
{
    JobList jobs;
    for (const char* name : {"x.mp4", "y.mp4", "z.mp4"})
        jobs.push_back(std::make_unique<JobRecord>(name, "t.txt"));
    jobtest::RecordingObserver observer;
    BatchOptions options;
    int calls = 0;
    options.runner = [&](const JobRecord& job, const BatchAccount& account, subtitle::SubtitleList& cues,
                         JobObserver&, size_t, std::stop_token) {
        EXPECT_EQ(account.session, "tok");
        ++calls;
        // The first job fails, which shows both that the batch goes on and that a failure isn't
        // tried again: three jobs must give exactly three calls.
        if (job.mediaPath == "x.mp4")
            return endedAs(JobEnding::ServiceFailed, 74);
        // One empty cue is enough to make the count 1, as the outcome returned below doesn't state
        // it.
        cues.push_back({});
        return endedAs(JobEnding::Generated);
    };
    RunBatch(jobs, {"tok", "u"}, observer, options);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(statuses(jobs), (std::vector<int> {kJobFailed, kJobGenerated, kJobGenerated}));
    ASSERT_EQ(observer.finished.size(), 3u);
    EXPECT_EQ(observer.finished[0].second.libraryError, 74);
    EXPECT_EQ(observer.finished[1].second.cueCount, 1u) << "the count is the record's";
}

TEST(BatchWorker, AStopEndsTheRunningJobAndMarksTheRestFailed)
{
    auto jobs = std::make_shared<JobList>();
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        jobs->push_back(std::make_unique<JobRecord>(name, "t.txt"));
    auto observer = std::make_shared<jobtest::RecordingObserver>();
    // Counted up on the worker's thread and read on the test's thread, hence atomic.
    std::atomic<int> entered {0};
    BatchOptions options;
    options.runner = [&](const JobRecord&, const BatchAccount&, subtitle::SubtitleList& cues, JobObserver&,
                         size_t index, std::stop_token stop) {
        ++entered;
        if (index == 0) {
            cues.push_back({});
            return endedAs(JobEnding::Generated);
        }
        // The second job waits as an exchange with the service would, until stopped.
        for (int i = 0; i < 1000 && !stop.stop_requested(); ++i)
            std::this_thread::sleep_for(10ms);
        // Asks again after the loop, because the loop also ends after 1000 waits of 10 ms. A stop
        // that never arrived would then come out as Generated and fail the test.
        return endedAs(stop.stop_requested() ? JobEnding::Cancelled : JobEnding::Generated);
    };
    BatchWorker worker(jobs, {"s", "u"}, observer, options);
    worker.start();
    // The stop must find the second job running. Asked for earlier, it could prevent that job from
    // starting, and the counts below would differ.
    for (int i = 0; i < 1000 && entered.load() < 2; ++i)
        std::this_thread::sleep_for(2ms);
    auto stopAsked = std::chrono::steady_clock::now();
    worker.requestStop();
    worker.wait();
    // The waiting job looks for the stop every 10 ms, so one second is ample, while a worker that
    // didn't pass the stop on would need about ten.
    EXPECT_LT(std::chrono::steady_clock::now() - stopAsked, 1s);
    EXPECT_EQ(entered.load(), 2) << "no job starts after the stop";
    EXPECT_EQ(statuses(*jobs), (std::vector<int> {kJobGenerated, kJobFailed, kJobFailed}));
    // The third job never started, so the observer hears of only two endings, yet the summary
    // counts it as failed along with the cancelled one.
    ASSERT_EQ(observer->finished.size(), 2u);
    EXPECT_EQ(observer->finished[1].second.ending, JobEnding::Cancelled);
    ASSERT_EQ(observer->batchEnds.size(), 1u);
    EXPECT_TRUE(observer->batchEnds[0].cancelled);
    EXPECT_EQ(observer->batchEnds[0].generated, 1u);
    EXPECT_EQ(observer->batchEnds[0].failed, 2u);
}

TEST(BatchWorker, RecordsAndObserverOutliveTheFrontEndsReferences)
{
    // Guards the two flags and sessionSeen, which the runner and the test's thread share.
    std::mutex mutex;
    std::condition_variable changed;
    bool jobEntered = false, mayFinish = false;
    std::string sessionSeen;

    auto jobs = std::make_shared<JobList>();
    jobs->push_back(std::make_unique<JobRecord>("a.mp4", "a.txt"));
    jobs->push_back(std::make_unique<JobRecord>("b.mp4", "b.txt"));
    auto observer = std::make_shared<jobtest::RecordingObserver>();
    // Tells whether the list still exists without keeping it alive itself.
    std::weak_ptr<JobList> watch = jobs;
    BatchAccount account {"first-session", "user"};

    BatchOptions options;
    options.runner = [&](const JobRecord&, const BatchAccount& who, subtitle::SubtitleList& cues, JobObserver&,
                         size_t, std::stop_token) {
        std::unique_lock lock(mutex);
        sessionSeen = who.session;
        jobEntered = true;
        changed.notify_all();
        // Waiting gives up the mutex, which lets the test's thread go on to drop its references
        // while this job is still unfinished. The limit of 10 seconds keeps a failed test from
        // hanging here.
        changed.wait_for(lock, 10s, [&] { return mayFinish; });
        cues.push_back({});
        return endedAs(JobEnding::Generated);
    };
    // Declared after the mutex, the condition variable and the flags that the runner refers to, so
    // it is destroyed before them.
    BatchWorker worker(jobs, account, observer, options);
    worker.start();
    {
        std::unique_lock lock(mutex);
        // The condition is looked at before waiting, so nothing is lost if the job got in first
        // and its notification has already gone by.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return jobEntered; }));
        // The front end logs out and replaces its job list while the worker runs.
        account.session = "changed";
        // From here the test owns neither the list nor the observer, and the job still has a cue
        // to add and an ending to report.
        jobs.reset();
        observer.reset();
        mayFinish = true;
        changed.notify_all();
    }
    worker.wait();
    EXPECT_TRUE(worker.finished());
    EXPECT_EQ(sessionSeen, "first-session");
    EXPECT_FALSE(watch.expired()) << "the worker still holds the list it ran";
}
