#include "jobs/batch_worker.h"
#include "jobs/recognition_job.h"
#include "job_test_support.h"
#include "upload_test_server.h"

#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace quillon;
using namespace quillon::jobs;
using namespace std::chrono_literals;

namespace {

struct RecordingObserver : BatchObserver {
    jobtest::RecordingSink view;
    JobList* jobs = nullptr;
    int started = 0;
    int firstDone = 0;
    std::vector<int> statusesAtFirstDone;
    std::vector<std::pair<size_t, std::string>> failures;
    std::string elapsed;
    bool anyCues = false;
    int finished = 0;

    std::string statusText() const override { return view.statusText(); }
    void setStatusText(const std::string& t) override { view.setStatusText(t); }
    void setProgressBar(int p) override { view.setProgressBar(p); }
    void setPercentText(const std::string& t) override { view.setPercentText(t); }
    void batchStarted() override { ++started; }
    void firstJobDone() override
    {
        ++firstDone;
        for (const auto& job : *jobs)
            statusesAtFirstDone.push_back(job->status.load());
    }
    void jobFailed(size_t index, const std::string& message) override { failures.emplace_back(index, message); }
    void batchFinished(const std::string& e, bool any) override
    {
        ++finished;
        elapsed = e;
        anyCues = any;
    }
};

std::vector<int> statuses(const JobList& jobs)
{
    std::vector<int> out;
    for (const auto& job : jobs)
        out.push_back(job->status.load());
    return out;
}

} // namespace

TEST(RunBatch, SecondOfThreeFailsTheOthersAreGenerated)
{
    ASSERT_TRUE(platform::setCodePage("UTF-8"));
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
    RecordingObserver observer;
    observer.jobs = &jobs;
    BatchOptions options;
    options.endpoint = {"127.0.0.1", server.port()};
    options.failurePause = 0ms;
    RunBatch(jobs, {"session", "user"}, observer, options);

    EXPECT_EQ(statuses(jobs), (std::vector<int> {kJobGenerated, kJobFailed, kJobGenerated}));
    EXPECT_EQ(observer.firstDone, 1);
    EXPECT_EQ(observer.statusesAtFirstDone, (std::vector<int> {kJobGenerated, kJobGenerating, kJobGenerating}))
        << "the first document is shown while the others are still to come";
    ASSERT_EQ(observer.failures.size(), 1u);
    EXPECT_EQ(observer.failures[0].first, 1u);
    EXPECT_EQ(observer.failures[0].second, dir.file("b.wav") + "\n生成字幕文件失败！\n数据格式错误！");
    ASSERT_TRUE(jobs[0]->cues && jobs[2]->cues);
    EXPECT_EQ(jobs[0]->cues->size(), 1u);
    EXPECT_FALSE(jobs[1]->cues) << "a failed job has no cue list";
    EXPECT_EQ(server.uploads().size(), 2u);

    EXPECT_EQ(observer.started, 1);
    EXPECT_EQ(observer.finished, 1);
    EXPECT_TRUE(observer.anyCues);
    EXPECT_EQ(observer.elapsed, "00:00:00");
    EXPECT_EQ(observer.view.statusChanges.front(), kBatchStartText);
    EXPECT_EQ(observer.view.status, kElapsedText);
    EXPECT_EQ(observer.view.percents.back(), "00:00:00");
    EXPECT_EQ(observer.view.bars.front(), 100);
    EXPECT_EQ(observer.view.bars.back(), kProgressBarMaximum);
}

TEST(RunBatch, NoFirstDocumentWhenTheFirstJobFails)
{
    JobList jobs;
    for (const char* name : {"x.mp4", "y.mp4", "z.mp4"})
        jobs.push_back(std::make_unique<JobRecord>(name, "t.txt"));
    RecordingObserver observer;
    observer.jobs = &jobs;
    BatchOptions options;
    options.failurePause = 0ms;
    int calls = 0;
    options.runner = [&](const JobRecord& job, const BatchAccount& account, subtitle::SubtitleList& cues,
                         JobProgressSink*) {
        EXPECT_EQ(account.session, "tok");
        ++calls;
        if (job.mediaPath == "x.mp4")
            return 74;
        cues.push_back({});
        return 0;
    };
    RunBatch(jobs, {"tok", "u"}, observer, options);
    EXPECT_EQ(calls, 3) << "each job is attempted once";
    EXPECT_EQ(statuses(jobs), (std::vector<int> {kJobFailed, kJobGenerated, kJobGenerated}));
    EXPECT_EQ(observer.firstDone, 0);
    ASSERT_EQ(observer.failures.size(), 1u);
    EXPECT_EQ(observer.failures[0].second, "x.mp4\n生成字幕文件失败！\n您的账户余额不足，请及时充值");
}

TEST(RunBatch, FailureTextsAndElapsedTime)
{
    ASSERT_TRUE(platform::setCodePage("GBK"));
    EXPECT_EQ(jobFailureMessage("\xca\xd3\xc6\xb5.mp4", 5), "视频.mp4\n生成字幕文件失败！\n无法申请到网络套接字")
        << "the code-page path and the library's GBK text both reach the user as UTF-8";
    EXPECT_EQ(jobFailureMessage("a.mp4", 1000), "a.mp4\n生成字幕文件失败！\n无效的错误码");

    const std::pair<long long, const char*> times[] = {
        {0, "00:00:00"}, {999, "00:00:00"}, {3723999, "01:02:03"}, {360000000, "100:00:00"}};
    for (auto [ms, text] : times)
        EXPECT_EQ(formatElapsed(std::chrono::milliseconds(ms)), text);
}

TEST(BatchWorker, RecordsAndObserverOutliveTheFrontEndsReferences)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool jobEntered = false, mayFinish = false;
    std::string sessionSeen;

    auto jobs = std::make_shared<JobList>();
    jobs->push_back(std::make_unique<JobRecord>("a.mp4", "a.txt"));
    jobs->push_back(std::make_unique<JobRecord>("b.mp4", "b.txt"));
    auto observer = std::make_shared<RecordingObserver>();
    observer->jobs = jobs.get();
    std::weak_ptr<JobList> watch = jobs;
    BatchAccount account {"first-session", "user"};

    BatchOptions options;
    options.runner = [&](const JobRecord&, const BatchAccount& who, subtitle::SubtitleList& cues, JobProgressSink*) {
        std::unique_lock lock(mutex);
        sessionSeen = who.session;
        jobEntered = true;
        changed.notify_all();
        changed.wait_for(lock, 10s, [&] { return mayFinish; });
        cues.push_back({});
        return 0;
    };
    BatchWorker worker(jobs, account, observer, options);
    worker.start();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return jobEntered; }));
        // The front end logs out and replaces its job list while the worker runs.
        account.session = "changed";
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
