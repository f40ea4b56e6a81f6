#include "player/picture_refresh.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>

namespace quillon::player {
namespace {

constexpr double kSyncThresholdMax = 0.1;
constexpr double kNoSyncBeyond = 10.0;

} // namespace

PictureRefresh::PictureRefresh(PlaybackState& state, FrameQueue& frames, bool dropLatePictures,
                               std::function<void()> pictureChanged)
    : m_state(state), m_frames(frames), m_dropLate(dropLatePictures), m_pictureChanged(std::move(pictureChanged))
{
}

void PictureRefresh::attach(const std::atomic<int>* videoSerial, const std::atomic<int>* audioSerial)
{
    m_videoSerial = videoSerial;
    m_audioSerial = audioSerial;
}

double PictureRefresh::delayAgainstClock(double delay) const
{
    if (!m_state.audioClock)
        return delay; // the picture is master (through the external clock it follows)
    // Once the sound is over, the system clock that took over from it.
    double diff = m_state.videoClock->get() - m_state.masterClock();
    // The sound clock is smooth (see PlaybackClock::follow), so the picture follows it
    // closely instead of waiting for a frame's worth of difference as ffplay does.
    if (!std::isnan(diff) && std::fabs(diff) < kNoSyncBeyond)
        delay = std::max(0.0, delay + diff);
    return delay;
}

void PictureRefresh::show(const DecodedFrame& entry)
{
    auto picture = VideoPicture::fromFrame(entry.frame, entry.pts - m_state.startTime, entry.duration);
    m_state.videoClock->set(entry.pts, entry.serial);
    if ((!m_state.audioClock || m_state.soundEnded()) && std::isnan(m_state.externalClock.get()))
        m_state.externalClock.set(entry.pts, 0);
    // The first picture after a start, seek or resume is shown at once, before the sound
    // runs; only the pictures that follow are timed against it.
    bool timed = m_lastShownSerial == entry.serial && !m_firstAfterResume;
    m_firstAfterResume = false;
    if (m_state.audioClock && !m_state.paused && timed) {
        double sound = m_state.audioClock->get();
        if (!std::isnan(sound) && !std::isnan(entry.pts)) {
            double error = std::fabs(entry.pts - sound);
            std::lock_guard lock(m_statsMutex);
            m_stats.syncSamples++;
            m_stats.syncErrorSum += error;
            m_stats.syncErrorMax = std::max(m_stats.syncErrorMax, error);
            m_stats.syncErrorsOver40ms += error > 0.040;
        }
    }
    m_lastShownSerial = entry.serial;
    m_lastShownEpoch = entry.epoch;
    m_lastShownPts = entry.pts;
    m_lastShownDuration = entry.duration;
    {
        std::lock_guard lock(m_statsMutex);
        m_stats.picturesShown++;
    }
    {
        std::lock_guard lock(m_pictureMutex);
        m_picture = std::move(picture);
        m_pictureEpoch = entry.epoch;
    }
    if (m_pictureChanged)
        m_pictureChanged();
}

void PictureRefresh::refresh(double& remaining)
{
    if (m_state.resumed.exchange(false)) {
        m_frameTimer = monotonicSeconds(); // the pause is not time the pictures are late by
        m_firstAfterResume = true;
    }
    for (;;) {
        DecodedFrame next;
        if (!m_frames.peek(next))
            return;
        if (next.serial != m_videoSerial->load() || next.epoch != m_state.videoEpoch.load()) {
            m_frames.dropFront();
            continue;
        }
        if (m_state.paused && !m_state.showNext)
            return;
        double now = monotonicSeconds();
        if (m_lastShownSerial != next.serial)
            m_frameTimer = now;

        if (m_state.paused) {
            // After a seek or a step while paused: show the picture at once and let every
            // clock stand at its time, so that resuming starts from there.
            m_state.showNext = false;
            DecodedFrame entry;
            m_frames.pop(entry);
            if (m_state.audioClock) {
                m_state.audioClock->set(entry.pts, m_audioSerial->load());
                m_state.audioTrimTo = entry.pts;
                m_state.audioTrimSerial = m_audioSerial->load();
            }
            m_state.externalClock.set(entry.pts, 0);
            ++m_state.seekGeneration;
            show(entry);
            av_frame_free(&entry.frame);
            return;
        }

        // The first picture after a seek is due at once (its clock is not set yet); the
        // ones after it when the picture before has had its time.
        double lastDuration = m_lastShownSerial == next.serial ? m_lastShownDuration : 0.0;
        if (m_lastShownSerial == next.serial && !std::isnan(m_lastShownPts) && !std::isnan(next.pts)) {
            double gap = next.pts - m_lastShownPts;
            if (gap > 0 && gap < kNoSyncBeyond)
                lastDuration = gap;
        }
        double delay = delayAgainstClock(lastDuration);
        if (now < m_frameTimer + delay) {
            remaining = std::min(remaining, m_frameTimer + delay - now);
            return;
        }
        m_frameTimer += delay;
        if (delay > 0 && now - m_frameTimer > kSyncThresholdMax)
            m_frameTimer = now;

        DecodedFrame after;
        if (m_dropLate && m_state.audioClock && m_frames.peek(after, 1) && after.serial == next.serial) {
            double span = std::isnan(after.pts) || std::isnan(next.pts) ? next.duration : after.pts - next.pts;
            if (now > m_frameTimer + span) {
                m_frames.dropFront();
                m_lastShownPts = next.pts;
                m_lastShownDuration = next.duration;
                std::lock_guard lock(m_statsMutex);
                m_stats.picturesDropped++;
                continue;
            }
        }
        DecodedFrame entry;
        m_frames.pop(entry);
        show(entry);
        av_frame_free(&entry.frame);
        return;
    }
}

void PictureRefresh::showPreview(std::shared_ptr<const VideoPicture> picture, int epoch)
{
    {
        std::lock_guard lock(m_pictureMutex);
        if (m_pictureEpoch == epoch || m_state.videoEpoch.load() != epoch)
            return; // the full picture is there already, or another seek came
        m_picture = std::move(picture);
    }
    if (m_pictureChanged)
        m_pictureChanged();
}

bool PictureRefresh::lastPictureOver() const
{
    if (m_lastShownSerial != m_videoSerial->load() || m_lastShownEpoch != m_state.videoEpoch.load() ||
        m_frames.size() > 0)
        return false;
    const double clock = m_state.masterClock();
    return !std::isnan(clock) && clock >= m_lastShownPts + m_lastShownDuration - 1e-3;
}

std::shared_ptr<const VideoPicture> PictureRefresh::shownPicture() const
{
    std::lock_guard lock(m_pictureMutex);
    return m_picture;
}

PlaybackStats PictureRefresh::stats() const
{
    std::lock_guard lock(m_statsMutex);
    return m_stats;
}

} // namespace quillon::player
