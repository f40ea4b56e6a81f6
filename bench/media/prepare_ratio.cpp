// PrepareWav on one hour of 48 kHz stereo audio, against one direct transcoder run that
// makes the same 16 kHz mono WAV. Prints both wall times and their ratio.
// Each side runs REPEAT times and the fastest run counts, which keeps a busy machine's
// noise out of the ratio.
//   media_prepare_ratio [SECONDS [REPEAT [FORMAT...]]]   (default 3600 s, 3, wav m4a mp3)
#include "media/prepare_wav.h"
#include "platform/process.h"
#include "platform/temp_folder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace quillon;
using Clock = std::chrono::steady_clock;

// CPU seconds of this process and its waited-for children: steadier than wall time when
// other work shares the machine.
double cpuSeconds()
{
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u {};
        ::getrusage(who, &u);
        total += u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
    }
    return total;
}

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

bool ffmpeg(std::vector<std::string> args)
{
    args.insert(args.begin(), {"-nostdin", "-v", "error", "-y"});
    platform::ProcessResult r = platform::runProcess("ffmpeg", args);
    if (!r.succeeded())
        std::fprintf(stderr, "ffmpeg failed: %s\n", r.lastOutputLine().c_str());
    return r.succeeded();
}

// Speech-like material: a tone that comes and goes, at a moderate level (no gain step
// for "loud", a gain step for "quiet").
bool makeSource(const std::string& path, int duration, const std::string& format, double level)
{
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",
        "aevalsrc=" + std::to_string(level) + "*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*0.5*t))|"
            + std::to_string(level) + "*sin(2*PI*330*t)*(0.6+0.4*sin(2*PI*0.3*t)):s=48000:d="
            + std::to_string(duration)};
    if (format == "wav")
        args.insert(args.end(), {"-c:a", "pcm_s16le"});
    else if (format == "m4a")
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "128k"});
    else if (format == "mp3")
        args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "128k"});
    args.push_back(path);
    return ffmpeg(args);
}

} // namespace

int main(int argc, char** argv)
{
    int duration = argc > 1 ? std::atoi(argv[1]) : 3600;
    int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<std::string> formats;
    for (int i = 3; i < argc; ++i)
        formats.push_back(argv[i]);
    if (formats.empty())
        formats = {"wav", "m4a", "mp3"};

    platform::TempFolder folder("quillon-bench");
    std::printf("%-6s %-6s %10s %10s %8s %10s %10s %8s\n", "source", "level", "direct s", "prepare s", "ratio",
                "direct cpu", "prep cpu", "ratio");
    for (const std::string& format : formats) {
        for (auto [levelName, level] : {std::pair{"loud", 0.8}, std::pair{"quiet", 0.1}}) {
            std::string source = folder.filePath(std::string("hour-") + levelName + "." + format);
            if (!makeSource(source, duration, format, level))
                return 1;
            std::string direct = folder.filePath("direct.wav");
            // Warm the page cache the same way for both.
            ffmpeg({"-i", source, "-f", "null", "-"});

            double directTime = 1e9, prepareTime = 1e9, directCpu = 1e9, prepareCpu = 1e9;
            for (int r = 0; r < repeat; ++r) {
                auto t0 = Clock::now();
                double c0 = cpuSeconds();
                if (!ffmpeg({"-i", source, "-ar", "16000", "-ac", "1", direct}))
                    return 1;
                directTime = std::min(directTime, seconds(t0));
                directCpu = std::min(directCpu, cpuSeconds() - c0);

                ::unlink((source + ".wav").c_str());
                t0 = Clock::now();
                c0 = cpuSeconds();
                media::PreparedAudio prepared = media::prepareAudio(source);
                prepareTime = std::min(prepareTime, seconds(t0));
                prepareCpu = std::min(prepareCpu, cpuSeconds() - c0);
                if (!prepared.ready) {
                    std::fprintf(stderr, "prepare failed: %s\n", prepared.error.c_str());
                    return 1;
                }
            }
            std::printf("%-6s %-6s %10.2f %10.2f %8.2f %10.2f %10.2f %8.2f\n", format.c_str(), levelName,
                        directTime, prepareTime, prepareTime / directTime, directCpu, prepareCpu,
                        prepareCpu / directCpu);
            std::fflush(stdout);
            ::unlink(source.c_str());
            ::unlink((source + ".wav").c_str());
            ::unlink(direct.c_str());
        }
    }
    return 0;
}
