#pragma once
// PictureRefresh: the playback thread's side of the picture. It takes decoded pictures
// from their queue when they come due on the master clock, drops those too late to be
// worth showing, shows the first one after a start, seek or resume at once, and, while
// paused, shows the one a seek or a frame step asked for and sets every clock to it.

#include "player/frame_queue.h"
#include "player/playback_state.h"
#include "player/video_picture.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace quillon::player {

// Figures a playback keeps about itself (for tests and measurements).
struct PlaybackStats {
    int64_t picturesShown = 0;
    int64_t picturesDropped = 0;
    int64_t syncSamples = 0;     // pictures shown while the sound clock ran
    double syncErrorSum = 0;     // sum of |picture time - sound clock| at showing
    double syncErrorMax = 0;
    int64_t syncErrorsOver40ms = 0;
};

class PictureRefresh {
public:
    // `pictureChanged` is called whenever another picture is on show (on the thread that
    // put it there).
    PictureRefresh(PlaybackState& state, FrameQueue& frames, bool dropLatePictures,
                   std::function<void()> pictureChanged);

    // The serials that tell current pictures and sound from stale ones; set once the
    // media is open, before the first refresh. `audioSerial` is null without sound.
    void attach(const std::atomic<int>* videoSerial, const std::atomic<int>* audioSerial);
    // Shows the picture that is due, if any; lowers `remaining` (seconds) to the time
    // until the next one is. The playback thread's only entry.
    void refresh(double& remaining);
    // The small copy of a seek's target (see SeekPreview), unless the full picture of
    // that seek (`epoch`) is on show already or a later seek came.
    void showPreview(std::shared_ptr<const VideoPicture> picture, int epoch);

    // The last picture of the current seek has been on show for its whole duration by the
    // master clock (the playback thread's question at the end of the stream).
    bool lastPictureOver() const;

    std::shared_ptr<const VideoPicture> shownPicture() const;
    PlaybackStats stats() const;

private:
    void show(const DecodedFrame& entry);
    // How long the picture on show stays, from its own duration, against the master clock.
    double delayAgainstClock(double delay) const;

    PlaybackState& m_state;
    FrameQueue& m_frames;
    bool m_dropLate;
    std::function<void()> m_pictureChanged;
    const std::atomic<int>* m_videoSerial = nullptr;
    const std::atomic<int>* m_audioSerial = nullptr;

    // Playback thread only.
    double m_frameTimer = 0;
    int m_lastShownSerial = -1;
    int m_lastShownEpoch = -1;
    bool m_firstAfterResume = false;
    double m_lastShownPts = 0.0 / 0.0;
    double m_lastShownDuration = 0;

    mutable std::mutex m_pictureMutex;
    std::shared_ptr<const VideoPicture> m_picture;
    int m_pictureEpoch = -1; // the seek the full picture on show was decoded for
    mutable std::mutex m_statsMutex;
    PlaybackStats m_stats;
};

} // namespace quillon::player
