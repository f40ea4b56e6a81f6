#pragma once
// PlayerPane: the media with the current cue's text under it, play/pause, frame steps
// back and on, mute, volume, a seek bar, the elapsed and total time to the millisecond
// and the number of the picture on show. It follows the playback by emitting
// `positionChanged` (at display rate while playing, so a cursor glides), and jumps where
// the editor asks with `seekTo` / `showCueAndSeek`. The editor finds the cue at a
// position and hands its text back with `setCueText`; the pane keeps no cues itself.

#include "gui/player/playback_session.h"

#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;
class QToolButton;

namespace quillon::gui {

class CueStrip;
class LevelBar;
class VideoView;

class PlayerPane : public QWidget {
    Q_OBJECT
public:
    explicit PlayerPane(QWidget* parent = nullptr);
    ~PlayerPane() override;

    // The media the play button plays; cleared when a playback stops.
    void setMediaPath(const QString& path);
    QString mediaPath() const { return m_mediaPath; }

    bool isOpen() const { return m_open; }
    bool isPlaying() const { return m_playing; }
    double duration() const { return m_duration; }
    // The level unmuting restores, 0..128.
    int volume() const { return m_volume; }
    bool muted() const;

    VideoView* videoView() const { return m_video; }
    CueStrip* cueStrip() const { return m_cue; }
    LevelBar* seekBar() const { return m_seekBar; }
    LevelBar* volumeBar() const { return m_volumeBar; }
    QLabel* elapsedLabel() const { return m_elapsed; }
    QLabel* totalLabel() const { return m_total; }
    QLabel* frameLabel() const { return m_frame; }
    QToolButton* stepBackButton() const { return m_stepBackButton; }
    QToolButton* stepOnButton() const { return m_stepOnButton; }
    PlaybackSession* session() const { return m_session; }

    // "HH:MM:SS.mmm", to the nearest millisecond.
    static QString clockText(double seconds);

public slots:
    // The play button: resumes, or starts the media (asking for a file when none is set).
    void play();
    void pause();
    // Space, clicks on the picture, the end of the media: play ⇄ pause while open.
    void togglePlay();
    // Space outside the pane: starts the media when none is open, else play ⇄ pause.
    void playOrPause();
    void stopPlayback();
    // The next or the previous picture, exactly; while playing, either pauses.
    void stepFrame();
    void stepBack();
    // Jumps to `seconds` from the start. With media set but not open yet, opens it paused
    // and silent on the picture at `seconds`, where the first play starts.
    void seekTo(double seconds);
    void showCueAndSeek(const QString& text, double seconds);
    // Plays from `start` and pauses at `end` (seconds), opening the media when needed.
    void playRange(double start, double end);
    void setCueText(const QString& text);
    void mute();
    void unmute();

signals:
    void positionChanged(double seconds);
    void playbackStarted();
    void playbackStopped();
    void errorReported(const QString& message);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Starts the media at m_mediaPath; `paused`: on its first picture, silent.
    void open(bool paused);
    void onDuration(double seconds);
    void onPosition(double position, double duration);
    void onEnded(double position);
    void onPicture();
    // One picture on (+1) or back (−1).
    void step(int direction);
    // At the end of the media, play starts again from its beginning.
    void leaveEnd();
    void onStopped();
    void onError(const QString& message);
    void followClock();
    // Time labels, seek bar and followers at `position` seconds.
    void showPosition(double position);
    // The media's own subtitles at the picture on show.
    void showMediaSubtitles();
    void showPlaying(bool playing);
    int barPosition(double seconds) const;

    PlaybackSession* m_session;
    VideoView* m_video;
    CueStrip* m_cue;
    QToolButton* m_playButton;
    QToolButton* m_pauseButton;
    QToolButton* m_muteButton;
    QToolButton* m_unmuteButton;
    QToolButton* m_stepBackButton;
    QToolButton* m_stepOnButton;
    LevelBar* m_volumeBar;
    LevelBar* m_seekBar;
    QLabel* m_elapsed;
    QLabel* m_total;
    QLabel* m_frame;
    QTimer m_follow;

    QString m_mediaPath;
    QString m_lastError;
    bool m_open = false;
    bool m_ready = false; // the media is open (its duration came)
    bool m_playing = false;
    bool m_skip = false;
    bool m_closing = false;
    bool m_atEnd = false; // the playback paused itself at the end of the media
    double m_duration = 0;
    double m_lastFollowed = -1;
    double m_pendingSeek = -1; // asked for before the media was open
    double m_seekTarget = -1;  // the time of the latest seek, until its picture shows
    double m_pauseAt = -1;     // the end of a range being played
    double m_rangeStart = 0;
    bool m_rangeEntered = false;
    int m_volume = 64;
};

} // namespace quillon::gui
