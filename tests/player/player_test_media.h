#pragma once
// Generated media for the playback tests, made once per build tree with the real
// transcoder and kept under the build folder. Every picture carries its frame number
// as 16 black-or-white columns (bit i in column i), so a test reads back which frame is
// on show; the sound is silent but for a 1 kHz beep in the first 50 ms of every second.

#include "player/playback_engine.h"
#include "player/video_picture.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quillon::player::test {

constexpr int kFrameRate = 25;

// The frame number encoded in a picture, -1 when unreadable.
int frameNumberOf(const VideoPicture& picture);

// Path of a generated file; made on first use. `name` picks the kind:
//   "av.mp4"        10 s, 25 fps, H.264 with B-frames and a key frame every second, beeps
//   "short.mp4"     2 s of the same
//   "video.mp4"     2 s picture only
//   "longvideo.mp4" 2 s of picture with 1 s of sound (beeps)
//   "longsound.mp4" 1 s of picture with 2 s of sound
//   "slow.mp4"      3 s of 1280 × 720 picture, the counter on its middle rows, one key frame:
//                   an exact seek decodes for a while, so its small copy shows first
//   "audio.m4a"     3 s sound only (beeps)
//   "tail.wav"      1.5 s sound only (beeps)
//   "vfr.mkv"       variable frame rate with B-frames: frames 0..50 every 40 ms, then every 60 ms
//   "subtitled.mp4" "short.mp4" with a text subtitle stream: "First cue" 0.2-0.9 s,
//                   "Second cue\non two lines" 1.0-1.8 s
//   "dvdsub.mkv"    "video.mp4" with a DVD (picture) subtitle stream: kDvdSubtitleBlocks
//   "chapters.mp4"  the 10 s file with chapters at 0, 2.5 and 6 s
//   "truncated.mp4" the first half of a file whose index is at its end
//   "text.mp4"      a text file with a media name
std::string testMedia(const std::string& name);

// A picture subtitle of "dvdsub.mkv": a solid block on the 160 × 32 picture. One with
// no end (as Blu-ray subtitles come) stays on until the next one starts.
struct SubtitleBlock {
    double start, end; // seconds; end NAN: none given
    int x, y, width, height;
    uint32_t argb;
};
inline const std::vector<SubtitleBlock> kDvdSubtitleBlocks = {
    {0.4, 1.0, 20, 4, 40, 12, 0xffffff00},         // yellow, left
    {1.2, 0.0 / 0.0, 60, 10, 40, 12, 0xff00ff00},  // green, middle, until the next
    {1.6, 1.8, 100, 16, 40, 12, 0xffff0000},       // red, right
};

// How many of the process's open files are `path` (a file left open by a playback).
int openCopiesOf(const std::string& path);

// Media time of frame `n` in "vfr.mkv".
double vfrFrameTime(int n);

// What RecordingObserver keeps of each event.
enum class Event { Duration, Position, End, Stopped };

// Collects an engine's events and lets a test wait for them.
class RecordingObserver : public PlaybackObserver {
public:
    struct Report {
        Event code;
        double data[2]; // Duration: [0, seconds]; Position: [position, duration]; End: [position, 0]
        double at;      // monotonic seconds
    };
    void durationKnown(double seconds) override;
    void positionChanged(double position, double duration) override;
    void reachedEnd(double position) override;
    void playbackStopped() override;
    void playbackError(const std::string& message) override;
    void pictureChanged() override;

    // Waits until `done` holds (checked under the lock) or `seconds` pass.
    bool waitFor(const std::function<bool()>& done, double seconds = 5.0);
    int count(Event code);
    std::vector<Report> reports();
    std::vector<std::string> errors();
    int pictures();

    std::mutex mutex; // guards everything below; waitFor's predicate runs under it
    std::vector<Report> all;
    std::vector<std::string> messages;
    int pictureCount = 0;

private:
    void record(Event code, double first, double second);
    std::condition_variable m_changed;
};

// Seconds of the tests' time outs.
constexpr double kWait = 5.0;

} // namespace quillon::player::test
