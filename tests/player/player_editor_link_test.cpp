// The player pane with the real editor: a grid row clicked seeks the player there, the
// playback selects the cues' rows in turn and shows their text, space plays and pauses.

#include "player_test_media.h"

#include "gui/editor/cue_grid_view.h"
#include "gui/editor/editor_panes.h"
#include "gui/player/cue_strip.h"
#include "gui/player/level_bar.h"
#include "gui/player/player_editor_link.h"
#include "gui/player/player_pane.h"
#include "gui/player/playback_session.h"
#include "gui/player/video_view.h"
#include "text/code_page.h"
#include "support/temp_folder.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <fstream>

// Fontconfig keeps its caches for the life of the process; not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace quillon::gui {
namespace {

QApplication& app()
{
    static int argc = 1;
    static char name[] = "player_editor_link_test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv); // kept to the end, see pane test
    return *application;
}

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(text::setCodePage("UTF-8"));
        ASSERT_TRUE(folder.valid());
        std::ofstream(folder.file("cues.srt")) << "1\r\n00:00:00,200 --> 00:00:00,900\r\none\r\n\r\n"
                                                  "2\r\n00:00:01,000 --> 00:00:01,600\r\ntwo\r\n\r\n"
                                                  "3\r\n00:00:01,700 --> 00:00:02,300\r\nthree\r\n\r\n";
        editor = std::make_unique<editor::EditorPanes>(nullptr, QString::fromStdString(folder.file("state")));
        pane = std::make_unique<PlayerPane>();
        pane->resize(480, 360);
        pane->show();
        new PlayerEditorLink(pane.get(), editor.get());
        ASSERT_TRUE(editor->openSubtitle(QString::fromStdString(folder.file("cues.srt")),
                                         QString::fromStdString(player::test::testMedia("av.mp4"))));
        grid = editor->grid();
        grid->resize(400, 300);
        grid->show();
        ASSERT_EQ(pane->mediaPath().toStdString(), player::test::testMedia("av.mp4"));
    }

    void startPaused()
    {
        pane->play();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane->duration() > 0; }, 5000));
        pane->togglePlay();
    }

    void TearDown() override
    {
        pane.reset();
        editor.reset();
    }

    test::TempDir folder{"quillon-player-link"};
    std::unique_ptr<editor::EditorPanes> editor;
    std::unique_ptr<PlayerPane> pane;
    editor::CueGridView* grid = nullptr;
};

TEST_F(LinkTest, ClickingAGridRowSeeksThePlayerThere)
{
    startPaused();
    QModelIndex second = grid->model()->index(1, 3);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(second).center());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto picture = pane->videoView()->picture();
            return picture && player::test::frameNumberOf(*picture) == 25; // 1.0 s
        },
        5000));
    EXPECT_EQ(pane->cueStrip()->text(), "two");
    EXPECT_EQ(pane->seekBar()->value(), 100);
}

// Before anything played, a clicked row shows its picture at once, silently, with its
// text under it; play then starts there.
TEST_F(LinkTest, BeforeTheFirstPlayAClickedRowShowsItsPicture)
{
    QSignalSpy positions(pane.get(), &PlayerPane::positionChanged);
    QModelIndex second = grid->model()->index(1, 3);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(second).center());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto picture = pane->videoView()->picture();
            return picture && player::test::frameNumberOf(*picture) == 25; // 1.0 s
        },
        5000));
    EXPECT_FALSE(pane->isPlaying());
    EXPECT_TRUE(pane->session()->paused());
    EXPECT_EQ(pane->cueStrip()->text(), "two");
    EXPECT_EQ(grid->currentIndex().row(), 1);
    for (const auto& p : positions)
        EXPECT_GE(p.at(0).toDouble(), 1.0) << "no time from before the cue is shown";
    positions.clear();
    pane->play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return positions.count() > 3; }, 5000));
    for (const auto& p : positions)
        EXPECT_GE(p.at(0).toDouble(), 0.95);
}

// Paused, nothing reports positions: the pictures of seeks and frame steps carry the time
// to the labels, the waveform cursor, the grid and the cue text.
TEST_F(LinkTest, WhilePausedSeeksAndFrameStepsMoveTheTimeAndTheCue)
{
    startPaused();
    auto frameShown = [&](int frame) {
        return QTest::qWaitFor(
            [&] {
                auto picture = pane->videoView()->picture();
                return picture && player::test::frameNumberOf(*picture) == frame;
            },
            5000);
    };
    // A row clicked: the picture at the cue's start (frame 42 covers 1.68-1.72 s, the cue
    // starts at 1.7) keeps the cue shown, and the time is the cue's.
    QModelIndex third = grid->model()->index(2, 3);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(third).center());
    ASSERT_TRUE(frameShown(42));
    QTest::qWait(30);
    EXPECT_EQ(pane->cueStrip()->text(), "three");
    EXPECT_EQ(grid->currentIndex().row(), 2);
    EXPECT_NEAR(double(editor->waveform()->cursorMilliseconds()), 1700, 1);

    pane->seekTo(1.6); // frame 40, the last of "two"
    ASSERT_TRUE(frameShown(40));
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane->cueStrip()->text() == "two"; }, 1000));
    EXPECT_EQ(grid->currentIndex().row(), 1);
    QTest::keyClick(pane.get(), Qt::Key_S);
    ASSERT_TRUE(frameShown(41)); // 1.64 s: between the cues
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane->cueStrip()->text().isEmpty(); }, 1000));
    EXPECT_NEAR(double(editor->waveform()->cursorMilliseconds()), 1640, 1);
    QTest::keyClick(pane.get(), Qt::Key_S);
    ASSERT_TRUE(frameShown(42));
    QTest::keyClick(pane.get(), Qt::Key_S);
    ASSERT_TRUE(frameShown(43)); // 1.72 s: "three"
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane->cueStrip()->text() == "three"; }, 1000));
    EXPECT_EQ(grid->currentIndex().row(), 2);
    EXPECT_NEAR(double(editor->waveform()->cursorMilliseconds()), 1720, 1);
    EXPECT_EQ(pane->elapsedLabel()->text(), "00:00:01.720");
    EXPECT_EQ(pane->frameLabel()->text(), "#43");
    EXPECT_FALSE(pane->isPlaying());

    QTest::keyClick(pane.get(), Qt::Key_Right); // +10 s: the last picture
    ASSERT_TRUE(frameShown(249));
    EXPECT_EQ(pane->elapsedLabel()->text(), "00:00:09.960");
    EXPECT_EQ(pane->seekBar()->value(), 996);
    EXPECT_TRUE(pane->cueStrip()->text().isEmpty());
}

// Cues that start between two pictures, far from a key frame: the seek shows the small
// copy of the picture first and the full one when it is decoded. Both cover the cue's
// start, so the cue stays shown and the time stays the cue's.
TEST_F(LinkTest, ACueStartingBetweenPicturesStaysShownAfterItsSeek)
{
    std::ofstream(folder.file("between.srt")) << "1\r\n00:00:01,013 --> 00:00:01,400\r\none\r\n\r\n"
                                                 "2\r\n00:00:01,507 --> 00:00:02,000\r\ntwo\r\n\r\n"
                                                 "3\r\n00:00:02,813 --> 00:00:02,990\r\nthree\r\n\r\n";
    ASSERT_TRUE(editor->openSubtitle(QString::fromStdString(folder.file("between.srt")),
                                     QString::fromStdString(player::test::testMedia("slow.mp4"))));
    startPaused();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->session()->seekPreviewReady(); }, 10000));
    struct Case {
        int row;
        int frame;
        const char* text;
        const char* time;
    };
    int copiesSeen = 0;
    for (Case c : {Case{0, 25, "one", "00:00:01.013"}, Case{2, 70, "three", "00:00:02.813"},
                   Case{1, 37, "two", "00:00:01.507"}}) {
        int pictures = 0;
        auto counting = QObject::connect(pane->session(), &PlaybackSession::pictureReady, [&] { ++pictures; });
        QModelIndex cell = grid->model()->index(c.row, 3);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
        // The full picture is the one the engine keeps once the seek is done.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                auto picture = pane->videoView()->picture();
                return picture && picture->width() == 1280 && player::test::frameNumberOf(*picture) == c.frame;
            },
            10000))
            << "row " << c.row;
        QTest::qWait(30);
        QObject::disconnect(counting);
        copiesSeen += pictures > 1;
        EXPECT_EQ(pane->cueStrip()->text().toStdString(), c.text) << "row " << c.row;
        EXPECT_EQ(pane->elapsedLabel()->text().toStdString(), c.time) << "row " << c.row;
        EXPECT_EQ(grid->currentIndex().row(), c.row);
    }
    EXPECT_GE(copiesSeen, 1) << "the seeks were too quick to show their copies first";
}

TEST_F(LinkTest, PlayingSelectsTheRowsInTurnAndShowsTheirText)
{
    std::vector<int> rows;
    QStringList texts;
    QObject::connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, grid,
                     [&](const QModelIndex& current) { rows.push_back(current.row()); });
    QTimer watch;
    auto look = [&] {
        QString text = pane->cueStrip()->text();
        if (texts.isEmpty() || texts.last() != text)
            texts << text;
    };
    QObject::connect(&watch, &QTimer::timeout, look);
    watch.start(5);
    pane->play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows.size() >= 3; }, 6000));
    look();
    EXPECT_EQ(rows, (std::vector<int>{0, 1, 2}));
    texts.removeAll(QString());
    EXPECT_EQ(texts, (QStringList{"one", "two", "three"}));
}

// Playing one cue pauses at its end with its text still shown and its end as the time,
// although the clock has moved a little past it by then.
TEST_F(LinkTest, PlayingACueEndsOnItWithItsText)
{
    startPaused();
    QSignalSpy positions(pane.get(), &PlayerPane::positionChanged);
    grid->selectRow(2); // "three", 1.7 to 2.3 s
    editor->playCurrentCue();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->isPlaying(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->isPlaying(); }, 10000));
    QTest::qWait(50);
    EXPECT_EQ(pane->cueStrip()->text(), "three");
    EXPECT_EQ(pane->elapsedLabel()->text(), "00:00:02.300");
    EXPECT_EQ(grid->currentIndex().row(), 2);
    ASSERT_FALSE(positions.isEmpty());
    EXPECT_DOUBLE_EQ(positions.last().at(0).toDouble(), 2.3);
}

TEST_F(LinkTest, SpaceInTheGridPlaysAndPauses)
{
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_TRUE(pane->isOpen());
    EXPECT_TRUE(pane->isPlaying());
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_FALSE(pane->isPlaying());
    EXPECT_TRUE(pane->isOpen());
}

} // namespace
} // namespace quillon::gui
