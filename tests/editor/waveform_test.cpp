/*
 * Checks the waveform strip at two levels: the pyramid of lowest and highest samples per column
 * built from raw 16-bit sound, and the widget on which the mouse moves and trims cues. The widget
 * tests share a fixture where the view and a grid model work on one cue document, so a synthetic
 * mouse event enters the viewport, changes the document, and the result is read there, in the
 * model or after an undo. An x position means a time only together with the zoom and the scroll
 * bar, so both have to be known before coordinates are used.
 */
#include "gui/editor/waveform_view.h"

#include "editor_test_support.h"
#include "gui/editor/cue_table_model.h"
#include "subtitle/subrip.h"
#include "support/temp_folder.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <random>

using namespace quillon;
using editor::WaveformPyramid;
using editor::WaveformView;
using test::cueMs;

namespace {

// Writes the low byte first, the order of 16-bit PCM in a WAV file, whatever the host's own order
// is. Masking after the shift keeps negative values right: -2 gives FE, then FF.
std::string samplesOf(const std::vector<int16_t>& values)
{
    std::string bytes;
    for (int16_t v : values) {
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>((v >> 8) & 0xFF);
    }
    return bytes;
}

// Turns the whole document into one string, so a single comparison shows whether an undo restored
// the times and texts of all cues.
std::string asSubRip(const subtitle::CueDocument& doc)
{
    std::string out;
    for (const auto& c : doc.cues())
        subtitle::appendSubRipCue(out, c.entry);
    return out;
}

// Delivers the event synchronously, so its effect can be checked on the next line. The fixed y of
// 50 lies inside the 160-pixel-high view of the fixture.
void sendMouse(QWidget* w, QEvent::Type type, int x, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QPointF p(x, 50);
    // Qt wants the buttons still held after the event: none on a release, the left one during a
    // move.
    Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    // This is the button that caused the event, which for a move is none.
    Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, p, w->mapToGlobal(p), button, buttons, mods);
    QApplication::sendEvent(w, &e);
}

// Press at `from`, move in a few steps to `to`, release.
void drag(WaveformView& view, int from, int to, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWidget* vp = view.viewport();
    sendMouse(vp, QEvent::MouseButtonPress, from, mods);
    // Integer steps that end exactly on the target: from 0 to 95 the moves go to 23, 47, 71 and
    // 95.
    for (int i = 1; i <= 4; ++i)
        sendMouse(vp, QEvent::MouseMove, from + (to - from) * i / 4, mods);
    sendMouse(vp, QEvent::MouseButtonRelease, to, mods);
}

// Members are built in declaration order, which matters here: the application before the widget,
// and the document before the model and the view that work on it.
class WaveformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::editorApp();
        // Silence of 60 s with speech from 12.34 s to 14 s.
        std::vector<int16_t> samples(60 * 16000, 0);
        // At 16 kHz one millisecond is 16 samples. The sign flips every 16 samples, so each 10 ms
        // column of speech, 160 samples, holds both 9000 and -9000.
        for (size_t i = 12340 * 16; i < 14000 * 16; ++i)
            samples[i] = static_cast<int16_t>(i % 32 < 16 ? 9000 : -9000);
        std::string bytes = samplesOf(samples);
        m_view.setPyramid(std::make_shared<WaveformPyramid>(WaveformPyramid::build(
            reinterpret_cast<const unsigned char*>(bytes.data()), samples.size())));
        m_view.resize(820, 160);
        m_view.show();
        ASSERT_EQ(m_view.millisecondsPerColumn(), 10) << "10 ms per column is the default";
        // Columns of 10 ms from x = 0: cue 0 covers x 0-100, cue 1 x 500-600.
        m_doc.reset({cueMs(1, 0, 1000, "first"), cueMs(2, 5000, 6000, "second")});
    }
    QApplication& m_app = test::editorApp(); // before any widget
    subtitle::CueDocument m_doc;
    editor::CueTableModel m_model {m_doc};
    WaveformView m_view {m_doc};
};

} // namespace

TEST(WaveformPyramidTest, EveryStepHoldsTheTrueExtremesOfItsColumns)
{
    // The fixed seed gives the same samples in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // The 123 extra samples leave a column unfinished: at 10 ms per column, 48123 / 160 gives 300
    // whole columns and 123 samples that must not form another.
    std::vector<int16_t> samples(16000 * 3 + 123);
    for (auto& s : samples)
        s = static_cast<int16_t>(rng());
    std::string bytes = samplesOf(samples);
    auto p = WaveformPyramid::build(reinterpret_cast<const unsigned char*>(bytes.data()), samples.size());
    // Kept in 32 bits because the magnitude of -32768 does not fit in int16_t.
    int32_t magnitude = 0;
    for (int16_t s : samples)
        magnitude = std::max<int32_t>(magnitude, std::abs(int32_t{s}));
    EXPECT_EQ(p.magnitude(), magnitude);
    for (size_t step = 0; step < WaveformPyramid::kZoomSteps.size(); ++step) {
        size_t perColumn = static_cast<size_t>(WaveformPyramid::kZoomSteps[step]) * 16;
        const auto& level = p.level(step);
        ASSERT_EQ(level.size(), samples.size() / perColumn) << "only whole columns, step " << step;
        for (size_t c = 0; c < level.size(); c += 7) {
            // Recomputes the extremes by brute force over samples c * perColumn up to, but not
            // including, (c + 1) * perColumn, so neighbouring columns share no sample.
            auto first = samples.begin() + static_cast<std::ptrdiff_t>(c * perColumn);
            auto [lo, hi] = std::minmax_element(first, first + static_cast<std::ptrdiff_t>(perColumn));
            ASSERT_EQ(level[c].low, *lo) << "step " << step << " column " << c;
            ASSERT_EQ(level[c].high, *hi);
        }
    }
    EXPECT_TRUE(WaveformPyramid::build(reinterpret_cast<const unsigned char*>(bytes.data()), 15).empty())
        << "less than one column of sound";
}

TEST(WaveformPyramidTest, SpeechEdgesMarkWhereSoundStartsAndStops)
{
    // Quiet columns hold faint noise of 20 either way instead of zeros, so the edges have to come
    // from loudness, not from the mere presence of sound.
    std::vector<editor::SampleRange> columns(500, editor::SampleRange{-20, 20});
    for (size_t i = 100; i < 200; ++i)
        columns[i] = {-8000, 8000};
    // The gap is columns 200 to 204, or 50 ms, so both loud runs count as one that ends at column
    // 250, hence 2500 ms.
    for (size_t i = 205; i < 250; ++i) // a short pause inside the speech is not an edge
        columns[i] = {-8000, 8000};
    for (size_t i = 400; i < 403; ++i) // nor is a click
        columns[i] = {-8000, 8000};
    auto edges = editor::findSpeechEdges(columns);
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0].milliseconds, 1000);
    EXPECT_TRUE(edges[0].onset);
    EXPECT_EQ(edges[1].milliseconds, 2500);
    EXPECT_FALSE(edges[1].onset);
}

TEST_F(WaveformTest, EdgeDragsKeepTheMinimumLengthAndTheGapToNeighbours)
{
    struct Case {
        const char* label;
        size_t cue;
        int from, to;
        int64_t start, end;
    } cases[] = {
        {"end edge to x 10 keeps 300 ms", 0, 100, 10, 0, 300},
        {"start edge to x 95 keeps 300 ms", 0, 0, 95, 700, 1000},
        {"end edge stops one column before the next cue", 0, 100, 700, 0, 4990},
        {"start edge of the second stops one column after the first", 1, 500, 50, 1010, 6000},
        {"end edge of the last stops one column before the end", 1, 600, 819, 5000, 8190},
    };
    m_view.horizontalScrollBar()->setValue(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_doc.reset({cueMs(1, 0, 1000, "first"), cueMs(2, 5000, 6000, "second")});
        m_view.setPyramid(std::make_shared<WaveformPyramid>()); // no sound: the strip ends 10 s after the last cue
        // Here 8200 ms of silence fix the length of the strip. The last allowed end is one column
        // before it, 8190, which is also the time at x 819.
        if (c.to == 819) {
            std::vector<int16_t> s(8200 * 16, 0);
            std::string bytes = samplesOf(s);
            m_view.setPyramid(std::make_shared<WaveformPyramid>(
                WaveformPyramid::build(reinterpret_cast<const unsigned char*>(bytes.data()), s.size())));
        }
        drag(m_view, c.from, c.to, Qt::ShiftModifier); // no snapping
        EXPECT_EQ(subtitle::toMilliseconds(m_doc.entry(c.cue).start), c.start);
        EXPECT_EQ(subtitle::toMilliseconds(m_doc.entry(c.cue).end), c.end);
    }
}

TEST_F(WaveformTest, ADragMovesGridAndDocumentTogetherAndOneUndoRestoresThem)
{
    const std::string before = asSubRip(m_doc);
    QSignalSpy changed(&m_model, &QAbstractItemModel::dataChanged);
    QWidget* vp = m_view.viewport();
    // x 50 is the middle of the first cue, so the whole cue is grabbed and keeps its length. The
    // move to x 150 shifts it by 100 columns, or 1000 ms.
    sendMouse(vp, QEvent::MouseButtonPress, 50, Qt::ShiftModifier);
    sendMouse(vp, QEvent::MouseMove, 150, Qt::ShiftModifier);
    EXPECT_EQ(m_model.data(m_model.index(0, editor::CueTableModel::StartColumn)).toString(), "00:00:01,000")
        << "the grid follows during the drag, not only at its end";
    sendMouse(vp, QEvent::MouseMove, 800, Qt::ShiftModifier);
    sendMouse(vp, QEvent::MouseButtonRelease, 800, Qt::ShiftModifier);
    EXPECT_EQ(subtitle::toMilliseconds(m_doc.entry(0).start), 4000) << "a move may touch the next cue";
    EXPECT_EQ(subtitle::toMilliseconds(m_doc.entry(0).end), 5000);
    EXPECT_GE(changed.count(), 2);
    // The moves of one drag are merged into one undo entry, so a single undo() returns to the
    // state before the press.
    EXPECT_EQ(m_doc.undoCount(), 1u);
    ASSERT_TRUE(m_doc.undo());
    EXPECT_EQ(asSubRip(m_doc), before);
    EXPECT_EQ(m_model.data(m_model.index(0, editor::CueTableModel::StartColumn)).toString(), "00:00:00,000");

    // Asks for a shift of -5400 ms, which would put the start at -400; the cue is held at 1000
    // instead.
    drag(m_view, 550, 10, Qt::ShiftModifier);
    EXPECT_EQ(subtitle::toMilliseconds(m_doc.entry(1).start), 1000) << "stops at the previous cue's end";
}

TEST_F(WaveformTest, EdgesSnapToSpeechAndNeighboursUnlessShiftIsHeld)
{
    // Speech starts at 12.34 s; with the view at 10 s the onset is at x 234.
    m_doc.reset({cueMs(1, 10000, 11000, "a"), cueMs(2, 12200, 13000, "b")});
    // The scroll bar counts columns, so 1000 of them at 10 ms put 10 s at x 0 and the second cue's
    // start at x 220.
    m_view.horizontalScrollBar()->setValue(1000);
    drag(m_view, 220, 231); // start edge of cue 2 to x 231, three columns before the onset
    EXPECT_EQ(subtitle::toMilliseconds(m_doc.entry(1).start), 12340);
    m_doc.undo();
    drag(m_view, 220, 231, Qt::ShiftModifier);
    EXPECT_EQ(subtitle::toMilliseconds(m_doc.entry(1).start), 12310);
    m_doc.undo();
    drag(m_view, 100, 216); // end edge of cue 1 near cue 2's start: snaps, then keeps the gap
    // x 216 is 12160 ms, near enough to be pulled to 12200. That would close the gap, so the edge
    // ends one column earlier.
    EXPECT_EQ(subtitle::toMilliseconds(m_doc.entry(0).end), 12190);
}

TEST_F(WaveformTest, ZoomKeepsTheTimeUnderThePointerAndClicksLocate)
{
    m_view.horizontalScrollBar()->setValue(1000);
    int64_t under = m_view.timeAtX(300);
    for (int step : {2, 1, 0, 3, 4}) {
        m_view.setZoomStep(step, 300);
        SCOPED_TRACE(step);
        // The reference time is read once before the loop, so rounding must not add up from step
        // to step. One column at the current zoom is the tolerance.
        EXPECT_LE(std::llabs(m_view.timeAtX(300) - under), m_view.millisecondsPerColumn());
    }
    // An angle delta of 120 is one notch of a common mouse wheel.
    QWheelEvent wheel(QPointF(300, 50), m_view.viewport()->mapToGlobal(QPointF(300, 50)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(m_view.viewport(), &wheel);
    EXPECT_EQ(m_view.millisecondsPerColumn(), 10) << "Ctrl + wheel zooms in one step";

    // With 10 ms per column from time 0, x 250 is 2.5 s and lies between the cues, so the press
    // grabs neither of them.
    m_view.setZoomStep(WaveformPyramid::kDefaultZoomStep, 0);
    m_view.horizontalScrollBar()->setValue(0);
    QSignalSpy clicked(&m_view, &WaveformView::timeClicked);
    sendMouse(m_view.viewport(), QEvent::MouseButtonPress, 250);
    sendMouse(m_view.viewport(), QEvent::MouseButtonRelease, 250);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_DOUBLE_EQ(clicked[0][0].toDouble(), 2.5);
    drag(m_view, 250, 300);
    EXPECT_EQ(clicked.count(), 1) << "a drag is not a click";
}

TEST_F(WaveformTest, PlaybackPagesWhenTheCursorLeavesTheView)
{
    m_view.setPlaybackPosition(3.0);
    EXPECT_EQ(m_view.horizontalScrollBar()->value(), 0);
    m_view.setPlaybackPosition(30.0);
    // 30 s is column 3000, beyond the right edge, so the view pages until the cursor stands at its
    // left edge. At 3 s, x 300, it had no need to move.
    EXPECT_EQ(m_view.horizontalScrollBar()->value(), 3000);
    EXPECT_EQ(m_view.cursorMilliseconds(), 30000);
}

TEST_F(WaveformTest, ALoadedWaveFileGivesTheStripItsLength)
{
    test::TempDir dir;
    test::writeToneWav(dir.file("a.wav"), 10000, {{1000, 2000}});
    QSignalSpy loaded(&m_view, &WaveformView::waveLoaded);
    m_view.loadWave(QString::fromStdString(dir.file("a.wav")));
    ASSERT_TRUE(loaded.wait(10000));
    EXPECT_TRUE(loaded[0][0].toBool());
    EXPECT_EQ(m_view.extentMilliseconds(), 10000);
    EXPECT_EQ(m_view.pyramid()->level(WaveformPyramid::kDefaultZoomStep).size(), 1000u);

    m_view.loadWave(QString::fromStdString(dir.file("missing.wav")));
    ASSERT_TRUE(loaded.wait(10000));
    // The spy keeps both signals: entry 0 belongs to the good file, entry 1 to the missing one.
    EXPECT_FALSE(loaded[1][0].toBool());
    EXPECT_EQ(m_view.extentMilliseconds(), 10000) << "a file that cannot be loaded leaves the strip as it was";
}

TEST_F(WaveformTest, ShiftClickedSegmentsMoveTogetherAsOneStep)
{
    m_doc.reset({cueMs(1, 0, 1000, "a"), cueMs(2, 2000, 3000, "b"), cueMs(3, 3500, 4000, "c")});
    QWidget* vp = m_view.viewport();
    sendMouse(vp, QEvent::MouseButtonPress, 50);
    sendMouse(vp, QEvent::MouseButtonRelease, 50);
    sendMouse(vp, QEvent::MouseButtonPress, 250, Qt::ShiftModifier);
    sendMouse(vp, QEvent::MouseButtonRelease, 250, Qt::ShiftModifier);
    ASSERT_EQ(m_view.selection().size(), 2);
    drag(m_view, 50, 80, Qt::ShiftModifier);
    EXPECT_EQ(subtitle::toMilliseconds(m_doc.entry(0).start), 300);
    EXPECT_EQ(subtitle::toMilliseconds(m_doc.entry(1).start), 2300);
    drag(m_view, 80, 200, Qt::ShiftModifier); // b meets c after 200 ms more: both stop there
    EXPECT_EQ(subtitle::toMilliseconds(m_doc.entry(1).end), 3500);
    EXPECT_EQ(subtitle::toMilliseconds(m_doc.entry(1).start), 2500);
    // The drag asks for 1200 ms. The second cue has room for only 200 before the third, while the
    // first goes the full way from 300 to 1500 and then ends at 2500, where the second starts.
    EXPECT_EQ(subtitle::toMilliseconds(m_doc.entry(0).start), 1500) << "the grabbed one went on, per selection order";
    EXPECT_EQ(m_doc.undoCount(), 2u);
    // Takes back the second drag alone, for both cues, so the times are those after the first.
    m_doc.undo();
    EXPECT_EQ(subtitle::toMilliseconds(m_doc.entry(0).start), 300);
    EXPECT_EQ(subtitle::toMilliseconds(m_doc.entry(1).start), 2300);
}
