/*
 * Checks how planBatch names the output for each pair of media and transcript, leaves out overlong
 * transcripts unless told to keep them, and reports two media that would write the same file.
 * jobListOf then turns the plan into the records to run.
 */
#include "jobs/batch_plan.h"
#include "job_test_support.h"

#include <gtest/gtest.h>

using namespace quillon::jobs;

TEST(PlanBatch, OutputsClashesAndOverlongTranscripts)
{
    quillon::test::TempDir dir;
    std::string shortText = dir.file("short.txt");
    std::string longText = dir.file("long.txt");
    quillon::test::writeFileBytes(shortText, "一行\n");
    quillon::test::writeFileBytes(longText, std::string(31 * 3, 'x') + "\n"); // 93 bytes of UTF-8-valid text

    BatchPlan beside = planBatch({{"/m/a.mp4", shortText}, {"/m/b.mkv", longText}, {"/m/c", shortText}}, "", false);
    ASSERT_EQ(beside.jobs.size(), 3u);
    EXPECT_EQ(beside.jobs[0].output, "/m/a.srt");
    EXPECT_EQ(beside.jobs[2].output, "/m/c.srt") << "a name without extension gets one";
    EXPECT_FALSE(beside.hasClash());
    EXPECT_TRUE(beside.anyOverlong());
    EXPECT_TRUE(beside.jobs[1].overlong);
    EXPECT_TRUE(beside.jobs[1].leftOut);
    std::vector<size_t> jobOfPlan;
    auto list = jobListOf(beside, jobOfPlan);
    ASSERT_EQ(list->size(), 2u);
    // Maps a place in the plan to a place in the job list: entry 0 becomes job 0, entry 1 is left
    // out and gets SIZE_MAX, and entry 2 moves up to job 1.
    EXPECT_EQ(jobOfPlan, (std::vector<size_t> {0, SIZE_MAX, 1}));
    EXPECT_EQ((*list)[1]->mediaPath, "/m/c");
    EXPECT_EQ((*list)[1]->secondPath, shortText);

    // A given folder replaces that of the media, where the empty one above kept /m.
    BatchPlan forced = planBatch({{"/m/b.mkv", longText}}, "/out", true);
    EXPECT_FALSE(forced.jobs[0].leftOut) << "kept when asked to";
    EXPECT_EQ(forced.jobs[0].output, "/out/b.srt");

    // Two media of one name in different folders meet in one output folder.
    BatchPlan clash = planBatch({{"/x/talk.mp4", shortText}, {"/y/talk.wav", shortText}}, "/out", false);
    ASSERT_TRUE(clash.hasClash());
    EXPECT_EQ(clash.clashFirst, "/x/talk.mp4");
    EXPECT_EQ(clash.clashSecond, "/y/talk.wav");
    EXPECT_EQ(clash.clashOutput, "/out/talk.srt");
}
