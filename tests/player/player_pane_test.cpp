// The player pane under the offscreen platform with real media: controls, reports
// carried to the window's thread, the painter fallback, and the pieces it is built of.

#include "player_test_media.h"

#include "gui/player/cue_strip.h"
#include "gui/player/level_bar.h"
#include "gui/player/player_pane.h"
#include "gui/player/video_view.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QToolButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

// Fontconfig keeps its caches for the life of the process; not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace quillon::gui {
namespace {

using player::test::testMedia;

QApplication& app()
{
    static int argc = 1;
    static char name[] = "player_pane_test";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: destroying it among the static objects at exit
    // crashes in Qt's input devices.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// The seconds a time label reads ("HH:MM:SS.mmm"); -1 when it is not one.
double labelSeconds(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 3 || parts[2].size() != 6)
        return -1;
    return parts[0].toInt() * 3600 + parts[1].toInt() * 60 + parts[2].toDouble();
}

// Runs the event loop until `done` or `seconds` pass.
bool waitUntil(const std::function<bool()>& done, int milliseconds = 5000)
{
    return QTest::qWaitFor(done, milliseconds);
}

class PaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        player::setPlaybackVolume(64);
        pane = std::make_unique<PlayerPane>();
        pane->resize(480, 360);
        pane->show();
    }

    void startPlaying(const std::string& media)
    {
        pane->setMediaPath(QString::fromStdString(testMedia(media)));
        pane->play();
        ASSERT_TRUE(waitUntil([&] { return pane->duration() > 0; }));
    }

    std::unique_ptr<PlayerPane> pane;
};

TEST(CueStripSplit, FirstLineIsHalfOrThreeMoreWhenThatFits)
{
    struct Case {
        int length, textWidth, areaWidth, expected;
    };
    const Case cases[] = {
        {40, 400, 300, 23}, // 10 px a character, 30 fit: 20 + 3
        {40, 400, 230, 20}, // 23 fit: 23 is not below it
        {41, 410, 240, 23}, // half of 41 is 20
        {1, 30, 10, 0},     // nothing fits: half
        {0, 0, 100, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CueStrip::firstLineLength(c.length, c.textWidth, c.areaWidth), c.expected)
            << c.length << " characters, " << c.textWidth << " of " << c.areaWidth << " px";
}

TEST(LevelBarInput, ClicksAndDragsReportCodeDoesNot)
{
    app();
    LevelBar bar(0, 1000);
    bar.resize(101, 10);
    QSignalSpy moving(&bar, &LevelBar::moving);
    QSignalSpy moved(&bar, &LevelBar::moved);
    bar.setValue(5000);
    EXPECT_EQ(bar.value(), 1000);
    bar.setValue(-3);
    EXPECT_EQ(bar.value(), 0);
    EXPECT_EQ(moving.count() + moved.count(), 0);

    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(50, 5));
    EXPECT_EQ(bar.value(), 500);
    QTest::mouseMove(&bar, QPoint(75, 5));
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(75, 5));
    EXPECT_EQ(bar.value(), 750);
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.at(0).at(0).toInt(), 750);
    EXPECT_GE(moving.count(), 1);
    EXPECT_EQ(bar.valueAt(-20), 0);
    EXPECT_EQ(bar.valueAt(500), 1000);
}

TEST(VideoViewShape, LetterboxKeepsTheAspect)
{
    EXPECT_EQ(VideoView::letterbox(QSize(400, 300), 16.0 / 9), QRect(0, 37, 400, 225));
    EXPECT_EQ(VideoView::letterbox(QSize(400, 300), 1.0), QRect(50, 0, 300, 300));
    EXPECT_EQ(VideoView::letterbox(QSize(400, 300), 0.0), QRect(0, 0, 400, 300));
}

// Only where OpenGL is there (run under Xvfb with QT_QPA_PLATFORM=xcb): the shader's
// colours and the letterbox match what the painter draws.
TEST_F(PaneTest, OpenGlSurfaceShowsThePictureAsThePainterDoes)
{
    if (!VideoView::openGlUsable())
        GTEST_SKIP() << "no OpenGL on platform " << QGuiApplication::platformName().toStdString();
    // OpenGL is loaded when the first picture comes, not with the window.
    EXPECT_FALSE(pane->videoView()->usesOpenGl());
    startPlaying("short.mp4");
    pane->togglePlay();
    pane->seekTo(1.2);
    ASSERT_TRUE(waitUntil([&] {
        auto picture = pane->videoView()->picture();
        return picture && player::test::frameNumberOf(*picture) == 30;
    }));
    ASSERT_TRUE(pane->videoView()->usesOpenGl());
    QTest::qWait(100);
    QImage shot = pane->videoView()->grab().toImage();
    const QRect box = VideoView::letterbox(pane->videoView()->size(), 160.0 / 32);
    auto grey = [&](int column) {
        QPoint at(box.left() + (column * 10 + 5) * box.width() / 160, box.center().y());
        return qGray(shot.pixel(at));
    };
    EXPECT_LT(grey(0), 50);
    EXPECT_GT(grey(1), 200);
    EXPECT_GT(grey(4), 200);
    EXPECT_LT(grey(5), 50);
    EXPECT_LT(qGray(shot.pixel(box.center().x(), std::max(0, box.top() - 3))), 10); // black bar
}

TEST(SoundDisplay, SpectrumPutsAToneInItsBand)
{
    // 1 kHz at 48 kHz in 1024 samples: bin 21.3 of 512, on the log scale of 32 bands
    // from bin 2 that is band 32 * log(21.3 / 2) / log(256) = 13.6.
    std::vector<float> tone(1024);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * float(std::sin(2 * M_PI * 1000.0 * double(i) / 48000.0));
    std::vector<float> levels = VideoView::spectrumBands(tone, 32);
    ASSERT_EQ(levels.size(), 32u);
    const auto loudest = std::max_element(levels.begin(), levels.end()) - levels.begin();
    EXPECT_NEAR(loudest, 13, 1);
    EXPECT_GT(levels[size_t(loudest)], 0.8f);
    EXPECT_LT(levels[30], 0.3f);
    std::vector<float> silence = VideoView::spectrumBands(std::vector<float>(1024, 0.0f), 32);
    EXPECT_EQ(*std::max_element(silence.begin(), silence.end()), 0.0f);
}

TEST_F(PaneTest, PlaysPausesSeeksAndStops)
{
    QSignalSpy positions(pane.get(), &PlayerPane::positionChanged);
    QSignalSpy stopped(pane.get(), &PlayerPane::playbackStopped);
    startPlaying("short.mp4");
    EXPECT_TRUE(pane->isOpen());
    EXPECT_TRUE(pane->isPlaying());
    EXPECT_EQ(pane->totalLabel()->text(), "00:00:02.000");
    ASSERT_TRUE(waitUntil([&] { return positions.count() > 5; }));
    double last = -1;
    for (const auto& args : positions) {
        double p = args.at(0).toDouble();
        EXPECT_GE(p, last);
        last = p;
    }
    ASSERT_TRUE(waitUntil([&] { return pane->videoView()->picture() != nullptr; }));

    pane->togglePlay();
    EXPECT_FALSE(pane->isPlaying());
    // While paused a jump shows its picture at once: frame 30 at 1.2 s.
    pane->seekTo(1.2);
    EXPECT_EQ(pane->seekBar()->value(), 600);
    ASSERT_TRUE(waitUntil([&] {
        auto picture = pane->videoView()->picture();
        return picture && player::test::frameNumberOf(*picture) == 30;
    }));
    // The painter draws the picture it was given: the frame number's bits show as black
    // and white columns.
    if (!pane->videoView()->usesOpenGl()) {
        const QImage& image = pane->videoView()->paintedImage();
        ASSERT_EQ(image.size(), QSize(160, 32));
        EXPECT_GT(qGray(image.pixel(1 * 10 + 5, 16)), 200); // 30 = 0b11110
        EXPECT_LT(qGray(image.pixel(0 * 10 + 5, 16)), 50);
    }

    pane->setCueText("a cue");
    pane->stopPlayback();
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_FALSE(pane->isOpen());
    EXPECT_FALSE(pane->isPlaying());
    EXPECT_EQ(pane->elapsedLabel()->text(), "00:00:00.000");
    EXPECT_EQ(pane->totalLabel()->text(), "00:00:00.000");
    EXPECT_TRUE(pane->frameLabel()->text().isEmpty());
    EXPECT_EQ(pane->seekBar()->value(), 0);
    EXPECT_TRUE(pane->cueStrip()->text().isEmpty());
    EXPECT_TRUE(pane->mediaPath().isEmpty());
    EXPECT_EQ(pane->videoView()->picture(), nullptr);
    QTest::qWait(50); // nothing of the stopped playback may arrive late
    EXPECT_EQ(stopped.count(), 1);
    // Jumps while closed do nothing.
    pane->seekTo(1.0);
    EXPECT_FALSE(pane->isOpen());
}

// Pixels of the view close to `colour`.
int pixelsLike(const QImage& image, QColor colour, QRect region = {})
{
    if (region.isNull())
        region = image.rect();
    int n = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                 std::abs(c.blue() - colour.blue()) < 40;
        }
    return n;
}

TEST_F(PaneTest, PictureSubtitlesOfTheMediaAreDrawnOnThePictureWhileOn)
{
    // What the view shows. OpenGL drawing is read back from the screen, as grabbing the
    // widget leaves out what is painted over the picture.
    auto viewShot = [&] {
        VideoView* view = pane->videoView();
        if (!view->usesOpenGl())
            return view->grab().toImage();
        QTest::qWait(100); // the window system shows the frame
        const QPoint at = view->mapToGlobal(QPoint(0, 0));
        return view->screen()->grabWindow(0, at.x(), at.y(), view->width(), view->height()).toImage();
    };
    startPlaying("dvdsub.mkv");
    pane->togglePlay();
    struct Case {
        double at;
        int block; // index in kDvdSubtitleBlocks, -1 none
    };
    for (Case c : {Case{0.6, 0}, Case{1.1, -1}, Case{1.4, 1}, Case{1.7, 2}, Case{1.9, -1}}) {
        pane->seekTo(c.at);
        const int frame = int(c.at * player::test::kFrameRate);
        ASSERT_TRUE(waitUntil([&] {
            auto picture = pane->videoView()->picture();
            return picture && player::test::frameNumberOf(*picture) == frame &&
                   (c.block < 0 || !pane->videoView()->subtitleImages().empty());
        })) << "at " << c.at;
        QTest::qWait(20); // a subtitle read after the picture would show by now
        QImage shot = viewShot();
        const QRect box = VideoView::letterbox(pane->videoView()->size(), 160.0 / 32.0);
        const auto& blocks = player::test::kDvdSubtitleBlocks;
        for (size_t other = 0; other < blocks.size(); ++other)
            if (int(other) != c.block)
                EXPECT_EQ(pixelsLike(shot, QColor::fromRgba(blocks[other].argb)), 0) << "block " << other << " at " << c.at;
        if (c.block < 0)
            continue;
        const auto& block = player::test::kDvdSubtitleBlocks[size_t(c.block)];
        const QColor colour = QColor::fromRgba(block.argb);
        // The block's inside, scaled from the 160 × 32 picture onto the letterboxed box.
        const double sx = box.width() / 160.0, sy = box.height() / 32.0;
        QRect inside(int(box.x() + (block.x + 2) * sx), int(box.y() + (block.y + 2) * sy), int((block.width - 4) * sx),
                     int((block.height - 4) * sy));
        EXPECT_EQ(pixelsLike(shot, colour, inside), inside.width() * inside.height()) << "at " << c.at;
        EXPECT_LT(pixelsLike(shot, colour), int(1.3 * block.width * sx * block.height * sy)) << "at " << c.at;
    }
    pane->stopPlayback();
    EXPECT_TRUE(pane->videoView()->subtitleImages().empty());
}

TEST_F(PaneTest, AJumpBeforeTheFirstPlayIsWhereItStarts)
{
    QSignalSpy positions(pane.get(), &PlayerPane::positionChanged);
    pane->setMediaPath(QString::fromStdString(testMedia("short.mp4")));
    pane->seekTo(1.2); // a grid row clicked before anything played
    // The media opens paused on that picture, without sound, and shows its time.
    EXPECT_TRUE(pane->isOpen());
    EXPECT_FALSE(pane->isPlaying());
    ASSERT_TRUE(waitUntil([&] {
        auto picture = pane->videoView()->picture();
        return picture && player::test::frameNumberOf(*picture) == 30;
    }));
    EXPECT_TRUE(pane->session()->paused());
    ASSERT_FALSE(positions.isEmpty());
    EXPECT_DOUBLE_EQ(positions.last().at(0).toDouble(), 1.2);
    EXPECT_EQ(pane->seekBar()->value(), 600);
    QTest::qWait(100);
    EXPECT_NEAR(pane->session()->clock(), 1.2, 0.05) << "the clock stands while paused";
    positions.clear();
    pane->play();
    auto reached = [&](double seconds) {
        for (const auto& p : positions)
            if (p.at(0).toDouble() >= seconds)
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil([&] { return reached(1.1); }));
    // At most a stale report from before the jump, never a run from the beginning.
    int early = 0;
    for (const auto& p : positions)
        early += p.at(0).toDouble() < 1.0;
    EXPECT_LE(early, 2);
    // Another media forgets a jump meant for the one before.
    PlayerPane fresh;
    fresh.show();
    QSignalSpy freshPositions(&fresh, &PlayerPane::positionChanged);
    fresh.setMediaPath(QString::fromStdString(testMedia("short.mp4")));
    fresh.seekTo(1.2);
    fresh.stopPlayback(); // as the editor does for another document
    fresh.setMediaPath(QString::fromStdString(testMedia("short.mp4")));
    fresh.play();
    ASSERT_TRUE(waitUntil([&] { return freshPositions.count() > 0; }));
    EXPECT_LT(freshPositions.first().at(0).toDouble(), 0.5);
}

TEST(PaneClock, TimesReadToTheMillisecond)
{
    struct Case {
        double seconds;
        const char* text;
    };
    for (Case c : {Case{0, "00:00:00.000"}, Case{1.7, "00:00:01.700"}, Case{1.0005, "00:00:01.001"},
                   Case{59.9996, "00:01:00.000"}, Case{3725.005, "01:02:05.005"}, Case{-0.2, "00:00:00.000"},
                   Case{std::nan(""), "00:00:00.000"}})
        EXPECT_EQ(PlayerPane::clockText(c.seconds).toStdString(), c.text) << c.seconds;
}

// Paused, the buttons and the keys step a picture on or back, exactly, and the time and
// the picture's number follow.
TEST_F(PaneTest, FrameStepsBackAndOnByButtonAndKey)
{
    startPlaying("short.mp4");
    pane->togglePlay();
    pane->seekTo(1.2);
    auto frameShown = [&](int frame) {
        return waitUntil([&] {
            auto picture = pane->videoView()->picture();
            return picture && player::test::frameNumberOf(*picture) == frame;
        });
    };
    ASSERT_TRUE(frameShown(30));
    EXPECT_EQ(pane->frameLabel()->text(), "#30");
    struct Step {
        std::function<void()> press;
        int frame;
        const char* time;
    };
    const Step steps[] = {
        {[&] { QTest::mouseClick(pane->stepOnButton(), Qt::LeftButton); }, 31, "00:00:01.240"},
        {[&] { QTest::keyClick(pane.get(), Qt::Key_S, Qt::ShiftModifier); }, 30, "00:00:01.200"},
        {[&] { QTest::keyClick(pane.get(), Qt::Key_Comma); }, 29, "00:00:01.160"},
        {[&] { QTest::mouseClick(pane->stepBackButton(), Qt::LeftButton); }, 28, "00:00:01.120"},
        {[&] { QTest::keyClick(pane.get(), Qt::Key_Period); }, 29, "00:00:01.160"},
        {[&] { QTest::keyClick(pane.get(), Qt::Key_S); }, 30, "00:00:01.200"},
    };
    for (const Step& step : steps) {
        step.press();
        ASSERT_TRUE(frameShown(step.frame)) << step.time;
        EXPECT_TRUE(waitUntil([&] { return pane->elapsedLabel()->text() == step.time; }, 1000))
            << pane->elapsedLabel()->text().toStdString() << " for " << step.time;
        EXPECT_EQ(pane->frameLabel()->text(), QStringLiteral("#%1").arg(step.frame));
        EXPECT_FALSE(pane->isPlaying());
    }
    // While playing, a step pauses where the playback is.
    pane->togglePlay();
    QTest::mouseClick(pane->stepBackButton(), Qt::LeftButton);
    EXPECT_FALSE(pane->isPlaying());
    EXPECT_TRUE(pane->session()->paused());
}

TEST_F(PaneTest, ClickOnThePictureTogglesAndSpaceToo)
{
    startPlaying("short.mp4");
    QTest::mouseClick(pane->videoView(), Qt::LeftButton);
    EXPECT_FALSE(pane->isPlaying());
    EXPECT_TRUE(pane->session()->paused());
    QTest::keyClick(pane.get(), Qt::Key_Space);
    EXPECT_TRUE(pane->isPlaying());
    EXPECT_FALSE(pane->session()->paused());
}

TEST_F(PaneTest, MuteRestoresTheLevelAndTheBarWaitsForMedia)
{
    // Closed: the bar moves, the sound level does not.
    QTest::mouseClick(pane->volumeBar(), Qt::LeftButton, {}, QPoint(pane->volumeBar()->width() - 1, 5));
    EXPECT_EQ(pane->volumeBar()->value(), 128);
    EXPECT_EQ(player::playbackVolume(), 64);
    EXPECT_EQ(pane->volume(), 64);

    startPlaying("short.mp4");
    QTest::mouseClick(pane->volumeBar(), Qt::LeftButton, {}, QPoint(pane->volumeBar()->width() / 2, 5));
    const int level = pane->volumeBar()->value();
    EXPECT_NEAR(level, 64, 3);
    EXPECT_EQ(player::playbackVolume(), level);
    pane->mute();
    EXPECT_TRUE(pane->muted());
    EXPECT_EQ(pane->volumeBar()->value(), 0);
    EXPECT_EQ(player::playbackVolume(), 0);
    pane->unmute();
    EXPECT_FALSE(pane->muted());
    EXPECT_EQ(pane->volumeBar()->value(), level);
    EXPECT_EQ(player::playbackVolume(), level);
}

// Played to the end, the pane pauses there with the end's time on show, whichever stream
// is longer, and playing again starts from the beginning.
TEST_F(PaneTest, PlayedToTheEndThePanePausesThereAndPlaysAgainFromTheStart)
{
    struct Case {
        const char* media;
        const char* total;
        bool video;
    };
    for (Case c : {Case{"tail.wav", "00:00:01.500", false}, Case{"longvideo.mp4", "00:00:02.000", true}}) {
        QSignalSpy positions(pane.get(), &PlayerPane::positionChanged);
        startPlaying(c.media);
        EXPECT_EQ(pane->totalLabel()->text(), c.total) << c.media;
        EXPECT_EQ(pane->session()->hasVideo(), c.video) << c.media;
        ASSERT_TRUE(waitUntil([&] { return !pane->isPlaying(); }, 10000)) << c.media;
        EXPECT_TRUE(pane->session()->paused()) << c.media;
        EXPECT_TRUE(pane->isOpen()) << c.media;
        const double end = c.video ? 2.0 : 1.5;
        EXPECT_NEAR(labelSeconds(pane->elapsedLabel()->text()), end, 0.02)
            << c.media << ": " << pane->elapsedLabel()->text().toStdString();
        EXPECT_GE(pane->seekBar()->value(), 990) << c.media;
        EXPECT_GT(positions.count(), 10) << c.media;
        if (!c.video) {
            QImage shot = pane->videoView()->grab().toImage();
            EXPECT_EQ(shot.pixelColor(2, 2), QColor(Qt::black)); // the wave display, not the idle grey
        } else {
            EXPECT_EQ(player::test::frameNumberOf(*pane->videoView()->picture()), 49);
            EXPECT_EQ(pane->frameLabel()->text(), "#49");
        }
        positions.clear();
        pane->play();
        EXPECT_TRUE(pane->isPlaying()) << c.media;
        ASSERT_TRUE(waitUntil([&] { return positions.count() > 3; }, 10000)) << c.media;
        EXPECT_LT(positions.at(positions.count() - 1).at(0).toDouble(), 1.0) << c.media << ": from the start";
        pane->stopPlayback();
    }
}

// Stop, close and play again at once, before the media is open and while it opens: no
// file stays open, and the next playback works.
TEST_F(PaneTest, StopCloseAndReopenInQuickSuccessionLeaveNoFileOpen)
{
    const std::string media = testMedia("short.mp4");
    for (int wait : {0, 30}) {
        QSignalSpy stopped(pane.get(), &PlayerPane::playbackStopped);
        pane->setMediaPath(QString::fromStdString(media));
        pane->play();
        QTest::qWait(wait);
        pane->stopPlayback();
        EXPECT_EQ(stopped.count(), 1);
        EXPECT_FALSE(pane->isOpen());
        EXPECT_EQ(player::test::openCopiesOf(media), 0) << "stopped after " << wait << " ms";
        pane->setMediaPath(QString::fromStdString(media));
        pane->play();
        QTest::qWait(wait);
        pane.reset(); // the window closes
        EXPECT_EQ(player::test::openCopiesOf(media), 0) << "closed after " << wait << " ms";
        pane = std::make_unique<PlayerPane>();
        pane->resize(480, 360);
        pane->show();
    }
    QTest::qWait(30); // nothing of the closed panes' playbacks may arrive
    startPlaying("short.mp4");
    ASSERT_TRUE(waitUntil([&] { return pane->videoView()->picture() != nullptr; }));
    // The playback holds the file; the maker of the small seek copies reads it too, until
    // it is through (a moment for this clip).
    EXPECT_TRUE(waitUntil([&] { return player::test::openCopiesOf(media) == 1; }))
        << player::test::openCopiesOf(media) << " open";
}

// The old playback reports its stop from inside stopPlayback; that late report must not
// end the playback started right after it.
TEST_F(PaneTest, PlayingAtOnceAfterAStopIsNotEndedByTheOldPlayback)
{
    const QString media = QString::fromStdString(testMedia("short.mp4"));
    for (bool waitForOpen : {true, false}) {
        pane->setMediaPath(media);
        pane->play();
        if (waitForOpen)
            ASSERT_TRUE(waitUntil([&] { return pane->duration() > 0; }));
        QSignalSpy stopped(pane.get(), &PlayerPane::playbackStopped);
        pane->stopPlayback();
        pane->setMediaPath(media);
        pane->play();
        ASSERT_TRUE(waitUntil([&] { return pane->duration() > 0; })) << "waited for open: " << waitForOpen;
        QTest::qWait(50);
        EXPECT_EQ(stopped.count(), 1);
        EXPECT_TRUE(pane->isOpen());
        EXPECT_TRUE(pane->isPlaying());
        EXPECT_GT(pane->duration(), 0);
        pane->stopPlayback();
    }
}

TEST_F(PaneTest, AFileThatCannotBePlayedLeavesThePaneClosedWithTheMessage)
{
    QSignalSpy errors(pane.get(), &PlayerPane::errorReported);
    QSignalSpy stopped(pane.get(), &PlayerPane::playbackStopped);
    pane->setMediaPath(QString::fromStdString(testMedia("text.mp4")));
    pane->play();
    ASSERT_TRUE(waitUntil([&] { return stopped.count() == 1; }));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors.at(0).at(0).toString().contains("text.mp4"));
    EXPECT_FALSE(pane->isOpen());
    EXPECT_FALSE(pane->isPlaying());
    // Playing again asks for a file: the path went with the failed playback.
    EXPECT_TRUE(pane->mediaPath().isEmpty());
}

} // namespace
} // namespace quillon::gui
