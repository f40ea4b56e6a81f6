#pragma once
// What the playback engine tells its owner. Reports arrive on the engine's own threads;
// an observer hands them over to whatever thread owns its state and never blocks.

#include <string>

namespace quillon::player {

enum PlaybackReport {
    PLAYBACK_POSITION = 1001, // data: [position seconds, duration seconds]
    PLAYBACK_STOPPED = 1002,  // no data; the very last report of a playback
    PLAYBACK_DURATION = 1003, // data: [0.0, duration seconds]; once, after the media is open
    PLAYBACK_CLICK = 1004,    // no data; a mouse press on the picture (sent by the view)
};

class PlaybackObserver {
public:
    virtual ~PlaybackObserver() = default;
    // `data` points at two doubles or is null, as the code says.
    virtual void playbackReport(int code, const double* data) = 0;
    // Something the user should read: the media cannot be opened, no sound device, ...
    // A failure that ends the playback is followed by PLAYBACK_STOPPED.
    virtual void playbackError(const std::string& message) = 0;
    // A new picture is on show; fetch it with PlaybackEngine::shownPicture().
    virtual void pictureChanged() {}
    // The media's own subtitles gained one (they are read ahead of the pictures, but a
    // paused picture may be on show before the subtitle at its time was read).
    virtual void subtitlesChanged() {}
};

} // namespace quillon::player
