#pragma once
// One playback clock: a time that runs with the system clock from the last point it was
// set, and stands still while paused. A clock set under an older serial than its
// queue's current one reads as unknown (NAN) until it is set again after a seek.

#include <atomic>
#include <mutex>

namespace quillon::player {

// Monotonic seconds.
double monotonicSeconds();

class PlaybackClock {
public:
    // `queueSerial` is the serial the clock must match to be valid; null: always valid.
    explicit PlaybackClock(const std::atomic<int>* queueSerial = nullptr) : m_queueSerial(queueSerial) {}

    double get() const;
    double getAt(double now) const;
    void set(double pts, int serial);
    void setAt(double pts, int serial, double now);
    // Like setAt, but a small difference from the running time is taken in gradually,
    // so that a clock fed at a device's uneven pace runs evenly.
    void follow(double pts, int serial, double now);
    void setPaused(bool paused);
    bool paused() const;
    double lastUpdated() const;
    int serial() const;

private:
    mutable std::mutex m_mutex;
    const std::atomic<int>* m_queueSerial;
    double m_pts = 0.0 / 0.0;
    double m_drift = 0.0 / 0.0;
    double m_lastUpdated = 0;
    int m_serial = -1;
    bool m_paused = false;
};

} // namespace quillon::player
