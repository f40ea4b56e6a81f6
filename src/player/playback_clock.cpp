/*
 * Stores a time as its offset from the monotonic clock, so that it runs without being updated.
 * Setting replaces the offset, following nudges it, and a pause keeps the time itself, from which
 * resuming works out a new offset.
 */
#include "player/playback_clock.h"

#include <chrono>
#include <cmath>

namespace quillon::player {

double monotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double PlaybackClock::get() const
{
    return getAt(monotonicSeconds());
}

double PlaybackClock::getAt(double now) const
{
    std::lock_guard lock(m_mutex);
    if (m_queueSerial && m_queueSerial->load() != m_serial)
        return NAN;
    if (m_paused)
        return m_pts;
    return m_drift + now;
}

void PlaybackClock::set(double pts, int serial)
{
    setAt(pts, serial, monotonicSeconds());
}

void PlaybackClock::setAt(double pts, int serial, double now)
{
    std::lock_guard lock(m_mutex);
    m_pts = pts;
    m_lastUpdated = now;
    m_drift = pts - now;
    m_serial = serial;
}

void PlaybackClock::follow(double pts, int serial, double now)
{
    {
        std::lock_guard lock(m_mutex);
        double running = m_drift + now;
        double difference = pts - running;
        if (serial == m_serial && !m_paused && !std::isnan(difference) && std::fabs(difference) < 0.1) {
            // A difference of 0.04 moves the clock by 0.005. Larger jumps, a new serial or a clock
            // never set go to setAt(), called after the lock is released because it locks again.
            m_drift += difference / 8;
            m_pts = m_drift + now;
            m_lastUpdated = now;
            return;
        }
    }
    setAt(pts, serial, now);
}

void PlaybackClock::setPaused(bool paused)
{
    double now = monotonicSeconds();
    std::lock_guard lock(m_mutex);
    // A second pause would otherwise add the paused time to the frozen value.
    if (paused == m_paused)
        return;
    if (paused) {
        m_pts = m_drift + now; // freeze where it stands
    } else {
        // Frozen at 5.0 and resumed at 130, the offset becomes -125, so the clock goes on from
        // 5.0.
        m_drift = m_pts - now;
    }
    m_lastUpdated = now;
    m_paused = paused;
}

bool PlaybackClock::paused() const
{
    std::lock_guard lock(m_mutex);
    return m_paused;
}

double PlaybackClock::lastUpdated() const
{
    std::lock_guard lock(m_mutex);
    return m_lastUpdated;
}

int PlaybackClock::serial() const
{
    std::lock_guard lock(m_mutex);
    return m_serial;
}

} // namespace quillon::player
