/*
 * Checks how ProgressThrottle thins a stream of reports before an observer hears them. Reports go
 * in through progress or enterStage, and a RecordingObserver keeps what comes out. The limits
 * depend on real time, so the burst test measures its own duration, and the stage test relies on
 * its calls following each other closely.
 */
#include "jobs/progress_throttle.h"
#include "job_test_support.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace quillon::jobs;

TEST(ProgressThrottle, ABurstOfReportsBecomesItsFirstAndLastPlusOneATick)
{
    jobtest::RecordingObserver observer;
    ProgressThrottle throttle(&observer, 3);
    auto started = std::chrono::steady_clock::now();
    const int64_t total = 200000; // a 200 MB upload reports once per KiB
    for (int64_t done = 1; done <= total; ++done)
        throttle.progress(JobStage::UploadingAudio, done, total);
    // Whole tenths of a second, rounded down. A burst of 250 ms gives 2, so up to 5 reports may
    // pass: the first, the last, two ticks and one for the rounding.
    auto ticks = (std::chrono::steady_clock::now() - started) / std::chrono::milliseconds(100);

    // The stage was never entered explicitly; the first progress call announces it.
    ASSERT_EQ(observer.stages.size(), 1u);
    EXPECT_EQ(observer.stages[0], JobStage::UploadingAudio);
    ASSERT_GE(observer.progress.size(), 2u);
    EXPECT_LE(observer.progress.size(), static_cast<size_t>(2 + ticks + 1));
    EXPECT_EQ(observer.progress.front().done, 1);
    EXPECT_EQ(observer.progress.back().done, total) << "the stage's end always shows";
    for (const auto& p : observer.progress) {
        EXPECT_EQ(p.job, 3u);
        EXPECT_EQ(p.total, total);
    }

    // A repeated final report adds nothing.
    size_t before = observer.progress.size();
    throttle.progress(JobStage::UploadingAudio, total, total);
    EXPECT_EQ(observer.progress.size(), before);
}

TEST(ProgressThrottle, EveryStageChangeIsReportedOnceAndStartsAfresh)
{
    jobtest::RecordingObserver observer;
    ProgressThrottle throttle(&observer, 0);
    throttle.enterStage(JobStage::PreparingAudio);
    // Entering the current stage again must not announce it twice.
    throttle.enterStage(JobStage::PreparingAudio);
    const JobStage order[] = {JobStage::UploadingAudio, JobStage::UploadingTranscript, JobStage::Recognising};
    for (JobStage stage : order) {
        throttle.progress(stage, 1, 10);
        throttle.progress(stage, 2, 10); // within the interval: dropped
        throttle.progress(stage, 10, 10);
    }
    EXPECT_EQ(observer.stages, (std::vector<JobStage> {JobStage::PreparingAudio, JobStage::UploadingAudio,
                                                       JobStage::UploadingTranscript, JobStage::Recognising}));
    std::vector<int64_t> dones;
    for (const auto& p : observer.progress)
        dones.push_back(p.done);
    // Each stage's 1 comes right after the previous stage's 10 and still passes, so the interval
    // starts anew with the stage; 10 of 10 passes because it is final.
    EXPECT_EQ(dones, (std::vector<int64_t> {1, 10, 1, 10, 1, 10}));

    // Without an observer nothing is reported and nothing breaks.
    ProgressThrottle silent(nullptr, 0);
    silent.progress(JobStage::Recognising, 0, 0);
}
