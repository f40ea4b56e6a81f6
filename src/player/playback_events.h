#pragma once
// What a playback tells its owner: typed, one-way events. They arrive on the engine's own
// threads; an observer copies what it needs, hands it over to the thread that owns its
// state and returns at once. It never blocks there and never stops the engine from there.

#include <string>

namespace quillon::player {

class PlaybackObserver {
public:
    virtual ~PlaybackObserver() = default;
    // The media is open: its duration in seconds (0 when the container gives none). Once,
    // before any other event but errors.
    virtual void durationKnown(double seconds) {}
    // The master clock while playing: at most every 30 ms, rising between seeks, never
    // past duration − 0.01 s. None while paused.
    virtual void positionChanged(double position, double duration) {}
    // Every stream has played to its end (the last picture has had its time, the sound
    // has been heard): the engine has paused itself at `position` seconds. Once per
    // arrival; resuming there arrives again at once, a seek leaves the end.
    virtual void reachedEnd(double position) {}
    // Something the user should read: the media cannot be opened, no sound device, ...
    // A failure that ends the playback is followed by playbackStopped.
    virtual void playbackError(const std::string& message) {}
    // A new picture is on show; fetch it with PlaybackEngine::shownPicture().
    virtual void pictureChanged() {}
    // The media's own subtitles gained one (they are read ahead of the pictures, but a
    // paused picture may be on show before the subtitle at its time was read).
    virtual void subtitlesChanged() {}
    // The very last event of a playback: its threads are ending and all it held is freed.
    virtual void playbackStopped() {}
};

} // namespace quillon::player
