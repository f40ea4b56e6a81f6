#pragma once
// PlaybackEngine: plays one media file on threads of its own — a playback thread (picture
// refresh, clocks, events), a reader (MediaReader), one decoder per stream and the sound
// output (SoundFeed) —
// with the sound clock as master and late pictures dropped. Seeks are exact: the reader
// seeks to the key frame before the target and the decoders run forward, dropping
// everything before it, so the first picture shown is the one at the target time.
//
// One engine plays one file once: start() it, control it from any one thread, and
// stop() or destroy it; a new file gets a new engine. Events go to the observer on the
// engine's threads (see playback_events.h); the observer must not call stop() from there.

#include "player/audio_output.h"
#include "player/frame_queue.h"
#include "player/media_reader.h"
#include "player/picture_refresh.h"
#include "player/playback_events.h"
#include "player/playback_state.h"
#include "player/seek_preview.h"
#include "player/sound_feed.h"
#include "player/stream_decoder.h"
#include "player/subtitle_image.h"
#include "player/subtitle_track.h"
#include "player/video_picture.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVFormatContext;

namespace quillon::player {

struct PlaybackOptions {
    int decoderThreads = 0; // 0: as many as the codec likes
    bool dropLatePictures = true;
    bool startPaused = false;
    // Makes a small copy of every picture in the background (see SeekPreview): after a
    // seek that must decode from a key frame, the copy of the target picture is shown
    // at once and the full picture replaces it when decoded.
    bool seekPreview = false;
    // Picture subtitles kept in memory (they are read again after a seek): beyond this,
    // those farthest from the newest one go.
    size_t subtitleImageBytes = 64u << 20;
};

class PlaybackEngine {
public:
    explicit PlaybackEngine(PlaybackObserver* observer, PlaybackOptions options = {});
    ~PlaybackEngine();
    PlaybackEngine(const PlaybackEngine&) = delete;
    PlaybackEngine& operator=(const PlaybackEngine&) = delete;

    // Opens and plays `path` on the engine's threads; returns at once. A file that
    // cannot be played gives playbackError and then playbackStopped.
    void start(const std::string& path);
    // Ends the playback and waits for all its threads; playbackStopped has been sent
    // when this returns. Harmless when already stopped.
    void stop();

    void TogglePause();
    bool paused() const { return m_state.paused.load(); }
    // A seek to f × duration (0 ≤ f ≤ 1). A request made while an earlier one is still
    // pending replaces it: the last request wins.
    void SeekToFraction(double fraction);
    // Seconds from the start of the media.
    void seekTo(double seconds);
    void seekBy(double seconds);
    // The next (+1) or previous (−1) chapter; ±600 s when the media has none.
    void seekChapter(int direction);
    // While paused: show the next picture. While playing: pause.
    void stepFrame();
    // While paused: show the picture before the one on show (an exact seek to it). While
    // playing: pause.
    void stepBack();

    // Seconds from the start of the media by the master clock; NAN when not known.
    double position() const;
    double duration() const { return m_state.duration.load(); }
    bool hasVideo() const { return m_hasVideo.load(); }
    bool hasAudio() const { return m_hasAudio.load(); }
    // The video's nominal pictures a second (0 without a picture or before it is known).
    double frameRate() const { return m_frameRate.load(); }
    bool running() const { return m_running.load(); }
    // The picture on show (null before the first one). Its pts is media time.
    std::shared_ptr<const VideoPicture> shownPicture() const { return m_pictures.shownPicture(); }
    // The last `count` mono samples sent to the sound output, oldest first, in −1..1.
    std::vector<float> recentSamples(int count) const { return m_sound.recentSamples(count); }
    PlaybackStats stats() const { return m_pictures.stats(); }
    // Every picture has its small copy (PlaybackOptions::seekPreview).
    bool seekPreviewComplete() const;
    // The text of the media's own subtitles (its text subtitle stream) at `seconds`
    // from the start, lines separated by '\n'; empty when none is on.
    std::string subtitleAt(double seconds) const { return m_subtitles.textAt(seconds); }
    // The pictures of the media's own picture subtitles (DVD, Blu-ray) on at `seconds`;
    // the same objects for as long as the same subtitle stays on.
    std::vector<std::shared_ptr<const SubtitleImage>> subtitleImagesAt(double seconds) const
    {
        return m_subtitles.imagesAt(seconds);
    }

private:
    void run(std::string path);
    std::string openMedia(const std::string& path);
    void videoLoop();
    void audioLoop();
    void reportPosition();
    // Every stream has played out (see PlaybackObserver::reachedEnd).
    bool atEnd() const;
    void pauseAtEnd();
    void setPausedLocked(bool paused);
    void seekAbsolute(double containerSeconds);
    void shutDown();
    static int interruptCallback(void* self);

    PlaybackObserver* m_observer;
    PlaybackOptions m_options;
    PlaybackState m_state;

    std::thread m_playThread;
    std::thread m_videoThread;
    std::thread m_audioThread;
    std::atomic<bool> m_running{false};
    std::mutex m_stopMutex;
    std::mutex m_pauseMutex; // the controlling thread's pause and the end's

    // Wakes the playback thread early (commands, stop).
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;

    AVFormatContext* m_input = nullptr;
    int m_videoStream = -1;
    int m_audioStream = -1;
    std::unique_ptr<StreamDecoder> m_video;
    std::unique_ptr<StreamDecoder> m_audio;
    std::unique_ptr<SeekPreview> m_preview;
    SubtitleTrack m_subtitles;
    // Room for several pictures: a decoder running several frames at once on its threads
    // stalls when it cannot hand pictures on (with 3, 4K played at a fifth of the speed).
    FrameQueue m_videoFrames{8};
    FrameQueue m_audioFrames{9};
    PictureRefresh m_pictures;
    MediaReader m_reader;
    AudioOutput m_output;
    SoundFeed m_sound;
    std::atomic<bool> m_hasVideo{false};
    std::atomic<bool> m_hasAudio{false};
    std::atomic<double> m_frameRate{0};
    std::vector<double> m_chapterStarts; // container seconds
    // Set once the media is open: from then on the clocks, the decoders and the chapter
    // list exist and stay until the engine is destroyed, whatever thread looks at them.
    std::atomic<bool> m_opened{false};

    // Position reports (playback thread).
    double m_lastReport = 0;
    int m_reportedGeneration = -1;
    double m_reportedPosition = 0;
};

} // namespace quillon::player
