// The main window without a service: its frame, modes, tabs, keys, close answers, panes,
// the look at two scales and the updater timer.

#include "gui/player/video_view.h"
#include "gui/window/frame_hit_test.h"
#include "gui/window/image_button.h"
#include "gui/window/main_window.h"
#include "gui/window/status_line.h"
#include "gui/window/updater_launcher.h"
#include "gui_test_support.h"
#include "platform/settings_store.h"

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace quillon;
using namespace quillon::gui;

namespace {

// Each test gets a fresh home folder and settings file. m_home must stay declared before
// m_settings, whose path is made from it.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::useHomeIn(m_home);
        // No silent login and no service in these tests.
        m_settings.setInteger("login", "autologin", 0);
        m_settings.setText("service", "address", "10.255.255.1");
    }

    std::unique_ptr<MainWindow> makeWindow(MainWindowOptions options = {})
    {
        // The endpoint is read from the settings here, so a test has to write its settings before
        // it calls makeWindow.
        auto window = std::make_unique<MainWindow>(m_settings, jobs::serviceEndpointFromSettings(m_settings),
                                                   std::move(options));
        window->show();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function
        // returns one. Waiting for the exposure makes later clicks and geometry checks meet a
        // window that is on screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    test::TempDir m_home {"quillon-window-test"};
    platform::SettingsStore m_settings {m_home.file("quillon.ini")};
};

TEST(FrameHitTest, TableDecidesInOrder)
{
    const QRect w(100, 50, 800, 600); // L 100, T 50, R 900, B 650
    // The side borders are 2 pixels wide (x 100 and 101, 898 and 899) and a corner reaches 10
    // along the edge: x 109 is TopLeft, 110 is Top, and 890 = 900 - 10 is TopRight. The caption is
    // tested before the sides and covers the rows 52 to 131, so x 100 at y 52 is caption and no
    // resize edge.
    const struct {
        QPoint p;
        FrameArea area;
    } cases[] = {
        {{500, 52}, FrameArea::Caption},      {{100, 52}, FrameArea::Caption}, // caption wins over the corner
        {{899, 131}, FrameArea::Caption},     {{500, 132}, FrameArea::Client},
        {{500, 50}, FrameArea::Top},          {{500, 51}, FrameArea::Top},
        {{100, 50}, FrameArea::TopLeft},      {{109, 51}, FrameArea::TopLeft},
        {{110, 50}, FrameArea::Top},          {{890, 50}, FrameArea::TopRight},
        {{899, 300}, FrameArea::Right},       {{898, 300}, FrameArea::Right},
        {{897, 300}, FrameArea::Client},      {{899, 640}, FrameArea::BottomRight},
        {{890, 649}, FrameArea::BottomRight}, {{500, 649}, FrameArea::Bottom},
        {{500, 648}, FrameArea::Bottom},      {{500, 647}, FrameArea::Client},
        {{100, 645}, FrameArea::BottomLeft},  {{100, 300}, FrameArea::Left},
        {{101, 300}, FrameArea::Left},        {{102, 300}, FrameArea::Client},
        {{900, 300}, FrameArea::Client},      {{500, 650}, FrameArea::Client}, // right and bottom edges excluded
    };
    for (const auto& c : cases)
        EXPECT_EQ(frameHitTest(w, c.p), c.area) << c.p.x() << "," << c.p.y();
    // A corner resizes two edges at once; the caption resizes nothing and gives an empty optional.
    EXPECT_EQ(resizeEdges(FrameArea::TopRight), Qt::TopEdge | Qt::RightEdge);
    EXPECT_FALSE(resizeEdges(FrameArea::Caption).has_value());
}

TEST(ImageButtonTest, ChoosesTheImageForItsState)
{
    using Image = ImageButton::Image;
    ImageButton b(QStringLiteral("X"));
    EXPECT_EQ(b.chosenImage(), Image::Background); // text only
    b.setImage(Image::Normal, QStringLiteral(":/quillon/close.svg"));
    EXPECT_EQ(b.chosenImage(), Image::Normal);
    b.setImage(Image::Pressed, QStringLiteral(":/quillon/close_hover.svg"));
    b.setSelected(true);
    // A selected button shows the pressed image without being held down, and a held one shows it
    // without being selected.
    EXPECT_EQ(b.chosenImage(), Image::Pressed);
    b.setSelected(false);
    b.setDown(true);
    EXPECT_EQ(b.chosenImage(), Image::Pressed);
    b.setDown(false);
    b.setEnabled(false);
    EXPECT_EQ(b.chosenImage(), Image::Normal); // no disabled image
    b.setImage(Image::Disabled, QStringLiteral(":/quillon/minimize.svg"));
    EXPECT_EQ(b.chosenImage(), Image::Disabled);
    // A file that cannot be loaded also drops the image set before: Normal had one since the first
    // setImage call.
    b.setImage(Image::Normal, QStringLiteral("/no/such.svg"));
    b.setEnabled(true);
    EXPECT_FALSE(b.hasImage(Image::Normal));
}

TEST_F(MainWindowTest, TabsShowTheirOwnToolbar)
{
    auto w = makeWindow();
    // These ids select the toolbar buttons: button 1033 shows the editing set and 1036 the account
    // set, and one set hides when the other shows.
    const int editing[] = {1008, 1004, 1053, 1002, 1023};
    const int account[] = {1005, 1006, 1013, 1046};
    auto expectShown = [&](bool editingShown) {
        for (int id : editing)
            EXPECT_EQ(w->button(id)->isVisible(), editingShown) << id;
        for (int id : account)
            EXPECT_EQ(w->button(id)->isVisible(), !editingShown) << id;
        EXPECT_EQ(w->button(1033)->isSelected(), editingShown);
        EXPECT_EQ(w->button(1036)->isSelected(), !editingShown);
    };
    expectShown(true);
    EXPECT_FALSE(w->button(1002)->isEnabled());
    QTest::mouseClick(w->button(1036), Qt::LeftButton);
    expectShown(false);
    // Both tabs' first buttons start at the same place.
    EXPECT_EQ(w->button(1005)->x(), w->button(1008)->x());
    QTest::mouseClick(w->button(1033), Qt::LeftButton);
    expectShown(true);
}

TEST_F(MainWindowTest, ModesMaximiseRestoreAndMinimise)
{
    auto w = makeWindow();
    // The modes seen below: 0 as first shown, 1 maximised, 2 minimised, 3 restored, 5 minimised
    // from maximised. A restored window has mode 3 and does not go back to 0.
    EXPECT_EQ(w->windowMode(), 0);
    EXPECT_EQ(w->size(), QSize(1280, 720));
    const QRect normal = w->geometry();
    QTest::mouseClick(w->button(1034), Qt::LeftButton);
    EXPECT_EQ(w->windowMode(), 1);
    EXPECT_EQ(w->geometry(), w->screen()->availableGeometry());
    EXPECT_EQ(w->restoreRect(), normal);
    EXPECT_FALSE(w->button(1034)->isVisible());
    EXPECT_TRUE(w->button(1037)->isVisible());

    // Maximising again keeps the remembered rectangle.
    w->maximizeWindow();
    // Storing the current geometry a second time would make the maximised size the one to restore.
    EXPECT_EQ(w->restoreRect(), normal);

    QTest::mouseClick(w->button(1037), Qt::LeftButton);
    EXPECT_EQ(w->windowMode(), 3);
    EXPECT_EQ(w->geometry(), normal);
    EXPECT_TRUE(w->button(1034)->isVisible());

    w->minimizeWindow();
    EXPECT_EQ(w->windowMode(), 2);
    w->restoreWindow();
    EXPECT_EQ(w->windowMode(), 3);

    // Minimised from maximised comes back maximised.
    w->maximizeWindow();
    w->minimizeWindow();
    // Mode 5 keeps the maximised state through the minimising, where 2 would lead back to 3.
    EXPECT_EQ(w->windowMode(), 5);
    w->restoreWindow();
    EXPECT_EQ(w->windowMode(), 1);

    w->toggleMaximized();
    EXPECT_EQ(w->windowMode(), 3);
    w->toggleMaximized();
    EXPECT_EQ(w->windowMode(), 1);
}

TEST_F(MainWindowTest, BannerDoubleClickMaximisesAndRestores)
{
    auto w = makeWindow();
    const QRect normal = w->geometry();
    QTest::mouseDClick(w.get(), Qt::LeftButton, Qt::NoModifier, QPoint(600, 10));
    EXPECT_EQ(w->windowMode(), 1);
    QTest::mouseDClick(w.get(), Qt::LeftButton, Qt::NoModifier, QPoint(600, 10));
    EXPECT_EQ(w->windowMode(), 3);
    EXPECT_EQ(w->geometry(), normal);
    // Below the banner a double-click is no caption's.
    QTest::mouseDClick(w.get(), Qt::LeftButton, Qt::NoModifier, QPoint(600, w->height() - 10));
    EXPECT_EQ(w->windowMode(), 3);
}

TEST_F(MainWindowTest, BannerDragMovesAndDraggingToTheTopMaximises)
{
    auto w = makeWindow();
    w->move(200, 150);
    const QPoint start = w->pos();
    // A drag along screen points; each event is given where the window is at that moment.
    auto drag = [&](QPoint from, std::initializer_list<QPoint> path) {
        QTest::mousePress(w.get(), Qt::LeftButton, Qt::NoModifier, w->mapFromGlobal(from));
        QPoint last = from;
        for (QPoint to : path) {
            QTest::mouseMove(w.get(), w->mapFromGlobal(to));
            last = to;
        }
        QTest::mouseRelease(w.get(), Qt::LeftButton, Qt::NoModifier, w->mapFromGlobal(last));
    };
    // The desktop moves the window where it can; offscreen the window follows the pointer itself.
    drag(start + QPoint(600, 40), {start + QPoint(650, 70), start + QPoint(700, 90)});
    // A skip ends the test here, since the checks below need a window that has really moved.
    if (w->pos() == start)
        GTEST_SKIP() << "this platform moved nothing";
    // The pointer went from (600, 40) to (700, 90) relative to start, a shift of (100, 50), and
    // the window must make the same shift.
    EXPECT_EQ(w->pos(), start + QPoint(100, 50));
    EXPECT_EQ(w->windowMode(), 0);

    // Let go with the pointer in the screen's top two rows: maximised.
    const QPoint grip = w->pos() + QPoint(600, 40);
    // y = 1 is the second row of the screen, the last one that counts as its top.
    drag(grip, {grip + QPoint(0, -20), QPoint(grip.x(), 1)});
    EXPECT_EQ(w->windowMode(), 1);
    EXPECT_EQ(w->geometry(), w->screen()->availableGeometry());

    // Dragging the maximised window away gives it back its size, centred under the pointer.
    const QSize remembered = w->restoreRect().size();
    const QPoint from = w->pos() + QPoint(600, 40);
    drag(from, {from + QPoint(0, 100)});
    EXPECT_EQ(w->windowMode(), 3);
    EXPECT_EQ(w->size(), remembered);
    // The pointer moved straight down, so from.x() is still its column. The tolerance of 2 takes
    // up whole-pixel rounding in halving the width.
    EXPECT_NEAR(w->geometry().center().x(), from.x(), 2);
}

TEST_F(MainWindowTest, ClosingDuringABatchAsksThenStopsIt)
{
    // Each answer gets its own window and counters: 否 is no and keeps the window and the batch, 是
    // is yes, stops the batch and closes.
    for (const char* answer : {"否", "是"}) {
        auto w = makeWindow();
        bool running = true;
        int stops = 0;
        // The first callback is asked whether a batch runs, the second stops it. Clearing running
        // there makes a later question see the batch as ended.
        w->setBatchControl([&] { return running; }, [&] {
            ++stops;
            running = false;
        });
        w->showBatchStarted();
        EXPECT_FALSE(w->button(1008)->isEnabled());
        EXPECT_TRUE(w->statusLine()->isVisible());
        QString asked;
        // Has to be set up before close(), which blocks in the box's event loop until a button is
        // pressed. The lambda writes asked by reference, so asked must live until then.
        test::whenModal([&](QWidget* box) {
            asked = test::messageText(box);
            test::pressButton(box, QString::fromUtf8(answer));
        });
        const bool closed = w->close();
        EXPECT_EQ(asked, QStringLiteral("正在生成字幕，是否停止并退出？"));
        EXPECT_EQ(closed, std::string(answer) == "是");
        EXPECT_EQ(stops, closed ? 1 : 0);
        // Also called on the window that has closed: closing hides it, and the unique_ptr still
        // owns it.
        w->showBatchFinished(QStringLiteral("00:01:02"));
        EXPECT_TRUE(w->button(1008)->isEnabled());
        EXPECT_EQ(w->label(kStatusPhase)->text(), QStringLiteral("耗时："));
        EXPECT_EQ(w->label(kStatusPercent)->text(), QStringLiteral("00:01:02"));
    }
}

TEST_F(MainWindowTest, CannotShrinkBelowMinimum)
{
    auto w = makeWindow();
    w->resize(300, 200);
    EXPECT_EQ(w->size(), QSize(800, 600));
}

TEST_F(MainWindowTest, SystemFrameSettingKeepsTheDesktopsFrame)
{
    m_settings.setInteger("window", "systemframe", 1);
    auto w = makeWindow(MainWindow::optionsFromSettings(m_settings));
    EXPECT_TRUE(w->usesSystemFrame());
    EXPECT_FALSE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(w->button(1035)->isVisible());
    // The setting is still 1 here, but default options are passed, so the options decide about the
    // frame and not the settings.
    auto own = makeWindow();
    EXPECT_TRUE(own->windowFlags() & Qt::FramelessWindowHint);
}

TEST_F(MainWindowTest, KeyboardRules)
{
    auto w = makeWindow();
    QSignalSpy play(w.get(), &MainWindow::playPauseRequested);
    QSignalSpy search(w.get(), &MainWindow::searchRequested);
    QLineEdit* box = w->searchBox();
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("a b"));
    EXPECT_EQ(box->text(), QStringLiteral("ab")); // space toggles playback instead
    EXPECT_EQ(play.count(), 1);

    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_EQ(search.count(), 1);
    // takeFirst also removes the record, so the count is 0 again and the next check shows that
    // Return in an empty box sends no search.
    EXPECT_EQ(search.takeFirst().at(0).toString(), QStringLiteral("ab"));
    box->clear();
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(search.count(), 0);

    // Escape and Enter leave the window as it is.
    QTest::keyClick(w.get(), Qt::Key_Escape);
    QTest::keyClick(w.get(), Qt::Key_Return);
    EXPECT_TRUE(w->isVisible());

    // Keys inside the grid pane are the pane's own.
    auto grid = new QLineEdit;
    // The pane goes into a splitter and becomes its child, so the window deletes it and the test
    // must not.
    w->installPane(PaneSlot::Grid, grid);
    grid->setFocus();
    QTest::keyClicks(grid, QStringLiteral("x y"));
    EXPECT_EQ(grid->text(), QStringLiteral("x y"));
    EXPECT_EQ(play.count(), 1);
}

TEST_F(MainWindowTest, CloseAsksAboutUnsavedSubtitles)
{
    const struct {
        const char* answer;
        bool closes;
        int saves;
    } cases[] = {{"是", true, 1}, {"否", true, 0}, {"取消", false, 0}};
    for (const auto& c : cases) {
        auto w = makeWindow();
        w->setDocumentSaved(false);
        QSignalSpy save(w.get(), &MainWindow::saveRequested);
        QSignalSpy panes(w.get(), &MainWindow::panesClosing);
        QString asked;
        test::whenModal([&](QWidget* box) {
            asked = test::messageText(box);
            test::pressButton(box, QString::fromUtf8(c.answer));
        });
        const bool closed = w->close();
        // Nothing here handles saveRequested, so the document stays unsaved and 是 closes all the
        // same: the close does not wait for a saved state.
        EXPECT_EQ(closed, c.closes) << c.answer;
        EXPECT_EQ(asked, QStringLiteral("还没有保存字幕文件，是否保存字幕？"));
        EXPECT_EQ(save.count(), c.saves) << c.answer;
        EXPECT_EQ(panes.count(), c.closes ? 1 : 0) << c.answer;
        EXPECT_EQ(w->isVisible(), !c.closes);
    }
    // A new window counts as saved without setDocumentSaved(true), so close() returns without a
    // box; one would block here, as no answer is set up.
    auto saved = makeWindow(); // nothing to ask
    EXPECT_TRUE(saved->close());
}

TEST_F(MainWindowTest, PanesReplaceTheirPlaceholders)
{
    auto w = makeWindow();
    // A QPointer turns null when its widget is deleted, so the later isNull() shows that the
    // placeholder is destroyed inside installPane and not merely hidden.
    QPointer<QWidget> placeholder = w->pane(PaneSlot::Player);
    auto player = new QLabel(QStringLiteral("player"));
    auto grid = new QLabel(QStringLiteral("grid"));
    auto wave = new QLabel(QStringLiteral("wave"));
    w->installPane(PaneSlot::Player, player);
    w->installPane(PaneSlot::Grid, grid);
    w->installPane(PaneSlot::Waveform, wave);
    EXPECT_TRUE(placeholder.isNull());
    EXPECT_EQ(w->innerSplitter()->widget(0), player);
    EXPECT_EQ(w->innerSplitter()->widget(1), grid);
    EXPECT_EQ(w->outerSplitter()->widget(0), w->innerSplitter());
    EXPECT_EQ(w->outerSplitter()->widget(1), wave);
    EXPECT_GE(player->minimumWidth(), 400);
    EXPECT_GE(grid->minimumWidth(), 400);
    // At 720 high the panes get 720 - 146 = 574 rows from y = 126 and end at 700, which leaves 20
    // rows below them.
    EXPECT_EQ(w->outerSplitter()->geometry(), QRect(0, 126, w->width(), w->height() - 146));
    // Wider than 999 pixels, the player column grows with the window.
    w->resize(1400, 800);
    EXPECT_EQ(player->minimumWidth(), 800);
}

TEST_F(MainWindowTest, CommandLineFilesAreForwarded)
{
    auto w = makeWindow();
    QSignalSpy open(w.get(), &MainWindow::filesOpenRequested);
    w->openCommandLineFiles({});
    w->activateFromOtherInstance({QStringLiteral("/x/a.srt"), QStringLiteral("/x/a.mp4")});
    w->openCommandLineFiles({QStringLiteral("/x/b.srt")});
    // Three calls but two signals, because an empty file list emits none. A second start of the
    // program and the command line use the same signal.
    ASSERT_EQ(open.count(), 2);
    EXPECT_EQ(open.at(0).at(1).toString(), QStringLiteral("/x/a.mp4"));
    EXPECT_EQ(open.at(1).at(0).toString(), QStringLiteral("/x/b.srt"));
    EXPECT_EQ(open.at(1).at(1).toString(), QString());
}

TEST_F(MainWindowTest, LooksTheSameAtTwoScales)
{
    auto w = makeWindow();
    for (qreal scale : {1.0, 2.0}) {
        QImage shot = w->grab().toImage();
        ASSERT_FALSE(shot.isNull());
        // grab() renders at the screen's ratio; scale it to probe at either ratio.
        QImage probe = scale == 1.0 ? shot : shot.scaled(shot.size() * scale);
        // Takes window coordinates and scales them to the probe, so at 2.0 the point (150, 60)
        // reads pixel (300, 120) and one set of checks serves both rounds.
        auto at = [&](int x, int y) { return probe.pixelColor(int(x * scale), int(y * scale)); };
        EXPECT_EQ(at(150, 60), QColor(0x02, 0x7F, 0xD0)); // the banner
        EXPECT_EQ(at(700, 100), QColor(Qt::white));        // the toolbar row
        EXPECT_NE(at(w->width() - 12, 12), QColor(0x02, 0x7F, 0xD0)); // the close button's cross
    }
}

TEST_F(MainWindowTest, EnglishCatalogueTranslatesTheWindow)
{
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(":/i18n/quillon_en.qm")));
    // Installed for the whole application before the window is built; it has to be removed again,
    // or the Chinese texts expected elsewhere would come out in English.
    QApplication::installTranslator(&english);
    auto w = makeWindow();
    EXPECT_EQ(w->button(1008)->text(), QStringLiteral("Open files"));
    EXPECT_EQ(w->button(1036)->text(), QStringLiteral("Account"));
    // Each toolbar row's captions fit their buttons and stand apart from their neighbours.
    for (const std::vector<int>& row : {std::vector<int> {1008, 1004, 1053, 1002, 1023},
                                        std::vector<int> {1005, 1006, 1013, 1046}}) {
        // Far to the left, so the first button of a row meets the gap check with no neighbour
        // before it.
        int previousTextRight = -1000;
        for (int id : row) {
            QAbstractButton* b = w->button(id);
            const int text = b->fontMetrics().horizontalAdvance(b->text());
            EXPECT_LE(text, b->width()) << id;
            // The caption is taken as centred: in a button at x 100, 80 wide, a text of 40 starts
            // at 120 and ends at 160, so the next text may start at 176 at the earliest.
            const int textLeft = b->x() + (b->width() - text) / 2;
            EXPECT_GE(textLeft - previousTextRight, 16) << id;
            previousTextRight = textLeft + text;
        }
    }
    w->showBatchStatus(QStringLiteral("正在上传音频，请稍后…")); // the editor's words, translated too
    EXPECT_EQ(w->label(kStatusPhase)->text(), QStringLiteral("Uploading the audio, please wait…"));
    EXPECT_EQ(VideoView::welcomeText(), QStringLiteral("Welcome to OstrevoLirandu!")); // the idle player
    QApplication::removeTranslator(&english);
    EXPECT_EQ(makeWindow()->button(1008)->text(), QStringLiteral("打开文件"));
}

TEST_F(MainWindowTest, DroppedLocalFilesReachTheEditorAfterTheDrop)
{
    auto w = makeWindow();
    QSignalSpy dropped(w.get(), &MainWindow::filesDropped);
    // Sends the enter and the drop directly. The drop follows even when the enter was refused, so
    // the refused cases below also check that the drop itself reports nothing.
    auto drop = [&](QMimeData* data) {
        const QPoint at(w->width() / 2, w->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &enter);
        QDropEvent dropEvent(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &dropEvent);
        return enter.isAccepted();
    };
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/videos/访谈.mp4")), QUrl::fromLocalFile(QStringLiteral("/videos/访谈.txt")),
                   QUrl(QStringLiteral("https://example.org/remote.mp4"))});
    EXPECT_TRUE(drop(&files));
    EXPECT_EQ(dropped.count(), 0) << "reported once the drop is over, not inside it";
    // sendEvent returns after the handler has run, so the report has to come from a later turn of
    // the event loop, which wait() runs.
    ASSERT_TRUE(dropped.wait(1000));
    EXPECT_EQ(dropped.first().at(0).toStringList(),
              (QStringList {QStringLiteral("/videos/访谈.mp4"), QStringLiteral("/videos/访谈.txt")}));
    // Text or remote addresses alone are not taken.
    QMimeData text;
    text.setText(QStringLiteral("/videos/访谈.mp4"));
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.org/remote.mp4"))});
    EXPECT_FALSE(drop(&text));
    EXPECT_FALSE(drop(&remote));
    // Gives a delayed report time to arrive; without it the count would be 1 even if one were
    // under way.
    QTest::qWait(20);
    EXPECT_EQ(dropped.count(), 1);
}

TEST_F(MainWindowTest, StatusTextsFitTheLine)
{
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(":/i18n/quillon_en.qm")));
    QApplication::installTranslator(&english);
    auto w = makeWindow();
    w->resize(800, 600);
    w->showBatchStarted();
    QLabel* phase = w->label(kStatusPhase);
    QLabel* percent = w->label(kStatusPercent);
    auto fits = [](QLabel* label) { return label->fontMetrics().horizontalAdvance(label->text()) <= label->width(); };
    // Every phase of a batch and the elapsed time are shown whole, each clear of the next part.
    for (const char* text : {"正在提取音频，请稍候…", "正在上传音频，请稍后…", "正在上传文本，请稍后…", "正在生成字幕，请稍后…"}) {
        w->showBatchStatus(QString::fromUtf8(text));
        w->showBatchProgress(30000, QStringLiteral("100%"));
        EXPECT_TRUE(fits(phase)) << phase->text().toStdString();
        // An empty tooltip shows the text was not shortened, which fits() alone cannot tell.
        EXPECT_TRUE(phase->toolTip().isEmpty());
        EXPECT_LE(phase->geometry().right(), percent->geometry().left());
        EXPECT_LE(percent->geometry().right(), w->statusLine()->progressBar()->geometry().left());
    }
    w->showBatchFinished(QStringLiteral("123:45:06"));
    EXPECT_TRUE(fits(percent));
    // A text longer than half the line is shortened, and the whole of it is the tooltip.
    const QString longText = QString(QStringLiteral("A message from the service that goes on and on. ")).repeated(4);
    w->showBatchStatus(longText);
    EXPECT_TRUE(fits(phase));
    // At a width of 800 the phase may take 400 pixels at most, which keeps room for the percentage
    // and the bar.
    EXPECT_LE(phase->width(), w->width() / 2);
    EXPECT_EQ(phase->toolTip(), longText);
    EXPECT_GE(w->statusLine()->progressBar()->width(), 100);
    QApplication::removeTranslator(&english);
}

TEST(AutoUpdate, TimerStartsTheUpdaterUnlessSwitchedOff)
{
    test::TempDir dir {"quillon-autoupdate"};
    platform::SettingsStore settings(dir.file("quillon.ini"));
    // The unset case must come first, because the cases share one settings file and a written
    // value stays. 0 switches the launch off; other numbers such as 7 count as on.
    const struct {
        std::optional<int> value;
        bool launches;
    } cases[] = {{std::nullopt, true}, {1, true}, {0, false}, {7, true}};
    for (const auto& c : cases) {
        if (c.value)
            settings.setInteger("update", "autoupdate", *c.value);
        int launches = 0;
        AutoUpdateTimer timer(settings, nullptr, 20, [&] {
            ++launches;
            return true;
        });
        QSignalSpy fired(&timer, &AutoUpdateTimer::fired);
        timer.start();
        // fired is expected with the launch switched off as well, so the wait ends in each case
        // and the launch count tells them apart.
        ASSERT_TRUE(fired.wait(5000));
        QTest::qWait(60); // one shot only
        EXPECT_EQ(fired.count(), 1);
        EXPECT_EQ(launches, c.launches ? 1 : 0);
    }
}

TEST(AutoUpdate, LaunchUpdaterStartsUpdateBesideTheProgram)
{
    test::TempDir dir {"quillon-launch"};
    EXPECT_FALSE(LaunchUpdater(QString::fromStdString(dir.path().string())));
    // The script writes the marker only when it gets no arguments, and its content is the script's
    // working folder, so one file answers both questions.
    const std::string marker = dir.file("started");
    const std::string script = dir.file("update");
    // Written whole, then renamed: the test never reads a half-written marker.
    std::ofstream(script) << "#!/bin/sh\n[ $# -eq 0 ] && pwd > '" << marker << ".tmp' && mv '" << marker << ".tmp' '"
                          << marker << "'\n";
    ::chmod(script.c_str(), 0700);
    EXPECT_TRUE(LaunchUpdater(QString::fromStdString(dir.path().string())));
    // LaunchUpdater does not wait for the script, so its marker is polled for up to 1000 × 20 ms,
    // about 20 seconds.
    for (int i = 0; i < 1000 && !std::filesystem::exists(marker); ++i)
        QTest::qWait(20);
    std::ifstream in(marker);
    std::string folder;
    // If no marker came, folder stays empty and the comparison below fails.
    std::getline(in, folder);
    EXPECT_EQ(folder, dir.path().string()); // no arguments, run in its own folder
}

} // namespace
