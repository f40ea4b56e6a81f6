#pragma once
// PlaybackSession: one playback engine at a time, seen from the user-interface thread.
// The engine reports on its own threads; the session carries every report over as a
// queued call and emits it as a signal on the thread that owns the session. Reports of
// an engine that has since been stopped or replaced are dropped.

#include "player/playback_engine.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

namespace quillon::gui {

class PlaybackSession : public QObject, private player::PlaybackObserver {
    Q_OBJECT
public:
    explicit PlaybackSession(QObject* parent = nullptr);
    ~PlaybackSession() override;

    // Stops any playback and starts `path`; `paused`: opened showing its first picture,
    // silent until togglePause.
    void play(const QString& path, bool paused = false);
    // Ends the playback and waits for its threads; `stopped` has been emitted when this
    // returns, unless nothing was playing.
    void stop();
    bool isOpen() const { return m_engine != nullptr; }

    void togglePause();
    bool paused() const;
    void seekToFraction(double fraction);
    void seekTo(double seconds);
    void seekBy(double seconds);
    void seekChapter(int direction);
    void stepFrame();
    void stepBack();
    void setVolume(int volume); // 0..128

    // The playback clock now (for drawing a cursor between reports); NAN when unknown.
    double clock() const;
    bool hasVideo() const;
    // Every picture of the video has its small seek copy (see SeekPreview).
    bool seekPreviewReady() const;
    // Nominal pictures a second of the video; 0 when none.
    double frameRate() const;
    std::shared_ptr<const player::VideoPicture> picture() const;
    std::vector<float> recentSamples(int count) const;
    QString subtitleAt(double seconds) const;
    std::vector<std::shared_ptr<const player::SubtitleImage>> subtitleImagesAt(double seconds) const;

signals:
    void durationReported(double seconds);
    void positionReported(double position, double duration);
    // The media played to its end and the playback paused itself there.
    void ended(double position);
    void stopped();
    void errorReported(const QString& message);
    void pictureReady();
    // The media's own subtitles changed: the picture on show may need other ones.
    void subtitlesUpdated();

private:
    void durationKnown(double seconds) override;
    void positionChanged(double position, double duration) override;
    void reachedEnd(double position) override;
    void playbackStopped() override;
    void playbackError(const std::string& message) override;
    void pictureChanged() override;
    void subtitlesChanged() override;
    void finish();
    // Runs `deliver` on the session's thread unless the playback it came from has ended.
    template <typename Deliver>
    void handOver(Deliver deliver);

    std::unique_ptr<player::PlaybackEngine> m_engine;
    std::atomic<int> m_generation{0};
    std::atomic<bool> m_picturePending{false};
    std::atomic<bool> m_subtitlesPending{false};
};

} // namespace quillon::gui
