// quillon-cli stopped by Ctrl-C or SIGTERM at each stage that waits, RUNS times per stage:
// prints the median and the slowest stop against the goal of one second, and exits 1 when
// a median misses it. The tests bound the same stops at five seconds, for loaded machines.
//   cli_interrupt_bench [RUNS]   (default 5)
#include "interrupt_scenario.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace quillon::test::interrupt;

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    constexpr double kGoalSeconds = 1.0;
    bool allMet = true;
    std::printf("%-32s %10s %10s %6s\n", "stage", "median s", "worst s", "goal");
    for (const InterruptCase& c : kCases) {
        std::vector<double> seconds;
        for (int i = 0; i < runs; ++i) {
            Scenario run(c);
            if (!run.error().empty()) {
                std::fprintf(stderr, "%s: %s\n", c.name, run.error().c_str());
                return 2;
            }
            Stopped stopped = run.interrupt(10s);
            seconds.push_back(std::chrono::duration<double>(stopped.took).count());
        }
        std::sort(seconds.begin(), seconds.end());
        const double median = seconds[seconds.size() / 2];
        const bool met = median < kGoalSeconds;
        allMet = allMet && met;
        std::printf("%-32s %10.3f %10.3f %6s\n", c.name, median, seconds.back(), met ? "met" : "MISSED");
        std::fflush(stdout);
    }
    return allMet ? 0 : 1;
}
