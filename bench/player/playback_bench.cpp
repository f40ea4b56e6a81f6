// Playback measurements on generated media (made once under the build folder):
//   seek    exact-seek latency on 1080p H.264 with 10 s between key frames (p50/p95/max)
//   seek-preview  the same with the small copies of the pictures shown first
//   decode  1080p H.264 decoding speed on 2 threads (THREADS=n for others, DECODE_FILE=path
//           for another file), as a multiple of real time
//   4k      4K H.264 played in real time: pictures shown and dropped
//   av      picture against sound clock over a playback of AV_SECONDS (default 120)
//   player_bench [seek|seek-preview|decode|4k|av ...]     (no argument: all)
// A harness rather than a Google Benchmark: each case is one long real-time run.
#include "platform/process.h"
#include "player/playback_clock.h"
#include "player/playback_engine.h"
#include "player/stream_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quillon;
using namespace quillon::player;
namespace fs = std::filesystem;

fs::path folder()
{
    fs::path path = fs::path(QUILLON_BUILD_DIR) / "bench-media" / "player";
    fs::create_directories(path);
    return path;
}

// `name` made by ffmpeg with `args` (output path appended) unless it exists.
std::string media(const std::string& name, std::vector<std::string> args)
{
    fs::path target = folder() / name;
    // A file is reused by its name alone. Changed ffmpeg arguments take effect only under a new
    // name or once the old file is deleted.
    if (fs::exists(target))
        return target.string();
    std::fprintf(stderr, "making %s ...\n", name.c_str());
    // Made under another name and renamed when complete, so that an interrupted run leaves nothing
    // the existence check above would take for a finished file. The -y below lets the next run
    // overwrite such a leftover.
    fs::path part = folder() / ("part-" + name);
    args.insert(args.begin(), {"-nostdin", "-v", "error", "-y"});
    args.push_back(part.string());
    platform::ProcessResult r = platform::runProcess("ffmpeg", args);
    if (!r.succeeded()) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", r.lastOutputLine().c_str());
        std::exit(2);
    }
    fs::rename(part, target);
    return target.string();
}

std::string hd()
{
    // At 25 frames a second, -g 250 puts key frames 10 s apart, and -sc_threshold 0 keeps scene
    // changes from adding more. A seek may thus have to decode up to 250 frames.
    return media("hd-gop10s.mp4", {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=40", "-f", "lavfi", "-i",
                                   "sine=f=440:d=40", "-c:v", "libx264", "-preset", "veryfast", "-g", "250",
                                   "-keyint_min", "250", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                   "-f", "mp4"});
}

// Counts the pictures the engine announces and lets the benchmark sleep until a new one comes. A
// caller notes count() before it acts and then passes that number to waitBeyond(), so a picture
// that arrives before the wait begins still counts. It is declared ahead of the engine that points
// to it, so it is destroyed after it.
class Waiter : public PlaybackObserver {
public:
    void playbackError(const std::string& message) override { std::fprintf(stderr, "error: %s\n", message.c_str()); }
    void pictureChanged() override
    {
        std::lock_guard lock(mutex);
        ++pictures;
        changed.notify_all();
    }
    bool waitBeyond(int count, double seconds)
    {
        std::unique_lock lock(mutex);
        // Returns at once when the count is already past the mark, and false when the time runs
        // out first.
        return changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return pictures > count; });
    }
    int count()
    {
        std::lock_guard lock(mutex);
        return pictures;
    }
    std::mutex mutex;
    std::condition_variable changed;
    int pictures = 0;
};

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

// With `preview`, the small copies of the pictures are made first (timed too); a seek
// then counts until its first picture (the copy, or the full picture when that comes
// first), and separately until the full picture.
void benchSeek(bool preview)
{
    std::string path = hd();
    Waiter waiter;
    PlaybackOptions options;
    // Paused, so that the pictures waited for below come from the seeks and not from running
    // playback.
    options.startPaused = true;
    options.seekPreview = preview;
    PlaybackEngine engine(&waiter, options);
    double opened = monotonicSeconds();
    engine.start(path);
    // Waiting for the opening picture keeps the cost of opening the file out of the first seek's
    // time.
    if (!waiter.waitBeyond(0, 10)) {
        std::printf("seek: no first picture\n");
        return;
    }
    const char* label = preview ? "with copies" : "full only";
    if (preview) {
        // Timed from before the engine's start, so opening the file is included. The wait gives up
        // after 300 s.
        while (!engine.seekPreviewComplete() && monotonicSeconds() - opened < 300)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::printf("seek copies of 40 s of 1080p made in %.1f s\n", monotonicSeconds() - opened);
    }
    // A fixed seed, so that runs seek to the same sequence of times and can be compared.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> when(0.0, 39.0);
    std::vector<double> first;
    std::vector<double> full;
    // Prints one batch and empties both lists, so that the next batch starts afresh.
    auto summary = [&](const char* what) {
        std::printf("seek 1080p, key frames 10 s apart, %s (%s): first picture p50 %.0f ms, p95 %.0f ms, max %.0f ms",
                    what, label, percentile(first, 0.5), percentile(first, 0.95), percentile(first, 1.0));
        if (preview)
            std::printf("; full picture p50 %.0f ms, p95 %.0f ms, max %.0f ms", percentile(full, 0.5),
                        percentile(full, 0.95), percentile(full, 1.0));
        std::printf("\n");
        first.clear();
        full.clear();
    };
    // Random times, then cue after cue: 60 jumps 0.6 s apart, as clicking down a grid.
    for (int i = 0; i < 120; ++i) {
        // The second batch goes from 2.0 s to 2.0 + 59 * 0.6 = 37.4 s, inside the 40 s clip.
        double target = i < 60 ? when(random) : 2.0 + (i - 60) * 0.6;
        // Runs before the first forward jump is timed, while the lists hold just the 60 random
        // seeks.
        if (i == 60)
            summary("60 random seeks");
        // The start of the frame that covers the target: 3.21 s * 25 = 80.25, so frame 80 at 3.20
        // s. The small addition keeps a product that rounding left just under a whole number from
        // falling to the frame before.
        const double expected = std::floor(target * 25 + 1e-9) / 25;
        // Read before the seek, or a very quick picture would be counted as old and the wait would
        // miss it.
        int before = waiter.count();
        double start = monotonicSeconds();
        engine.seekTo(target);
        bool firstSeen = false;
        for (;;) {
            if (!waiter.waitBeyond(before, 10)) {
                std::printf("seek: no picture after seeking to %.2f\n", target);
                return;
            }
            double took = (monotonicSeconds() - start) * 1000;
            // Read before the picture is fetched, so that one arriving in between makes the next
            // wait return at once.
            before = waiter.count();
            auto picture = engine.shownPicture();
            // A wrong picture is reported but still timed. The 1 ms tolerance is far below the 40
            // ms between frames.
            if (std::abs(picture->pts() - expected) > 1e-3)
                std::printf("seek: to %.3f showed %.3f (%dx%d)\n", target, picture->pts(), picture->width(),
                            picture->height());
            if (!firstSeen)
                first.push_back(took);
            firstSeen = true;
            // Full width marks the real picture, since the copies are smaller. When the first
            // picture is already full, both lists get the same time.
            if (picture->width() == 1920) {
                full.push_back(took);
                break;
            }
        }
    }
    summary("60 jumps 0.6 s forward");
}

// Decodes as fast as it can with nothing shown: a reader thread feeds video packets to the
// decoder's queue while this thread takes out frames, so the time includes reading the file.
void benchDecode()
{
    const char* file = std::getenv("DECODE_FILE");
    std::string path = file ? std::string(file) : hd();
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(input, nullptr) < 0)
        return;
    int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    StreamDecoder decoder;
    const char* threads = std::getenv("THREADS");
    // open() returns an error text, and an empty one means success.
    if (!decoder.open(input, video, threads ? std::atoi(threads) : 2).empty())
        return;
    // The container's duration is in microseconds.
    double seconds = input->duration / 1e6;
    std::thread reader([&] {
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(input, packet) >= 0) {
            if (packet->stream_index == video) {
                // Holds the reader back once more than 64 packets wait, so that a long file does
                // not pile up in memory.
                while (decoder.queue().count() > 64)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                decoder.queue().put(packet);
            } else {
                // The same packet is used for the next read, so data of other streams must be
                // released here.
                av_packet_unref(packet);
            }
        }
        // Tells the decoding side that no more packets come, so that its loop can end.
        decoder.queue().putEnd();
        av_packet_free(&packet);
    });
    AVFrame* frame = av_frame_alloc();
    int frames = 0;
    int serial = 0;
    double start = monotonicSeconds();
    while (decoder.decode(frame, serial) == StreamDecoder::Result::Frame) {
        ++frames;
        av_frame_unref(frame);
    }
    double took = monotonicSeconds() - start;
    // The reader still uses the input until it ends, so the join must come before the input is
    // closed.
    reader.join();
    av_frame_free(&frame);
    avformat_close_input(&input);
    std::printf("decode %s on %s threads:", file ? file : "1080p H.264", threads ? threads : "2");
    // For instance, 1000 frames of a 40 s clip in 5 s print as 200 fps and 8.0x.
    std::printf(" %d frames in %.2f s = %.0f fps, %.1fx real time\n", frames, took,
                frames / took, seconds / took);
}

void bench4k()
{
    std::string path = media("uhd.mp4", {"-f", "lavfi", "-i", "testsrc2=s=3840x2160:r=30:d=12", "-f", "lavfi", "-i",
                                         "sine=f=440:d=12", "-c:v", "libx264", "-preset", "veryfast",
                                         "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4"});
    Waiter waiter;
    PlaybackEngine engine(&waiter);
    engine.start(path);
    // Shorter than the 12 s clip, so the figures are taken before the clip runs out.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    PlaybackStats stats = engine.stats();
    engine.stop();
    std::printf("4K H.264 30 fps, 10 s played on %u cores: %lld shown, %lld dropped (%.1f%%)\n",
                std::thread::hardware_concurrency(), static_cast<long long>(stats.picturesShown),
                static_cast<long long>(stats.picturesDropped),
                100.0 * stats.picturesDropped / std::max<int64_t>(1, stats.picturesShown + stats.picturesDropped));
}

void benchAv()
{
    const char* env = std::getenv("AV_SECONDS");
    // At least 5 s; text that is not a number reads as 0 and so gives 5 too.
    int seconds = env ? std::max(5, std::atoi(env)) : 120;
    std::string d = std::to_string(seconds);
    // The length is part of the name, so each duration gets its own cached clip.
    std::string path = media("av-" + d + ".mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=" + d, "-f", "lavfi",
                                                  "-i", "sine=f=440:d=" + d, "-c:v", "libx264", "-preset", "veryfast",
                                                  "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4"});
    Waiter waiter;
    PlaybackEngine engine(&waiter);
    double start = monotonicSeconds();
    engine.start(path);
    double firstHalf = 0;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 2.0));
    // A snapshot at the midpoint, so that the two halves can be compared: an error that grows from
    // one to the other shows drift.
    PlaybackStats half = engine.stats();
    firstHalf = half.syncSamples ? half.syncErrorSum / half.syncSamples : 0;
    // Stops half a second early, to read the figures before the clip ends.
    while (monotonicSeconds() - start < seconds - 0.5)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PlaybackStats stats = engine.stats();
    engine.stop();
    // The totals run from the start, so the second half is their difference: 1 s over 100 samples
    // at the midpoint and 4 s over 200 at the end give 3 / 100, or 30 ms, against 10 ms before.
    double secondHalf = (stats.syncErrorSum - half.syncErrorSum) / std::max<int64_t>(1, stats.syncSamples - half.syncSamples);
    std::printf("A/V over %d s (%s): %lld pictures, error mean %.1f ms (first half %.1f, second half %.1f), "
                "max %.1f ms, %lld over 40 ms, %lld dropped, %lld shown\n",
                seconds, std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "default sound",
                static_cast<long long>(stats.syncSamples), 1000 * stats.syncErrorSum / std::max<int64_t>(1, stats.syncSamples),
                1000 * firstHalf, 1000 * secondHalf, 1000 * stats.syncErrorMax,
                static_cast<long long>(stats.syncErrorsOver40ms), static_cast<long long>(stats.picturesDropped),
                static_cast<long long>(stats.picturesShown));
}

} // namespace

int main(int argc, char** argv)
{
    av_log_set_level(AV_LOG_ERROR);
    std::vector<std::string> wanted(argv + 1, argv + argc);
    if (wanted.empty())
        wanted = {"seek", "seek-preview", "decode", "4k", "av"};
    // Cases run in the order given, and one named twice runs twice. An unknown name is reported
    // and skipped without changing the exit code.
    for (const std::string& what : wanted) {
        if (what == "seek")
            benchSeek(false);
        else if (what == "seek-preview")
            benchSeek(true);
        else if (what == "decode")
            benchDecode();
        else if (what == "4k")
            bench4k();
        else if (what == "av")
            benchAv();
        else
            std::fprintf(stderr, "unknown case %s\n", what.c_str());
        // Shows each finished case at once, even when the output goes to a pipe or file.
        std::fflush(stdout);
    }
    return 0;
}
