// file_finger against md5sum on the same file, page cache warm for both.
//   varnok_file_finger_bench [MiB, default 1024] [rounds, default 3]
#include "bench_file.h"
#include "varnok.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Runs the md5sum tool through a shell and keeps the first 32 characters of its first output line,
// which are the hex digest. The time of a call therefore includes starting the processes.
std::string md5sumOf(const std::string& path)
{
    const std::string command = "md5sum '" + path + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    char line[256] = {};
    if (!pipe || !std::fgets(line, sizeof line, pipe)) {
        std::fprintf(stderr, "md5sum failed\n");
        std::exit(1);
    }
    ::pclose(pipe);
    return std::string(line, 32);
}

}  // namespace

int main(int argc, char** argv)
{
    const uint64_t bytes = sizeFromArguments(argc, argv, 1024);
    // Text that is not a number gives 0 from atoi and is raised to 1, so at least one round runs
    // and the 1e9 starting values below get replaced by measurements.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    BenchFile file("data.bin", bytes);
    md5sumOf(file.path());  // warms the page cache

    double bestMd5sum = 1e9;
    double bestFinger = 1e9;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        const std::string expected = md5sumOf(file.path());
        // The fastest round is kept, since other load on the machine can only add time.
        bestMd5sum = std::min(bestMd5sum, seconds(Clock::now() - start));

        start = Clock::now();
        char* finger = file_finger(file.path().c_str());
        bestFinger = std::min(bestFinger, seconds(Clock::now() - start));
        // The comparison is exact text, so file_finger must give the same lower-case hex digits as
        // md5sum for the timings to count.
        if (!finger || expected != finger) {
            std::fprintf(stderr, "digests differ: %s vs %s\n", expected.c_str(), finger ? finger : "(null)");
            return 1;
        }
        std::free(finger);
    }
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("file size            %.0f MB\n", mb);
    std::printf("md5sum               %.3f s  %.0f MB/s\n", bestMd5sum, mb / bestMd5sum);
    std::printf("file_finger          %.3f s  %.0f MB/s\n", bestFinger, mb / bestFinger);
    // Times are divided the other way round from speeds: 2.0 s for md5sum and 2.5 s for
    // file_finger give 0.800, which misses the goal.
    std::printf("speed ratio (file_finger / md5sum): %.3f  (goal >= 0.95)\n", bestMd5sum / bestFinger);
    return 0;
}
