/*
 * Owns the engine and relays its callbacks through the session's event loop. Each report is
 * stamped with the generation counter when it arrives and delivered only if the counter still has
 * that value. Picture and subtitle changes also share a pending flag per kind, so bursts collapse
 * into one call. Commands and queries go straight to the engine; without one, commands do nothing
 * and queries return an empty or neutral value.
 */
#include "gui/player/playback_session.h"

#include <QMetaObject>

#include <cmath>

namespace quillon::gui {

PlaybackSession::PlaybackSession(QObject* parent) : QObject(parent) {}

PlaybackSession::~PlaybackSession()
{
    // The engine is ended here, while the counter and flags its callbacks use still exist: they
    // are declared after m_engine and would otherwise be destroyed before it. No stopped signal is
    // emitted on this path.
    ++m_generation;
    m_engine.reset();
}

void PlaybackSession::play(const QString& path, bool paused)
{
    // Emits stopped for an earlier playback before the new engine exists, so directly connected
    // slots see isOpen() as false.
    stop();
    player::PlaybackOptions options;
    options.seekPreview = true; // long seeks show a small copy of the target at once
    options.startPaused = paused;
    // PlaybackObserver is a private base, so the conversion has to be made here; make_unique could
    // not do it itself.
    m_engine = std::make_unique<player::PlaybackEngine>(static_cast<player::PlaybackObserver*>(this), options);
    m_engine->start(path.toStdString());
}

void PlaybackSession::stop()
{
    if (!m_engine)
        return;
    // Whatever the old engine queued is dropped, before and while it winds down: its last
    // report (stopped) is sent from inside the reset and must not end the next playback.
    ++m_generation;
    m_engine.reset();
    // With the counter at 4, reports already queued carry 4 and those sent during the reset carry
    // 5; at 6 neither kind matches.
    ++m_generation;
    emit stopped();
}

// Reached through the queued playbackStopped report, so the engine is destroyed on the session's
// thread and not from inside its own callback.
void PlaybackSession::finish()
{
    if (!m_engine)
        return;
    ++m_generation;
    m_engine.reset(); // its threads have ended or are about to
    ++m_generation;
    emit stopped();
}

template <typename Deliver>
void PlaybackSession::handOver(Deliver deliver)
{
    // Read on the reporting thread at the time of the report; the queued lambda compares it with
    // the counter as it stands at delivery.
    const int generation = m_generation.load();
    QMetaObject::invokeMethod(
        this,
        [this, generation, deliver] {
            if (generation == m_generation.load())
                deliver();
        },
        Qt::QueuedConnection);
}

void PlaybackSession::durationKnown(double seconds)
{
    handOver([this, seconds] { emit durationReported(seconds); });
}

void PlaybackSession::positionChanged(double position, double duration)
{
    handOver([this, position, duration] { emit positionReported(position, duration); });
}

void PlaybackSession::reachedEnd(double position)
{
    handOver([this, position] { emit ended(position); });
}

void PlaybackSession::playbackStopped()
{
    handOver([this] { finish(); });
}

void PlaybackSession::playbackError(const std::string& message)
{
    // Copied before queuing, because the referenced string need not outlive this callback.
    QString text = QString::fromStdString(message);
    handOver([this, text] { emit errorReported(text); });
}

void PlaybackSession::pictureChanged()
{
    // One queued call at a time: a view that falls behind skips pictures, not the queue.
    if (m_picturePending.exchange(true))
        return;
    const int generation = m_generation.load();
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            // Cleared before the signal, so a picture arriving while slots run queues another
            // call. It is cleared for an outdated generation too, or the flag would stay set and
            // block later reports.
            m_picturePending = false;
            if (generation == m_generation.load())
                emit pictureReady();
        },
        Qt::QueuedConnection);
}

void PlaybackSession::subtitlesChanged()
{
    // Same scheme as pictureChanged, with its own flag so that neither kind of report holds back
    // the other.
    if (m_subtitlesPending.exchange(true))
        return;
    const int generation = m_generation.load();
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            m_subtitlesPending = false;
            if (generation == m_generation.load())
                emit subtitlesUpdated();
        },
        Qt::QueuedConnection);
}

void PlaybackSession::togglePause()
{
    if (m_engine)
        m_engine->TogglePause();
}

bool PlaybackSession::paused() const
{
    return m_engine && m_engine->paused();
}

void PlaybackSession::seekToFraction(double fraction)
{
    if (m_engine)
        m_engine->SeekToFraction(fraction);
}

void PlaybackSession::seekTo(double seconds)
{
    if (m_engine)
        m_engine->seekTo(seconds);
}

void PlaybackSession::seekBy(double seconds)
{
    if (m_engine)
        m_engine->seekBy(seconds);
}

void PlaybackSession::seekChapter(int direction)
{
    if (m_engine)
        m_engine->seekChapter(direction);
}

void PlaybackSession::stepFrame()
{
    if (m_engine)
        m_engine->stepFrame();
}

void PlaybackSession::stepBack()
{
    if (m_engine)
        m_engine->stepBack();
}

bool PlaybackSession::seekPreviewReady() const
{
    return m_engine && m_engine->seekPreviewComplete();
}

double PlaybackSession::frameRate() const
{
    return m_engine ? m_engine->frameRate() : 0.0;
}

void PlaybackSession::setVolume(int volume)
{
    // Goes to a free function and not to m_engine, so it can be called with no playback open.
    player::setPlaybackVolume(volume);
}

double PlaybackSession::clock() const
{
    // NAN compares unequal even to itself, so callers have to test it with std::isnan.
    return m_engine ? m_engine->position() : NAN;
}

bool PlaybackSession::hasVideo() const
{
    return m_engine && m_engine->hasVideo();
}

std::shared_ptr<const player::VideoPicture> PlaybackSession::picture() const
{
    return m_engine ? m_engine->shownPicture() : nullptr;
}

std::vector<float> PlaybackSession::recentSamples(int count) const
{
    return m_engine ? m_engine->recentSamples(count) : std::vector<float>{};
}

} // namespace quillon::gui

namespace quillon::gui {

QString PlaybackSession::subtitleAt(double seconds) const
{
    return m_engine ? QString::fromStdString(m_engine->subtitleAt(seconds)) : QString();
}

std::vector<std::shared_ptr<const player::SubtitleImage>> PlaybackSession::subtitleImagesAt(double seconds) const
{
    return m_engine ? m_engine->subtitleImagesAt(seconds) : std::vector<std::shared_ptr<const player::SubtitleImage>>{};
}

} // namespace quillon::gui
