#pragma once
// What the threads of one playback share: the stop flag, pause and step requests, the
// clocks, and the marks an exact seek leaves for the decoders (what to drop, which seek a
// picture was chosen for). The engine owns it; the reader, the decoders, the sound output
// and the picture refresh each hold a reference.

#include "player/playback_clock.h"

#include <atomic>
#include <cmath>
#include <memory>

namespace quillon::player {

struct PlaybackState {
    std::atomic<bool> quit{false};

    std::atomic<double> duration{0};
    std::atomic<double> startTime{0}; // container time of the media's start

    // Pause and step (commands from the controlling thread).
    std::atomic<bool> paused{false};
    std::atomic<bool> showNext{false}; // paused: show the next picture (after a seek or a step)
    std::atomic<bool> resumed{false};  // set by a resume, taken by the picture refresh

    // Clocks. Each is valid only for the current serial of its stream's packets; the
    // sound's and the picture's exist from the media's opening until the engine goes.
    std::unique_ptr<PlaybackClock> audioClock;
    std::unique_ptr<PlaybackClock> videoClock;
    PlaybackClock externalClock;
    // The sound's packet serial (null without sound), and the serial whose sound has all
    // been played: from then until the next seek the system clock, set where the sound
    // ended, runs on in its place, so that a longer picture plays to its end.
    const std::atomic<int>* audioSerial = nullptr;
    std::atomic<int> soundEndedSerial{-1};
    std::atomic<double> soundEndsAt{0.0 / 0.0}; // container time the last sound handed out ends at
    bool soundEnded() const { return audioSerial && soundEndedSerial.load() == audioSerial->load(); }

    // Bumped by every seek and every paused picture change: a position from before it is
    // not compared with one after.
    std::atomic<int> seekGeneration{0};

    // Exact seeks. Pictures from before videoDropBefore are dropped (for videoDropSerial);
    // videoEpoch is bumped by every seek, including one served by decoding on from where
    // the decoder stands (no flush, so no new serial): pictures chosen before it are not
    // shown. Sound before audioTrimTo is cut (for audioTrimSerial).
    std::atomic<double> videoDropBefore{-1e300};
    std::atomic<int> videoDropSerial{-1};
    std::atomic<int> videoEpoch{0};
    std::atomic<double> decodedFront{-1e300}; // time of the latest picture decoded
    std::atomic<int> decodedFrontSerial{-1};
    std::atomic<double> audioTrimTo{-1e300};
    std::atomic<int> audioTrimSerial{-1};

    // The clock everything follows: the sound's while there is sound, else the system
    // clock (which a picture-only playback sets from its first picture). Container time.
    double masterClock() const
    {
        return audioClock && !soundEnded() ? audioClock->get() : externalClock.get();
    }
};

} // namespace quillon::player
