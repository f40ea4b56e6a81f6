/*
 * Feeds progress reports to ShowJobProgress, directly and through relayClientProgress, and reads
 * what arrived in a recording sink. The kind of a report picks the status text, while done and
 * total give the bar position and the percentage.
 */
#include "jobs/job_progress.h"
#include "job_test_support.h"

#include <gtest/gtest.h>

using namespace quillon::jobs;
using quillon::subtitle::ProgressHandler;
using quillon::subtitle::ProgressReport;
using quillon::subtitle::ProgressSlot;
using quillon::subtitle::relayClientProgress;

TEST(ShowJobProgress, StageTextBarAndPercentFollowEachReport)
{
    struct Case {
        int kind, total, done;
        const char* status;
        int bar;
        const char* percent;
    };
    // Bar and percentage are both rounded down: 420 of 1000 gives 65535 * 420 / 1000 = 27524.7,
    // shown as 27524, and 1 of 200 gives bar 327 but "(0%)". Values outside 0 to total are held to
    // the ends.
    const Case cases[] = {
        {1, 1000, 420, kUploadingAudioText, 27524, "(42%)"},
        {1, 3, 1, kUploadingAudioText, 21845, "(33%)"},
        {2, 7, 7, kUploadingTranscriptText, 65535, "(100%)"},
        {3, 200, 1, kGeneratingText, 327, "(0%)"},
        {4, 1, 1, kGeneratingText, 65535, "(100%)"},
        {0, 9, 3, kGeneratingText, 21845, "(33%)"}, // an unknown kind reads as the service at work
        {3, 10, 25, kGeneratingText, 65535, "(100%)"}, // more done than the total: complete, no overflow
        {3, 10, -4, kGeneratingText, 0, "(0%)"},
    };
    for (const Case& c : cases) {
        jobtest::RecordingSink sink;
        ProgressReport report {c.kind, c.total, c.done, &sink};
        ShowJobProgress(&report);
        EXPECT_EQ(sink.status, c.status) << c.kind << " " << c.total << " " << c.done;
        ASSERT_EQ(sink.bars.size(), 1u);
        EXPECT_EQ(sink.bars[0], c.bar) << c.kind << " " << c.total << " " << c.done;
        EXPECT_EQ(sink.percents, std::vector<std::string> {c.percent});
    }
}

TEST(ShowJobProgress, ReportsWithoutATotalOnlyNameTheStage)
{
    jobtest::RecordingSink sink;
    // A total of 0 leaves nothing to divide by, so the stage text is set but bar and percentage
    // stay as they were.
    ProgressReport report {3, 0, 5, &sink};
    ShowJobProgress(&report);
    EXPECT_EQ(sink.status, kGeneratingText);
    EXPECT_TRUE(sink.bars.empty());
    EXPECT_TRUE(sink.percents.empty());
    ShowJobProgress(nullptr); // and no target at all is ignored
    ProgressReport orphan {1, 10, 5, nullptr};
    ShowJobProgress(&orphan);
}

TEST(ShowJobProgress, StatusLineChangesOnlyWhenTheStageDoes)
{
    // The texts the client library produces during one upload, relayed as it relays them.
    const char* messages[] = {"2048, 1024,1", "2048, 2048,1", "10, 10,2", "100,20,3", "100,90,3", "1,1,4"};
    jobtest::RecordingSink sink;
    ProgressHandler handler {ShowJobProgress, &sink};
    ProgressSlot slot {nullptr, &handler};
    // A message holds total, done and kind in that order: "2048, 1024,1" is half of stage 1 and
    // gives "(50%)". The blanks after the commas don't matter.
    for (const char* message : messages) {
        slot.message = message;
        relayClientProgress(&slot);
    }
    // Six reports make three changes, since kinds 3 and 4 share a text. The percentage is sent
    // every time, even when it repeats.
    EXPECT_EQ(sink.statusChanges,
              (std::vector<std::string> {kUploadingAudioText, kUploadingTranscriptText, kGeneratingText}));
    EXPECT_EQ(sink.percents, (std::vector<std::string> {"(50%)", "(100%)", "(100%)", "(20%)", "(90%)", "(100%)"}));
    EXPECT_EQ(sink.bars.back(), kProgressBarMaximum);
}
