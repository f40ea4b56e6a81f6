// quillon-cli generate and batch stopped by Ctrl-C or SIGTERM at each stage that waits:
// the program ends with 128 + the signal, and leaves no output, no scratch folder and no
// child behind. It stops within a second (the goal, measured by bench/cli); here the bound
// is five times that, so a loaded machine does not fail a program that keeps the goal,
// while one that waits for the service's answer or the transcoder (20 s and more) fails.
#include "interrupt_scenario.h"

#include <gtest/gtest.h>

namespace {

using namespace quillon::test::interrupt;

class CliInterrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(CliInterrupt, StopsPromptlyAndLeavesNothing)
{
    const InterruptCase& c = GetParam();
    Scenario run(c);
    ASSERT_EQ(run.error(), "");

    Stopped stopped = run.interrupt(10s);
    const std::string& log = stopped.log;
    EXPECT_TRUE(stopped.ended) << "still running 10 s after the signal: " << log;
    EXPECT_LT(stopped.took, 5s) << log;
    ASSERT_TRUE(WIFEXITED(stopped.status)) << "ended by the signal itself rather than stopping: " << log;
    EXPECT_EQ(WEXITSTATUS(stopped.status), 128 + c.signal) << log;
    EXPECT_NE(log.find("stopped"), std::string::npos) << log;

    EXPECT_FALSE(fs::exists(run.path("out.srt")));
    EXPECT_FALSE(fs::exists(run.path("talk.srt")));
    EXPECT_FALSE(fs::exists(run.media() + ".wav")) << "no half-made WAV";
    EXPECT_TRUE(fs::is_empty(run.path("tmp"))) << "scratch folders are removed";
    if (c.stage == Stage::Extraction) {
        int transcoder = 0;
        std::ifstream(run.path("ffmpeg.pid")) >> transcoder;
        ASSERT_GT(transcoder, 0);
        EXPECT_NE(::kill(transcoder, 0), 0) << "the transcoder was ended and reaped";
    }
    if (c.stage == Stage::ServiceStart) {
        int servicePid = 0;
        std::ifstream(run.path("varnokd.started")) >> servicePid;
        ASSERT_GT(servicePid, 0);
        // It is not our child: ended, it is gone or a zombie left for the system to reap.
        std::string stat = quillon::test::readFileBytes("/proc/" + std::to_string(servicePid) + "/stat");
        size_t state = stat.rfind(") ");
        EXPECT_TRUE(stat.empty() || (state != std::string::npos && stat.compare(state + 2, 1, "Z") == 0))
            << "the half-started service was ended: " << stat;
        if (!stat.empty())
            ::kill(servicePid, SIGKILL);
        EXPECT_FALSE(fs::exists(run.path("data/quillon/service/varnokd.pid")));
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, CliInterrupt, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
