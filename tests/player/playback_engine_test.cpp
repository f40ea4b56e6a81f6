// The playback engine against generated media: exact seeks read back the frame number
// burned into the picture, reports are checked for their order and rate, and bad files
// must end cleanly.

#include "player_test_media.h"

#include "player/playback_clock.h"
#include "player/seek_preview.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <unistd.h>
#include <memory>
#include <thread>

namespace quillon::player::test {
namespace {

using namespace std::chrono_literals;

int threadCount()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

int countOf(const std::vector<RecordingObserver::Report>& reports, Event code)
{
    return static_cast<int>(
        std::count_if(reports.begin(), reports.end(), [&](const auto& r) { return r.code == code; }));
}

double maxAmplitude(const std::vector<float>& samples)
{
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::fabs(s));
    return peak;
}

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override { setPlaybackVolume(64); }

    // Starts `name` paused and waits for its first picture.
    void openPaused(const std::string& name)
    {
        PlaybackOptions options;
        options.startPaused = true;
        engine = std::make_unique<PlaybackEngine>(&observer, options);
        const int before = observer.pictures();
        engine->start(testMedia(name));
        ASSERT_TRUE(observer.waitFor([&] { return observer.pictureCount > before; }, kWait)) << name;
    }

    // Shows the picture after an action taken while paused; its frame number.
    int nextPictureAfter(const std::function<void()>& action)
    {
        int before = observer.pictures();
        action();
        if (!observer.waitFor([&] { return observer.pictureCount > before; }, kWait))
            return -2;
        auto picture = engine->shownPicture();
        return picture ? frameNumberOf(*picture) : -3;
    }

    void waitForPosition(double seconds)
    {
        for (int i = 0; i < 500 && !(engine->position() >= seconds); ++i)
            std::this_thread::sleep_for(10ms);
    }

    RecordingObserver observer;
    std::unique_ptr<PlaybackEngine> engine;
};

TEST_F(PlaybackTest, ExactSeekShowsTheFrameAtTheTargetTime)
{
    openPaused("av.mp4");
    EXPECT_EQ(frameNumberOf(*engine->shownPicture()), 0);
    // Forward and back, on key frames (every 25th), just before and after them, deep
    // between them, and forward within one key frame's reach (served by decoding on);
    // frame n covers [n/25, (n+1)/25).
    const double times[] = {0.52, 1.0, 0.999, 1.96, 2.04, 3.3, 3.5, 3.62, 3.9, 3.96, 0.1,
                            0.2, 7.77, 9.95, 4.0, 4.5, 0.0, 5.02};
    for (double t : times) {
        int expected = static_cast<int>(std::floor(t * kFrameRate + 1e-9));
        int shown = nextPictureAfter([&] { engine->seekTo(t); });
        EXPECT_EQ(shown, expected) << "seek to " << t;
        EXPECT_NEAR(engine->shownPicture()->pts(), expected / double(kFrameRate), 1e-3) << "seek to " << t;
        EXPECT_NEAR(engine->position(), expected / double(kFrameRate), 1e-3) << "seek to " << t;
    }
    // Later requests win over ones not yet served; the fraction is of the duration.
    int shown = nextPictureAfter([&] {
        engine->SeekToFraction(0.1);
        engine->SeekToFraction(0.5);
    });
    EXPECT_EQ(shown, 125);
}

TEST_F(PlaybackTest, FrameStepRelativeSeeksAndChapters)
{
    openPaused("chapters.mp4");
    EXPECT_EQ(nextPictureAfter([&] { engine->stepFrame(); }), 1);
    EXPECT_EQ(nextPictureAfter([&] { engine->stepFrame(); }), 2);
    EXPECT_EQ(nextPictureAfter([&] { engine->seekChapter(+1); }), 62);  // chapter at 2.5 s
    EXPECT_EQ(nextPictureAfter([&] { engine->seekChapter(+1); }), 150); // at 6 s
    EXPECT_EQ(nextPictureAfter([&] { engine->stepFrame(); }), 151);
    // Back a picture at a time, across the key frame at 150 and back on.
    EXPECT_EQ(nextPictureAfter([&] { engine->stepBack(); }), 150);
    EXPECT_EQ(nextPictureAfter([&] { engine->stepBack(); }), 149);
    EXPECT_EQ(nextPictureAfter([&] { engine->stepBack(); }), 148);
    EXPECT_EQ(nextPictureAfter([&] { engine->stepFrame(); }), 149);
    EXPECT_EQ(nextPictureAfter([&] { engine->seekTo(6.0); }), 150);
    EXPECT_EQ(nextPictureAfter([&] { engine->seekChapter(-1); }), 62);
    EXPECT_EQ(nextPictureAfter([&] { engine->seekBy(-10); }), 0);       // clamped at the start
    EXPECT_EQ(nextPictureAfter([&] { engine->seekBy(+1.2); }), 30);
    EXPECT_EQ(nextPictureAfter([&] { engine->seekBy(+60); }), 249);     // the last picture
    EXPECT_EQ(nextPictureAfter([&] { engine->stepBack(); }), 248);
    EXPECT_EQ(nextPictureAfter([&] { engine->seekTo(0.0); }), 0);
    EXPECT_EQ(nextPictureAfter([&] { engine->stepBack(); }), 0);        // nothing before the first
    // Steps asked for faster than pictures come still go one picture each.
    EXPECT_EQ(nextPictureAfter([&] { engine->seekTo(2.0); }), 50);
    engine->stepBack();
    engine->stepBack();
    engine->stepBack();
    for (int i = 0; i < 500 && frameNumberOf(*engine->shownPicture()) != 47; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(frameNumberOf(*engine->shownPicture()), 47);
    // While playing a step only pauses, forward or back.
    engine->TogglePause();
    waitForPosition(2.3);
    engine->stepBack();
    EXPECT_TRUE(engine->paused());
}

TEST_F(PlaybackTest, VariableFrameRateWithReorderedFrames)
{
    openPaused("vfr.mkv");
    for (int n : {10, 50, 51, 60, 77, 51, 3}) {
        double mid = (vfrFrameTime(n) + vfrFrameTime(n + 1)) / 2;
        EXPECT_EQ(nextPictureAfter([&] { engine->seekTo(mid); }), n) << "seek to " << mid;
        EXPECT_NEAR(engine->shownPicture()->pts(), vfrFrameTime(n), 2e-3) << "frame " << n;
        EXPECT_EQ(nextPictureAfter([&] { engine->stepFrame(); }), n + 1);
        EXPECT_EQ(nextPictureAfter([&] { engine->stepBack(); }), n);
        EXPECT_NEAR(engine->shownPicture()->pts(), vfrFrameTime(n), 2e-3) << "frame " << n;
    }
}

int videoStreamOf(const std::string& path)
{
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    int index = avformat_find_stream_info(input, nullptr) < 0
                    ? -1
                    : av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    avformat_close_input(&input);
    return index;
}

// Times of the key frames of the video of `path`, in order.
std::vector<double> keyFramesOf(const std::string& path)
{
    std::vector<double> keys;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return keys;
    int video = avformat_find_stream_info(input, nullptr) < 0
                    ? -1
                    : av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    while (video >= 0 && av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == video && (packet->flags & AV_PKT_FLAG_KEY) && packet->pts != AV_NOPTS_VALUE)
            keys.push_back(packet->pts * av_q2d(input->streams[video]->time_base));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    std::sort(keys.begin(), keys.end());
    return keys;
}

bool waitForCopies(SeekPreview& preview)
{
    for (int i = 0; i < 1000 && !preview.complete(); ++i)
        std::this_thread::sleep_for(10ms);
    return preview.complete();
}

// The small copies hold every picture, found by time as an exact seek finds it, even
// with reordered frames and a changing frame rate.
TEST(SeekPreviewTest, EveryPictureIsFoundByTime)
{
    struct Case {
        const char* file;
        double at;
        int frame;
    };
    const Case cases[] = {
        {"av.mp4", 0.0, 0},     {"av.mp4", 0.039, 0},  {"av.mp4", 0.04, 1},   {"av.mp4", 3.9, 97},
        {"av.mp4", 1.0, 25},    {"av.mp4", 0.999, 24}, {"av.mp4", 9.99, 249}, {"av.mp4", 60.0, 249},
        {"vfr.mkv", (vfrFrameTime(60) + vfrFrameTime(61)) / 2, 60},
        {"vfr.mkv", vfrFrameTime(77), 77},
        {"vfr.mkv", vfrFrameTime(51) - 0.001, 50},
    };
    std::string loaded;
    std::unique_ptr<SeekPreview> preview;
    for (const Case& c : cases) {
        if (loaded != c.file) {
            std::string path = testMedia(c.file);
            preview = std::make_unique<SeekPreview>(path, videoStreamOf(path));
            ASSERT_TRUE(waitForCopies(*preview)) << c.file;
            loaded = c.file;
        }
        auto picture = preview->pictureAt(c.at, 0);
        ASSERT_TRUE(picture) << c.file << " at " << c.at;
        EXPECT_EQ(frameNumberOf(*picture), c.frame) << c.file << " at " << c.at;
        double expectedPts = loaded == "vfr.mkv" ? vfrFrameTime(c.frame) : c.frame / double(kFrameRate);
        EXPECT_NEAR(picture->pts(), expectedPts, 2e-3) << c.file << " at " << c.at;
    }
    // Before the first picture there is none; a stopped one gives none.
    EXPECT_FALSE(preview->pictureAt(-1.0, 0));
    preview->stop();
    EXPECT_FALSE(preview->pictureAt(1.0, 0));
    // A file that is not media: done at once, with nothing.
    SeekPreview none(testMedia("text.mp4"), 0);
    ASSERT_TRUE(waitForCopies(none));
    EXPECT_FALSE(none.pictureAt(0.0, 0));
}

// With the copies made, a seek far past a key frame shows the copy of the target at
// once and then the full picture; every picture shown is the target's, none between.
TEST_F(PlaybackTest, SeekShowsTheCopyOfTheTargetFirstThenTheFullPicture)
{
    struct Seen : RecordingObserver {
        void pictureChanged() override
        {
            PlaybackEngine* playing = engine.load();
            auto picture = playing ? playing->shownPicture() : nullptr;
            {
                std::lock_guard lock(mutex);
                frames.push_back(picture ? frameNumberOf(*picture) : -3);
            }
            RecordingObserver::pictureChanged();
        }
        std::atomic<PlaybackEngine*> engine{nullptr};
        std::vector<int> frames; // under mutex
    } seen;
    PlaybackOptions options;
    options.startPaused = true;
    options.seekPreview = true;
    engine = std::make_unique<PlaybackEngine>(&seen, options);
    // The engine goes before `seen` whichever way the test ends.
    struct EngineGoesFirst {
        std::unique_ptr<PlaybackEngine>& engine;
        ~EngineGoesFirst() { engine.reset(); }
    } engineGoesFirst{engine};
    seen.engine = engine.get();
    engine->start(testMedia("av.mp4"));
    ASSERT_TRUE(seen.waitFor([&] { return seen.pictureCount > 0; }, kWait));
    for (int i = 0; i < 1000 && !engine->seekPreviewComplete(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(engine->seekPreviewComplete());
    // Each seek goes back, or on past a later key frame, so the reader always starts
    // again from the key frame before the target: far from it the copy comes first, near
    // it (within 0.75 s) only the full picture. The encoder adds key frames of its own, so
    // which is which is read from the file.
    const std::vector<double> keys = keyFramesOf(testMedia("av.mp4"));
    ASSERT_FALSE(keys.empty());
    int farSeeks = 0;
    for (double t : {8.6, 3.5, 6.0, 0.9, 7.1, 2.6}) {
        const int expected = static_cast<int>(std::floor(t * kFrameRate + 1e-9));
        const int64_t fullBefore = engine->stats().picturesShown;
        {
            std::lock_guard lock(seen.mutex);
            seen.frames.clear();
        }
        engine->seekTo(t);
        ASSERT_TRUE(seen.waitFor([&] { return !seen.frames.empty(); }, kWait)) << t;
        for (int i = 0; i < 500 && engine->stats().picturesShown == fullBefore; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(engine->stats().picturesShown, fullBefore + 1) << t;
        std::lock_guard lock(seen.mutex);
        for (int frame : seen.frames)
            EXPECT_EQ(frame, expected) << "seek to " << t;
        const double key = *(std::upper_bound(keys.begin(), keys.end(), t) - 1);
        const bool far = t - key > 0.75 + 0.05;
        const bool near = t - key < 0.75 - 0.05;
        farSeeks += far;
        if (far) {
            EXPECT_EQ(seen.frames.size(), 2u) << "seek to " << t << ", key frame at " << key;
        }
        if (near) {
            EXPECT_EQ(seen.frames.size(), 1u) << "seek to " << t << ", key frame at " << key;
        }
    }
    EXPECT_GE(farSeeks, 2) << "the test media has lost its long stretches between key frames";
    engine.reset();
}

TEST_F(PlaybackTest, TextSubtitlesOfTheMediaAreFoundByTime)
{
    openPaused("subtitled.mp4");
    struct Case {
        double at;
        const char* text;
    };
    for (Case c : {Case{0.5, "First cue"}, Case{1.5, "Second cue\non two lines"}, Case{0.95, ""}, Case{0.1, ""}}) {
        EXPECT_EQ(nextPictureAfter([&] { engine->seekTo(c.at); }), int(c.at * kFrameRate));
        // The reader decodes subtitle packets as it passes them; give it a moment.
        for (int i = 0; i < 100 && *c.text && engine->subtitleAt(c.at).empty(); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(engine->subtitleAt(c.at), c.text) << "at " << c.at;
    }
}

// DVD subtitles come out as the blocks they were made of, in their place on the picture,
// for as long as each is on and not a moment longer.
TEST_F(PlaybackTest, PictureSubtitlesOfTheMediaAreFoundByTime)
{
    openPaused("dvdsub.mkv");
    struct Case {
        double at;
        int block; // index in kDvdSubtitleBlocks, -1 none
    };
    // Forward and back once the reader has read the whole file: the seeks are served
    // while the decoder still drains the packets before them.
    for (Case c : {Case{0.6, 0}, Case{1.1, -1}, Case{1.3, 1}, Case{1.56, 1}, Case{1.64, 2}, Case{0.2, -1},
                   Case{1.9, -1}, Case{0.96, 0}}) {
        EXPECT_EQ(nextPictureAfter([&] { engine->seekTo(c.at); }), int(c.at * kFrameRate));
        for (int i = 0; i < 100 && c.block >= 0 && engine->subtitleImagesAt(c.at).empty(); ++i)
            std::this_thread::sleep_for(10ms);
        auto images = engine->subtitleImagesAt(c.at);
        EXPECT_TRUE(engine->subtitleAt(c.at).empty());
        if (c.block < 0) {
            EXPECT_TRUE(images.empty()) << "at " << c.at;
            continue;
        }
        ASSERT_EQ(images.size(), 1u) << "at " << c.at;
        const SubtitleImage& image = *images[0];
        const SubtitleBlock& block = kDvdSubtitleBlocks[size_t(c.block)];
        EXPECT_EQ(image.canvasWidth, 160);
        EXPECT_EQ(image.canvasHeight, 32);
        // The encoder may crop or pad the block by a pixel row; its middle is where it was put.
        const int middleX = block.x + block.width / 2, middleY = block.y + block.height / 2;
        ASSERT_TRUE(middleX >= image.x && middleX < image.x + image.width && middleY >= image.y &&
                    middleY < image.y + image.height)
            << "at " << c.at << ": " << image.x << "," << image.y << " " << image.width << "x" << image.height;
        EXPECT_NEAR(image.width, block.width, 2);
        EXPECT_NEAR(image.height, block.height, 2);
        const uint32_t pixel = image.argb[size_t(middleY - image.y) * size_t(image.width) + size_t(middleX - image.x)];
        EXPECT_EQ(pixel, block.argb) << std::hex << pixel << " at " << c.at;
    }
}

// Picture subtitles are big: beyond their memory budget only those nearest the reader
// stay (the others are read again after a seek).
TEST_F(PlaybackTest, PictureSubtitlesStayWithinTheirMemoryBudget)
{
    PlaybackOptions options;
    options.startPaused = true;
    options.subtitleImageBytes = 1; // room for the newest only
    engine = std::make_unique<PlaybackEngine>(&observer, options);
    engine->start(testMedia("dvdsub.mkv"));
    ASSERT_TRUE(observer.waitFor([&] { return observer.pictureCount > 0; }, kWait));
    // From 1 s on the reader passes the last two subtitles; the first one was read at the start.
    EXPECT_EQ(nextPictureAfter([&] { engine->seekTo(1.7); }), 42);
    const uint32_t red = kDvdSubtitleBlocks[2].argb;
    auto redShown = [&] {
        auto images = engine->subtitleImagesAt(1.7);
        return images.size() == 1 && images[0]->argb[images[0]->argb.size() / 2] == red;
    };
    for (int i = 0; i < 200 && !redShown(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(redShown());
    EXPECT_TRUE(engine->subtitleImagesAt(0.6).empty());
    EXPECT_TRUE(engine->subtitleImagesAt(1.3).empty());
}

// One whole playback: duration once first, positions rising at most every 30 ms and
// never past the end, pictures in step with the sound clock, stopped once at the end.
TEST_F(PlaybackTest, PlayingReportsAndStaysInSync)
{
    engine = std::make_unique<PlaybackEngine>(&observer);
    engine->start(testMedia("av.mp4"));
    // The clip ends after 10 s; allow the position to get within a frame of its end.
    ASSERT_TRUE(observer.waitFor(
        [&] { return !observer.all.empty() && observer.all.back().code == Event::Position &&
                     observer.all.back().data[0] > 9.9; },
        15.0));
    engine->stop();
    auto reports = observer.reports();
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().code, Event::Duration);
    EXPECT_NEAR(reports.front().data[1], 10.0, 0.05);
    EXPECT_EQ(countOf(reports, Event::Duration), 1);
    EXPECT_EQ(countOf(reports, Event::Stopped), 1);
    EXPECT_EQ(reports.back().code, Event::Stopped);
    double lastPosition = -1;
    double lastAt = -1;
    int positions = 0;
    for (const auto& r : reports) {
        if (r.code != Event::Position)
            continue;
        ++positions;
        EXPECT_GE(r.data[0], lastPosition);
        EXPECT_LE(r.data[0], r.data[1] - 0.01);
        if (lastAt >= 0) {
            EXPECT_GE(r.at - lastAt, 0.029);
        }
        lastPosition = r.data[0];
        lastAt = r.at;
    }
    EXPECT_GT(positions, 150); // about every 30 ms over 10 s, not just now and then

    // Pictures within 40 ms of the sound. A loaded machine (sanitizers, tests side by
    // side) delays some, so the bounds leave room; a clock or sync fault misses them by
    // far (the strict figures are the benchmark's).
    PlaybackStats stats = engine->stats();
    ASSERT_GT(stats.syncSamples, 150);
    EXPECT_LE(stats.syncErrorsOver40ms, stats.syncSamples / 5)
        << "worst " << stats.syncErrorMax << " s, mean " << stats.syncErrorSum / stats.syncSamples << " s";
    EXPECT_LE(stats.syncErrorSum / stats.syncSamples, 0.020);
    EXPECT_GE(stats.picturesShown + stats.picturesDropped, 240); // every picture came due
    EXPECT_LE(stats.picturesDropped, stats.picturesShown / 5);
    EXPECT_TRUE(observer.errors().empty());
}

// When one stream ends before the other the playback goes on to the end of the longer
// one, on the system clock once the sound is over, and pauses itself there: the last
// picture on show, the clock at the end, no more positions, and a seek away plays again.
TEST_F(PlaybackTest, PlaysToTheEndOfTheLongerStreamAndPausesThere)
{
    struct Case {
        const char* name;
        double duration;
        int lastFrame;
    };
    for (Case c : {Case{"longvideo.mp4", 2.0, 49}, Case{"longsound.mp4", 2.0, 24}}) {
        RecordingObserver local;
        PlaybackEngine playing(&local);
        playing.start(testMedia(c.name));
        ASSERT_TRUE(local.waitFor([&] { return countOf(local.all, Event::End) == 1; }, c.duration + 6.0)) << c.name;
        EXPECT_TRUE(playing.paused()) << c.name;
        auto reports = local.reports();
        double lastPosition = 0;
        for (const auto& r : reports)
            if (r.code == Event::Position)
                lastPosition = r.data[0];
        EXPECT_GT(lastPosition, c.duration - 0.15) << c.name << ": positions go on to the end";
        const double endAt = reports.back().data[0];
        EXPECT_EQ(reports.back().code, Event::End) << c.name;
        EXPECT_NEAR(endAt, c.duration, 0.1) << c.name;
        ASSERT_TRUE(playing.shownPicture()) << c.name;
        EXPECT_EQ(frameNumberOf(*playing.shownPicture()), c.lastFrame) << c.name;
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(local.reports().size(), reports.size()) << c.name << ": nothing after the end";
        EXPECT_NEAR(playing.position(), endAt, 0.05) << c.name;

        // Back into the stretch where only one stream goes on, and play from there.
        playing.seekTo(1.5);
        playing.TogglePause();
        ASSERT_TRUE(local.waitFor([&] { return countOf(local.all, Event::End) == 2; }, 6.0)) << c.name;
        EXPECT_EQ(frameNumberOf(*playing.shownPicture()), c.lastFrame) << c.name;
        EXPECT_TRUE(local.errors().empty()) << c.name;
    }
}

// A seek while playing shows the target's picture at once and plays on from there; the
// picture does not stand still while the clock runs.
TEST_F(PlaybackTest, SeekWhilePlayingPlaysOnFromTheTarget)
{
    engine = std::make_unique<PlaybackEngine>(&observer);
    engine->start(testMedia("av.mp4"));
    waitForPosition(0.3);
    engine->seekTo(5.0);
    auto frameShown = [&] {
        auto picture = engine->shownPicture();
        return picture ? frameNumberOf(*picture) : -1;
    };
    for (int i = 0; i < 500 && frameShown() < 125; ++i)
        std::this_thread::sleep_for(10ms);
    const int first = frameShown();
    EXPECT_GE(first, 125);
    EXPECT_LT(first, 135);
    // A picture that stood still would stay at the target for good; a loaded machine
    // only shows the later ones late.
    waitForPosition(5.6);
    for (int i = 0; i < 300 && frameShown() < 137; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(frameShown(), 137) << "the picture follows the clock, now at " << engine->position();
}

TEST_F(PlaybackTest, PauseStopsTheClockAndTheReports)
{
    engine = std::make_unique<PlaybackEngine>(&observer);
    engine->start(testMedia("av.mp4"));
    waitForPosition(0.3);
    engine->TogglePause();
    ASSERT_TRUE(engine->paused());
    std::this_thread::sleep_for(50ms); // a report already under way may still land
    int reportsAtPause = observer.count(Event::Position);
    double positionAtPause = engine->position();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(observer.count(Event::Position), reportsAtPause);
    EXPECT_DOUBLE_EQ(engine->position(), positionAtPause);
    engine->TogglePause();
    EXPECT_TRUE(observer.waitFor([&] { return countOf(observer.all, Event::Position) > reportsAtPause + 2; }));
    EXPECT_GT(engine->position(), positionAtPause);
}

// After a seek the sound starts at the target, not at the key frame before it: the beep
// of second 1 must not be heard when playing from 1.5 s, and the one of second 2 must.
// The volume scales what is mixed and leaves the clock alone.
TEST_F(PlaybackTest, SoundStartsAtTheSeekTargetAndFollowsTheVolume)
{
    struct Case {
        int volume;
        bool beepHeard;
    };
    for (Case c : {Case{128, true}, Case{0, false}}) {
        observer.all.clear();
        openPaused("av.mp4");
        setPlaybackVolume(c.volume);
        EXPECT_EQ(nextPictureAfter([&] { engine->seekTo(1.5); }), 37);
        engine->TogglePause();
        waitForPosition(1.85);
        EXPECT_LT(maxAmplitude(engine->recentSamples(48000 / 5)), 0.02) << "volume " << c.volume;
        waitForPosition(2.1);
        double peak = maxAmplitude(engine->recentSamples(48000 / 5));
        if (c.beepHeard) {
            EXPECT_GT(peak, 0.5);
        } else {
            EXPECT_LT(peak, 0.02);
        }
        EXPECT_GE(engine->position(), 2.1) << "the clock runs at any volume";
        engine.reset();
    }
}

TEST_F(PlaybackTest, StopAndReopenInQuickSuccessionLeaveNothingRunning)
{
    const int threadsBefore = threadCount();
    // Stop before the media is open, while it opens, and while it plays.
    for (auto delay : {0ms, 5ms, 300ms}) {
        RecordingObserver local;
        PlaybackEngine quick(&local);
        quick.start(testMedia("short.mp4"));
        std::this_thread::sleep_for(delay);
        quick.stop();
        EXPECT_EQ(local.count(Event::Stopped), 1);
        EXPECT_EQ(local.reports().back().code, Event::Stopped);
        quick.stop();
        EXPECT_EQ(local.count(Event::Stopped), 1);
        EXPECT_FALSE(quick.running());
        EXPECT_EQ(openCopiesOf(testMedia("short.mp4")), 0) << "after " << delay.count() << " ms";
    }
    EXPECT_EQ(threadCount(), threadsBefore);
    // A new engine on the same file plays as if nothing happened.
    engine = std::make_unique<PlaybackEngine>(&observer);
    engine->start(testMedia("short.mp4"));
    EXPECT_TRUE(observer.waitFor([&] { return countOf(observer.all, Event::Position) > 3; }));
    EXPECT_EQ(openCopiesOf(testMedia("short.mp4")), 1);
    engine.reset();
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_EQ(openCopiesOf(testMedia("short.mp4")), 0);
}

TEST_F(PlaybackTest, SoundOnlyAndPictureOnlyMediaPlay)
{
    struct Case {
        const char* name;
        bool video;
        bool audio;
        double duration;
    };
    for (Case c : {Case{"audio.m4a", false, true, 3.0}, Case{"video.mp4", true, false, 2.0}}) {
        RecordingObserver local;
        PlaybackEngine playing(&local);
        playing.start(testMedia(c.name));
        ASSERT_TRUE(local.waitFor([&] { return countOf(local.all, Event::Position) > 5; })) << c.name;
        EXPECT_EQ(playing.hasVideo(), c.video) << c.name;
        EXPECT_EQ(playing.hasAudio(), c.audio) << c.name;
        EXPECT_EQ(playing.shownPicture() != nullptr, c.video) << c.name;
        auto reports = local.reports();
        EXPECT_NEAR(reports.front().data[1], c.duration, 0.05) << c.name;
        double first = -1, last = -1;
        for (const auto& r : reports)
            if (r.code == Event::Position) {
                if (first < 0)
                    first = r.data[0];
                last = r.data[0];
            }
        EXPECT_GT(last, first) << c.name << ": the position moves";
        EXPECT_TRUE(local.errors().empty()) << c.name;
    }
}

TEST_F(PlaybackTest, FilesThatCannotBePlayedEndWithAMessage)
{
    for (std::string path : {testMedia("truncated.mp4"), testMedia("text.mp4"),
                             testMedia("text.mp4") + ".missing"}) {
        RecordingObserver local;
        PlaybackEngine failing(&local);
        failing.start(path);
        ASSERT_TRUE(local.waitFor([&] { return countOf(local.all, Event::Stopped) == 1; })) << path;
        auto errors = local.errors();
        ASSERT_EQ(errors.size(), 1u) << path;
        EXPECT_NE(errors[0].find(path), std::string::npos) << errors[0];
        EXPECT_EQ(local.count(Event::Duration), 0) << path;
        EXPECT_EQ(local.reports().size(), 1u) << path;
    }
}

// No sound device: the engine says so, and plays on the system clock.
TEST_F(PlaybackTest, WithoutASoundDeviceTheClockStillRuns)
{
    AudioOutput::forceStandIn(true);
    engine = std::make_unique<PlaybackEngine>(&observer);
    engine->start(testMedia("short.mp4"));
    bool ran = observer.waitFor([&] { return countOf(observer.all, Event::Position) > 0; });
    double start = monotonicSeconds();
    double from = engine->position();
    std::this_thread::sleep_for(400ms);
    double moved = engine->position() - from;
    double elapsed = monotonicSeconds() - start;
    engine.reset();
    AudioOutput::forceStandIn(false);
    ASSERT_TRUE(ran);
    EXPECT_NEAR(moved, elapsed, 0.06);
    auto errors = observer.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("sound"), std::string::npos) << errors[0];
}

} // namespace
} // namespace quillon::player::test
