/*
 * Drives one playback session from buttons, bars, keys and the editor's calls, and turns what the
 * session reports back into labels, bar positions and positionChanged. Opening takes two steps:
 * open() starts the session, and onDuration marks the media ready, so a jump asked for in between
 * waits in m_pendingSeek. While playing, the followClock timer tells followers the time; while
 * paused, arriving pictures do it through showPosition. After a seek, m_skip holds the clock back
 * until the session has reported a position again. A stop ends in onStopped, which resets this
 * state and forgets the media path.
 */
#include "gui/player/player_pane.h"

#include "gui/player/cue_strip.h"
#include "gui/player/level_bar.h"
#include "gui/player/video_view.h"

#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QToolButton>

#include <cmath>
#include <utility>

namespace quillon::gui {
namespace {

const char* const kOpenFilter =
    "All Files (*);;avi Files (*.avi);;rmvb Files (*.rmvb);;3gp Files (*.3gp);;mp3 Files (*.mp3);;"
    "mp4 Files (*.mp4);;mpeg Files (*.ts);;flv Files (*.flv);;mov Files (*.mov)";

// The parent owns the button. With the default icon-only look, the caption shows only where the
// style supplies no icon.
QToolButton* makeButton(QWidget* parent, QStyle::StandardPixmap icon, const QString& caption, const QString& tip)
{
    auto* button = new QToolButton(parent);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setText(caption);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    // A click must not take the focus: the space key would then press the button again instead of
    // reaching keyPressEvent.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

PlayerPane::PlayerPane(QWidget* parent)
    : QWidget(parent),
      m_session(new PlaybackSession(this)),
      m_video(new VideoView(this)),
      m_cue(new CueStrip(this)),
      m_playButton(makeButton(this, QStyle::SP_MediaPlay, QStringLiteral(">"), tr("Play"))),
      m_pauseButton(makeButton(this, QStyle::SP_MediaPause, QStringLiteral("||"), tr("Pause"))),
      m_muteButton(makeButton(this, QStyle::SP_MediaVolume, QStringLiteral(")))"), tr("Mute"))),
      m_unmuteButton(makeButton(this, QStyle::SP_MediaVolumeMuted, QStringLiteral(")))"), tr("Sound on"))),
      m_stepBackButton(makeButton(this, QStyle::SP_MediaSkipBackward, QStringLiteral("|<"),
                                  tr("Previous frame (Shift+S or comma)"))),
      m_stepOnButton(makeButton(this, QStyle::SP_MediaSkipForward, QStringLiteral(">|"),
                                tr("Next frame (S or full stop)"))),
      m_volumeBar(new LevelBar(0, 128, this)),
      m_seekBar(new LevelBar(0, 1000, this)),
      m_elapsed(new QLabel(clockText(0), this)),
      m_total(new QLabel(clockText(0), this)),
      m_frame(new QLabel(this))
{
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(240, 200);
    m_playButton->setIconSize(QSize(32, 32));
    m_pauseButton->setIconSize(QSize(32, 32));
    // Play and pause share one place in the layout, as do mute and unmute, so one of each pair has
    // to be hidden. Which of the mute pair is hidden is also the muted state itself, read by
    // muted().
    m_pauseButton->hide();
    m_unmuteButton->hide();
    m_volumeBar->setValue(m_volume);
    m_volumeBar->setBarHeight(6);
    m_volumeBar->setToolTip(tr("Volume"));
    m_seekBar->setBarHeight(4);
    m_elapsed->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_frame->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_frame->setToolTip(tr("Number of the picture on show"));
    // The labels lie on the white band painted by paintEvent, so their text is black whatever the
    // palette of the desktop; a dark theme would give light text on white.
    for (QLabel* label : {m_elapsed, m_total, m_frame}) {
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(colours);
    }

    connect(m_playButton, &QToolButton::clicked, this, &PlayerPane::play);
    connect(m_pauseButton, &QToolButton::clicked, this, &PlayerPane::pause);
    connect(m_muteButton, &QToolButton::clicked, this, &PlayerPane::mute);
    connect(m_unmuteButton, &QToolButton::clicked, this, &PlayerPane::unmute);
    connect(m_stepBackButton, &QToolButton::clicked, this, &PlayerPane::stepBack);
    connect(m_stepOnButton, &QToolButton::clicked, this, &PlayerPane::stepFrame);
    connect(m_video, &VideoView::clicked, this, &PlayerPane::togglePlay);
    // With nothing open a move is not recorded, so m_volume, the level that unmuting restores,
    // stays as it was.
    auto volumeMoved = [this](int value) {
        if (!m_open)
            return;
        m_volume = value;
        m_session->setVolume(value);
    };
    connect(m_volumeBar, &LevelBar::moving, this, volumeMoved);
    connect(m_volumeBar, &LevelBar::moved, this, volumeMoved);
    // Serves both the drag and its end, so the picture follows the handle. The bar counts
    // thousandths of the duration: 250 on media of 200 s sets the target to 50 s and asks the
    // session for the fraction 0.25.
    auto seekMoved = [this](int value) {
        if (!m_open)
            return;
        m_skip = true;
        m_seekTarget = value / 1000.0 * m_duration;
        m_lastFollowed = -1;
        m_atEnd = false;
        m_session->seekToFraction(value / 1000.0);
    };
    connect(m_seekBar, &LevelBar::moving, this, seekMoved);
    connect(m_seekBar, &LevelBar::moved, this, seekMoved);

    connect(m_session, &PlaybackSession::durationReported, this, &PlayerPane::onDuration);
    connect(m_session, &PlaybackSession::positionReported, this, &PlayerPane::onPosition);
    connect(m_session, &PlaybackSession::stopped, this, &PlayerPane::onStopped);
    connect(m_session, &PlaybackSession::errorReported, this, &PlayerPane::onError);
    connect(m_session, &PlaybackSession::pictureReady, this, &PlayerPane::onPicture);
    connect(m_session, &PlaybackSession::ended, this, &PlayerPane::onEnded);
    connect(m_session, &PlaybackSession::subtitlesUpdated, this, &PlayerPane::showMediaSubtitles);

    // About 60 ticks a second; showPlaying starts and stops the timer.
    m_follow.setInterval(16);
    connect(&m_follow, &QTimer::timeout, this, &PlayerPane::followClock);
}

PlayerPane::~PlayerPane()
{
    // Set before the stop, because stop() emits stopped before it returns and onStopped would
    // otherwise update widgets and emit playbackStopped from a pane being destroyed.
    m_closing = true;
    m_follow.stop();
    m_session->stop();
}

void PlayerPane::setMediaPath(const QString& path)
{
    // Only remembers the path; play() or seekTo() opens it later. A jump still waiting was meant
    // for the previous media, so it is dropped.
    m_mediaPath = path;
    m_pendingSeek = -1;
}

bool PlayerPane::muted() const
{
    // Asks whether the button would show if the pane did. Plain isVisible() would say false for a
    // muted pane in a hidden window.
    return m_unmuteButton->isVisibleTo(this);
}

QString PlayerPane::clockText(double seconds)
{
    // Rounded, not cut: 1.7 s is 1699.99... ms in binary and must read .700.
    const long long ms = seconds > 0 ? std::llround(seconds * 1000) : 0;
    // 3725.5 s gives 3725500 ms, so whole is 3725 and the text 01:02:05.500.
    const long long whole = ms / 1000;
    return QString::asprintf("%02lld:%02lld:%02lld.%03lld", whole / 3600, whole / 60 % 60, whole % 60, ms % 1000);
}

int PlayerPane::barPosition(double seconds) const
{
    // Written as a negation so that a NaN duration is caught along with zero; the bar then stays
    // where it is instead of dividing by it.
    if (!(m_duration > 0))
        return m_seekBar->value();
    // 30 s of 120 s gives 250. A position past the reported end stays at 1000.
    return std::clamp(static_cast<int>(seconds * 1000 / m_duration), 0, 1000);
}

// Sets the pane's own state, buttons and timer; it does not touch the session, so callers pause or
// resume that themselves.
void PlayerPane::showPlaying(bool playing)
{
    m_playing = playing;
    m_playButton->setVisible(!playing);
    m_pauseButton->setVisible(playing);
    if (playing && m_open) {
        // Forgets the last reading so that the first tick after resuming is reported even if the
        // clock still shows the same time.
        m_lastFollowed = -1;
        m_follow.start();
    } else {
        m_follow.stop();
    }
}

void PlayerPane::leaveEnd()
{
    // Only onEnded sets this flag, and a seek or a frame step clears it, so play after either goes
    // on from the picture chosen and not from the beginning.
    if (!m_atEnd)
        return;
    m_atEnd = false;
    seekTo(0);
}

void PlayerPane::play()
{
    // Unlike togglePlay, this keeps m_pauseAt: a range halted by pause() and resumed here still
    // pauses at its end.
    if (m_open) {
        if (!m_playing) {
            leaveEnd();
            m_session->togglePause();
        }
        showPlaying(true);
        return;
    }
    if (m_mediaPath.isEmpty()) {
        QString chosen = QFileDialog::getOpenFileName(this, tr("Open media"), QString(), QString::fromLatin1(kOpenFilter));
        // Cancelling the dialog leaves the pane closed; playRange relies on m_open to notice that.
        if (chosen.isEmpty())
            return;
        m_mediaPath = chosen;
    }
    open(false);
}

void PlayerPane::open(bool paused)
{
    // Cleared here so that the message onStopped puts in the view comes from this playback and not
    // from an earlier one.
    m_lastError.clear();
    m_duration = 0;
    m_ready = false;
    m_atEnd = false;
    // A jump waiting for the media to open: nothing is followed until it is made.
    m_skip = m_pendingSeek >= 0;
    m_video->clear();
    m_frame->clear();
    m_session->play(m_mediaPath, paused);
    m_cue->setPlayed();
    // Has to come before showPlaying, which starts the follow timer only for open media.
    m_open = true;
    showPlaying(!paused);
    emit playbackStarted();
}

void PlayerPane::pause()
{
    // The session offers only a toggle, so without the check on m_playing a second pause would
    // resume playback.
    if (m_open && m_playing)
        m_session->togglePause();
    showPlaying(false);
}

void PlayerPane::togglePlay()
{
    if (!m_open)
        return;
    // Toggling by hand gives up a range being played, so that resuming does not stop at the old
    // end. followClock and playRange allow for this reset.
    m_pauseAt = -1;
    m_rangeEntered = false;
    if (!m_playing)
        leaveEnd();
    m_session->togglePause();
    showPlaying(!m_playing);
}

void PlayerPane::playOrPause()
{
    if (m_open)
        togglePlay();
    else
        play();
}

void PlayerPane::stopPlayback()
{
    m_session->stop(); // emits stopped before it returns, when something was open
}

void PlayerPane::step(int direction)
{
    if (!m_open)
        return;
    // Once stepped away from the end, play continues from the picture reached.
    m_atEnd = false;
    if (direction > 0)
        m_session->stepFrame();
    else
        m_session->stepBack();
    showPlaying(false);
}

void PlayerPane::stepFrame()
{
    step(+1);
}

void PlayerPane::stepBack()
{
    step(-1);
}

void PlayerPane::seekTo(double seconds)
{
    if (m_closing)
        return;
    if (!m_open) {
        // Media chosen but not opened yet (a row picked before the first play): it opens
        // paused, silent, on the picture at `seconds`, and the first play starts there.
        if (!m_mediaPath.isEmpty()) {
            // Set before open(), which looks at it to decide whether positions are ignored until
            // the jump is made.
            m_pendingSeek = seconds;
            open(true);
        }
        return;
    }
    if (!m_ready) {
        // A later request overwrites an earlier one, so when several rows are picked during
        // opening only the last is sought.
        m_pendingSeek = seconds; // made once the media is open
        m_skip = true;
        return;
    }
    m_skip = true;
    m_seekTarget = seconds;
    // Without this a jump back of under 0.1 s, say from 10.05 to 10.00, would pass for clock
    // wobble in followClock and not be reported.
    m_lastFollowed = -1;
    m_atEnd = false;
    m_seekBar->setValue(barPosition(seconds));
    m_session->seekTo(seconds);
}

void PlayerPane::showCueAndSeek(const QString& text, double seconds)
{
    // Does nothing while closed, whereas seekTo alone would open the media that is set.
    if (m_closing || !m_open)
        return;
    setCueText(text);
    seekTo(seconds);
}

void PlayerPane::playRange(double start, double end)
{
    // play() may show the file dialog, hence the second look at m_open. The start is left in
    // m_pendingSeek for onDuration to carry out, as the media has only begun to open.
    if (!m_open) {
        play();
        if (!m_open)
            return;
        m_pendingSeek = start;
    } else {
        seekTo(start);
        if (!m_playing)
            togglePlay();
    }
    // Stored last, because togglePlay above clears m_pauseAt and the range would be lost.
    m_rangeStart = start;
    m_pauseAt = end;
}

void PlayerPane::setCueText(const QString& text)
{
    m_cue->setText(text);
}

void PlayerPane::mute()
{
    // Read before the bar goes to 0; otherwise unmuting would restore silence.
    m_volume = m_volumeBar->value();
    m_volumeBar->setValue(0);
    m_session->setVolume(0);
    m_muteButton->hide();
    m_unmuteButton->show();
}

void PlayerPane::unmute()
{
    m_session->setVolume(m_volume);
    m_volumeBar->setValue(m_volume);
    m_muteButton->show();
    m_unmuteButton->hide();
}

void PlayerPane::onDuration(double seconds)
{
    if (m_closing)
        return;
    m_duration = seconds;
    // Must be set before the waiting jump is made: seekTo would otherwise put it back in
    // m_pendingSeek, and the line after it would erase it.
    m_ready = true;
    m_total->setText(clockText(seconds));
    if (m_pendingSeek >= 0) {
        seekTo(m_pendingSeek);
        m_pendingSeek = -1;
    }
    // Sound without a picture: the view fetches samples itself at each repaint, so nothing has to
    // be pushed from here.
    if (!m_session->hasVideo()) {
        PlaybackSession* session = m_session;
        m_video->setWaveSource([session](int count) { return session->recentSamples(count); });
    }
}

void PlayerPane::onPosition(double position, double duration)
{
    if (m_closing || !m_open)
        return;
    // The first report after a seek is dropped, and the ones after it count again. While a jump
    // still waits for the media to open, reports are dropped without ending the wait.
    if (m_skip) {
        if (m_pendingSeek < 0)
            m_skip = false; // may still be the position from before the seek
        return;
    }
    if (position <= 0)
        return;
    if (duration > 0)
        m_duration = duration;
    showPosition(position);
}

void PlayerPane::onEnded(double position)
{
    if (m_closing || !m_open)
        return;
    // The session stays open at the end; the flag makes the next play start from 0 through
    // leaveEnd.
    m_atEnd = true;
    m_pauseAt = -1;
    m_rangeEntered = false;
    // Before showPosition, which emits positionChanged only once the follow timer has stopped; the
    // other way round followers would miss the final position.
    showPlaying(false);
    showPosition(position);
}

void PlayerPane::onPicture()
{
    auto picture = m_session->picture();
    // The view gets the picture first, since showMediaSubtitles takes its time from the picture
    // the view holds.
    m_video->setPicture(picture);
    showMediaSubtitles();
    const double rate = m_session->frameRate();
    // Time multiplied by rate: a picture at 2.0 s and 25 pictures a second reads #50. Rounding
    // absorbs times that fall just short of a whole number. With no known rate the label is empty.
    m_frame->setText(picture && rate > 0 ? QStringLiteral("#%1").arg(std::llround(picture->pts() * rate)) : QString());
    if (!picture || !m_open || m_playing || m_closing) {
        if (m_playing)
            m_seekTarget = -1; // playing on from there: the target is behind
        return;
    }
    // Paused, no positions are reported: a seek or a frame step shows its time here. The
    // time shown is the one asked for (the start of a cue, say) for as long as the picture
    // on show covers it: the small seek copy and then the full picture of the same seek
    // both do, and a cue starting between two pictures stays the cue shown. A picture well
    // before the target is one from before the seek (the first picture of media opened
    // on a cue): the seek's own is still to come.
    if (m_seekTarget >= 0 && picture->pts() < m_seekTarget - 0.5)
        return;
    // How long a picture is taken to last: 0.04 s at 25 a second, or half a second when the rate
    // is unknown.
    const double nominal = rate > 0 ? 1.0 / rate : 0.5;
    // A picture at 12.32 s that covers a target of 12.34 leaves 12.34 on the label. The target is
    // kept for the next picture of the same seek.
    if (m_seekTarget >= 0 && picture->covers(m_seekTarget, nominal)) {
        showPosition(m_seekTarget);
        return;
    }
    // This picture lies outside the target, as after frame steps, so its own time counts from here
    // on.
    m_seekTarget = -1;
    showPosition(picture->pts());
}

void PlayerPane::showPosition(double position)
{
    m_elapsed->setText(clockText(position));
    m_total->setText(clockText(m_duration));
    // The bar is left alone during a drag, or the handle would jump away from under the mouse.
    if (!m_seekBar->dragging())
        m_seekBar->setValue(barPosition(position));
    // While the timer runs, followClock already emits finer positions; a second source here would
    // make the cursor jitter.
    if (!m_follow.isActive())
        emit positionChanged(position);
}

void PlayerPane::followClock()
{
    if (m_closing || !m_open || !m_playing || m_skip)
        return;
    double now = m_session->clock();
    if (std::isnan(now) || now < 0 || now == m_lastFollowed)
        return;
    // The sound clock wobbles by a few milliseconds with the device's timing: the cursor
    // does not step back for that, only for a seek.
    if (now < m_lastFollowed && m_lastFollowed - now < 0.1)
        return;
    m_lastFollowed = now;
    // Until the clock has been seen inside the range it may still show the time from
    // before the seek.
    if (m_pauseAt >= 0 && now >= m_rangeStart - 0.25 && now < m_pauseAt)
        m_rangeEntered = true;
    // For a range from 10 to 12, a leftover reading of 50 does not end it. Once a reading from
    // 9.75 up to 12 has been seen, the first one at 12 or later pauses.
    if (m_pauseAt >= 0 && m_rangeEntered && now >= m_pauseAt) {
        // The range's end, not the clock a moment past it: the cue played stays the one
        // shown, under the time it ends at.
        const double end = m_pauseAt;
        // Clears m_pauseAt, hence the copy above, and stops the timer, so that showPosition then
        // emits the end to followers.
        togglePlay();
        showPosition(end);
        return;
    }
    // Only followers hear of each tick; the labels and the seek bar move with the session's own
    // reports in onPosition.
    emit positionChanged(now);
}

void PlayerPane::onStopped()
{
    m_open = false;
    m_ready = false;
    m_pendingSeek = -1;
    m_pauseAt = -1;
    m_follow.stop();
    m_playing = false;
    // From here on widgets are changed and a signal goes out, which must not happen during
    // destruction.
    if (m_closing)
        return;
    // Shows the last error in place of the picture, or the idle text when there was none.
    m_video->clear(m_lastError);
    m_cue->setText(QString());
    showPlaying(false);
    m_elapsed->setText(clockText(0));
    m_total->setText(clockText(0));
    m_frame->clear();
    m_atEnd = false;
    m_seekBar->setValue(0);
    // The next play asks for a file unless setMediaPath is called first.
    m_mediaPath.clear();
    emit playbackStopped();
}

void PlayerPane::showMediaSubtitles()
{
    // Also runs when subtitles arrive after their picture, so it reads the picture on show instead
    // of taking one as an argument.
    auto picture = m_video->picture();
    if (!picture)
        return;
    m_video->setSubtitle(m_session->subtitleAt(picture->pts()));
    m_video->setSubtitleImages(m_session->subtitleImagesAt(picture->pts()));
}

void PlayerPane::onError(const QString& message)
{
    m_lastError = message;
    emit errorReported(message);
}

void PlayerPane::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_P:
        // Does nothing while no media is open, so space in the pane never brings up the file
        // dialog, unlike playOrPause.
        togglePlay();
        break;
    case Qt::Key_S:
        if (event->modifiers() & Qt::ShiftModifier)
            stepBack();
        else
            stepFrame();
        break;
    case Qt::Key_Period:
        stepFrame();
        break;
    case Qt::Key_Comma:
        stepBack();
        break;
    case Qt::Key_Left:
        m_session->seekBy(-10);
        break;
    case Qt::Key_Right:
        m_session->seekBy(10);
        break;
    case Qt::Key_Down:
        m_session->seekBy(-60);
        break;
    case Qt::Key_Up:
        m_session->seekBy(60);
        break;
    case Qt::Key_PageDown:
        m_session->seekChapter(-1);
        break;
    case Qt::Key_PageUp:
        m_session->seekChapter(1);
        break;
    case Qt::Key_W:
        m_video->setSoundDisplay(m_video->soundDisplay() == VideoView::SoundDisplay::Wave
                                     ? VideoView::SoundDisplay::Spectrum
                                     : VideoView::SoundDisplay::Wave);
        break;
    case Qt::Key_Escape:
    case Qt::Key_Q:
        stopPlayback();
        break;
    default:
        // The base class ignores keys it has no use for, which passes them on to the parent;
        // returning here avoids the accept below that would swallow them.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void PlayerPane::resizeEvent(QResizeEvent*)
{
    if (m_closing)
        return;
    const int w = width();
    const int h = height();
    // The video and the cue strip fill everything down to h - 80, and the controls take the rest.
    // paintEvent uses the same 80 for its white band, so the two must change together.
    m_video->setGeometry(1, 1, w - 2, h - 119);
    m_cue->setGeometry(1, h - 118, w - 2, 38);
    m_playButton->setGeometry(5, h - 63, 46, 46);
    m_pauseButton->setGeometry(5, h - 63, 46, 46);
    m_volumeBar->setGeometry(w - 57, h - 51, 55, 23);
    m_muteButton->setGeometry(w - 84, h - 52, 24, 24);
    m_unmuteButton->setGeometry(w - 84, h - 52, 24, 24);
    m_seekBar->setGeometry(60, h - 46, w - 160, 12); // a 4-pixel bar, easier to hit
    m_elapsed->setGeometry(60, h - 61, 95, 16);
    m_frame->setGeometry(158, h - 61, 70, 16);
    m_total->setGeometry(w - 195, h - 61, 95, 16);
    m_stepBackButton->setGeometry(60, h - 31, 24, 24);
    m_stepOnButton->setGeometry(88, h - 31, 24, 24);
}

void PlayerPane::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), height() - 80), Qt::black);
    painter.fillRect(QRect(0, height() - 80, width(), 80), Qt::white);
}

} // namespace quillon::gui
