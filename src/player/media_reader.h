#pragma once
// MediaReader: the reader thread of a playback. It reads packets from the container into
// the decoders' queues (and the media's own subtitles into their track), keeping the
// queues a little ahead, and serves seeks. Seeks are exact: the reader goes back to the
// key frame at or before the target and marks what the decoders must drop on their way
// forward to it; when the video decoder already stands past that key frame, it decodes on
// from there instead of going back. A seek far from its key frame shows the small copy of
// the target picture first (see SeekPreview).

#include "player/playback_state.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

struct AVFormatContext;

namespace quillon::player {

class PictureRefresh;
class SeekPreview;
class StreamDecoder;
class SubtitleTrack;

class MediaReader {
public:
    struct Streams {
        AVFormatContext* input = nullptr;
        StreamDecoder* video = nullptr; // null: none
        int videoStream = -1;
        StreamDecoder* audio = nullptr;
        int audioStream = -1;
        SubtitleTrack* subtitles = nullptr; // open or not
        SeekPreview* preview = nullptr;     // null: none
        PictureRefresh* pictures = nullptr; // shows the preview; with video only
    };
    explicit MediaReader(PlaybackState& state) : m_state(state) {}
    ~MediaReader() { stop(); }
    MediaReader(const MediaReader&) = delete;
    MediaReader& operator=(const MediaReader&) = delete;

    void start(const Streams& streams);
    // Ends the thread (with the state's quit flag set) and waits for it.
    void stop();

    // A seek to `containerSeconds`; a request made while an earlier one is still pending
    // replaces it: the last request wins.
    void requestSeek(double containerSeconds);
    // The target of the request not yet served; false when none is pending.
    bool pendingSeek(double& containerSeconds) const;
    // A seek is asked for and not yet in the queues (the streams' serials and marks may
    // still be those from before it).
    bool seeking() const { return m_seeking.load(); }
    // Room in a queue, or something to do: wake the reader.
    void wake();

private:
    void run();
    // Whether the video decoder can reach `target` by decoding on from where it stands.
    bool canDecodeOnTo(double target, bool ended) const;
    void decodeOnTo(double target);
    // Goes back to the key frame before `target`; the preview's target and seek as
    // `previewTarget` / `previewEpoch` when a copy may be worth showing.
    bool seekBackTo(double target, double& previewTarget, int& previewEpoch);
    void showPreview(double target, int epoch);
    bool queuesFull() const;

    PlaybackState& m_state;
    Streams m_streams;
    std::thread m_thread;

    mutable std::mutex m_seekMutex;
    bool m_seekPending = false;
    double m_seekTarget = 0; // container seconds
    std::atomic<bool> m_seeking{false};

    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
};

} // namespace quillon::player
