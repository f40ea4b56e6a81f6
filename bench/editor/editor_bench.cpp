// The editor's speed goals: the waveform pyramid of a 3-hour recording, repaints of a
// 1920 x 200 waveform at every zoom, and a document of 100 000 cues (open, grid scroll
// frames, search). Run offscreen: QT_QPA_PLATFORM=offscreen editor_bench
#include "speech_like_recording.h"

#include "gui/editor/cue_grid_view.h"
#include "gui/editor/cue_table_model.h"
#include "gui/editor/editor_panes.h"
#include "gui/editor/editor_prompts.h"
#include "gui/editor/search_results_dialog.h"
#include "gui/editor/waveform_view.h"
#include "text/code_page.h"
#include "subtitle/subrip.h"
#include "subtitle/time_arithmetic.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

using namespace quillon;
using Clock = std::chrono::steady_clock;

namespace {

// Keeps fractions of a millisecond, which the cursor repaint figures need.
double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Stats {
    double median;
    double p99;
};

// Sorts its own copy, so the caller's order survives. It needs at least one value. With 200 values
// it returns entries 100 and 198 of the sorted list; with 3 or 5 values the p99 is simply the
// slowest.
Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// Swallows inform() messages, so an unattended run shows no message through it and has nobody to
// wait for.
class SilentPrompts : public editor::EditorPrompts {
public:
    void inform(QWidget*, const QString&) override {}
};

} // namespace

// Goals are only printed beside the figures; the exit code is 0 whether or not they are met.
int main(int argc, char** argv)
{
    // Has to precede the QApplication, which picks its platform plugin while being constructed. It
    // also replaces any value set by the caller.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    text::setCodePage("UTF-8");

    // --- Waveform ---
    const size_t threeHours = size_t{3} * 3600 * 16000;
    // Three hours at 16000 samples a second are 172,800,000 samples.
    std::vector<unsigned char> samples = bench::speechLikeRecording(threeHours);
    std::vector<double> builds;
    std::shared_ptr<editor::WaveformPyramid> pyramid;
    for (int i = 0; i < 3; ++i) {
        auto t = Clock::now();
        // The assignment releases the previous pyramid, so from the second round on that cost is
        // part of the measured time.
        pyramid = std::make_shared<editor::WaveformPyramid>(editor::WaveformPyramid::build(samples.data(), threeHours));
        builds.push_back(msSince(t));
    }
    // clear() alone would keep the capacity; shrink_to_fit asks for the memory back before the
    // other measurements. No build follows that would need the samples.
    samples.clear();
    samples.shrink_to_fit();
    std::printf("%-44s %10s %10s\n", "measure", "median ms", "p99 ms");
    Stats b = stats(builds);
    std::printf("%-44s %10.1f %10.1f   (goal <= 1000)\n", "pyramid of a 3-hour recording", b.median, b.p99);

    subtitle::CueDocument waveDoc;
    subtitle::SubtitleList waveCues;
    for (int i = 0; i < 4000; ++i) {
        subtitle::SubtitleEntry e;
        e.index = i + 1;
        // Cues of 1.9 s start every 2.7 s. The last begins at 10,797,300 ms, just inside the three
        // hours, so every scroll position has cues to draw.
        e.start = subtitle::fromMilliseconds(int64_t{i} * 2700);
        e.end = subtitle::fromMilliseconds(int64_t{i} * 2700 + 1900);
        e.text = "第 " + std::to_string(i) + " 句字幕的文本内容";
        waveCues.push_back(e);
    }
    waveDoc.reset(waveCues);
    editor::WaveformView view(waveDoc);
    view.setPyramid(pyramid);
    // The extra height makes room for the horizontal scroll bar and 2 more pixels, leaving about
    // 200 for the waveform itself.
    view.resize(1920, 200 + view.horizontalScrollBar()->sizeHint().height() + 2);
    view.show();
    // Lets the pending show and layout events run before the viewport size is read for the target
    // image.
    app.processEvents();
    QImage target(view.viewport()->size(), QImage::Format_RGB32);
    const QRect whole(QPoint(0, 0), view.viewport()->size());
    double worstMedian = 0;
    double worstP99 = 0;
    for (size_t step = 0; step < editor::WaveformPyramid::kZoomSteps.size(); ++step) {
        view.setZoomStep(static_cast<int>(step), 0);
        std::vector<double> frames;
        for (int i = 0; i < 200; ++i) {
            // Walks the view from the start towards the end of the recording in 200 steps; step
            // 100 is the middle. Scrolling is done before the clock starts, so only painting is
            // measured.
            view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum() * i / 200);
            // Puts the playback cursor at column 960, the middle of the view, so each repaint
            // includes it. This must follow the scroll, because the time under a column depends on
            // it.
            view.setPlaybackPosition(view.timeAtX(960) / 1000.0);
            auto t = Clock::now();
            QPainter painter(&target);
            view.paintArea(painter, whole);
            painter.end();
            frames.push_back(msSince(t));
        }
        Stats s = stats(frames);
        // Median and p99 are maximised separately, so the two worst figures may come from
        // different zoom steps.
        worstMedian = std::max(worstMedian, s.median);
        worstP99 = std::max(worstP99, s.p99);
        char label[64];
        std::snprintf(label, sizeof label, "repaint 1920x200 at %d ms/column", editor::WaveformPyramid::kZoomSteps[step]);
        std::printf("%-44s %10.2f %10.2f\n", label, s.median, s.p99);
    }
    std::printf("%-44s %10.2f %10.2f   (goal <= 4 / <= 8)\n", "repaint, worst zoom", worstMedian, worstP99);
    std::vector<double> cursorFrames;
    view.setZoomStep(editor::WaveformPyramid::kDefaultZoomStep, 0);
    for (int i = 0; i < 300; ++i) {
        // Moves on by 16 ms a step, about one frame of a 60 Hz display, from 60 s to just under 65
        // s.
        view.setPlaybackPosition(60.0 + i * 0.016);
        auto t = Clock::now();
        QPainter painter(&target);
        // Repaints only three columns: the cursor's and one on either side.
        view.paintArea(painter, QRect(view.xForTime(view.cursorMilliseconds()) - 1, 0, 3, whole.height()));
        painter.end();
        cursorFrames.push_back(msSince(t));
    }
    Stats c = stats(cursorFrames);
    std::printf("%-44s %10.3f %10.3f\n", "playback cursor band repaint", c.median, c.p99);

    // --- 100 000 cues ---
    auto folder = std::filesystem::temp_directory_path() / ("quillon-editor-bench-" + std::to_string(::getpid()));
    // The process id in the folder name keeps runs at the same time apart.
    std::filesystem::create_directories(folder);
    subtitle::SubtitleList many;
    for (int i = 0; i < 100000; ++i) {
        subtitle::SubtitleEntry e;
        e.index = i + 1;
        e.start = subtitle::fromMilliseconds(int64_t{i} * 3000);
        e.end = subtitle::fromMilliseconds(int64_t{i} * 3000 + 2500);
        // Indexes 7, 1007 and so on up to 99007 carry the needle, giving the 100 hits named in the
        // search label.
        e.text = i % 1000 == 7 ? "这是一条需要找到的字幕 needle" : "这是第 " + std::to_string(i) + " 条字幕，内容普通";
        many.push_back(e);
    }
    std::string srt = (folder / "many.srt").string();
    subtitle::writeSubRip(srt, many);

    // The state folder lies inside the temporary folder, so the final clean-up removes it too.
    editor::EditorPanes panes(nullptr, QString::fromStdString((folder / "state").string()));
    panes.setPrompts(std::make_unique<SilentPrompts>());
    panes.grid()->resize(900, 700);
    panes.grid()->show();
    std::vector<double> opens;
    for (int i = 0; i < 5; ++i) {
        auto t = Clock::now();
        panes.openSubtitle(QString::fromStdString(srt), QString());
        // Events queued by the open are handled inside the timed stretch, so deferred work counts
        // towards the result.
        app.processEvents();
        opens.push_back(msSince(t));
    }
    Stats o = stats(opens);
    std::printf("%-44s %10.1f %10.1f   (goal <= 1000)\n", "open 100 000 cues", o.median, o.p99);

    std::vector<double> scrolls;
    QImage gridImage(panes.grid()->size(), QImage::Format_RGB32);
    auto* bar = panes.grid()->verticalScrollBar();
    for (int i = 0; i < 300; ++i) {
        bar->setValue(bar->maximum() * i / 300);
        auto t = Clock::now();
        // Draws the visible grid straight into an image, so the time does not depend on when a
        // paint event would arrive.
        panes.grid()->render(&gridImage);
        scrolls.push_back(msSince(t));
    }
    Stats g = stats(scrolls);
    std::printf("%-44s %10.2f %10.2f   (goal p99 <= 16)\n", "grid scroll frame, 100 000 rows", g.median, g.p99);

    // The first term matches 100 cues; the second occurs in none of them.
    for (const char* needle : {"needle", "没有这个词"}) {
        std::vector<double> searches;
        for (int i = 0; i < 10; ++i) {
            auto t = Clock::now();
            panes.search(QString::fromUtf8(needle));
            searches.push_back(msSince(t));
        }
        Stats s = stats(searches);
        char label[80];
        // Wrapped in std::string to compare the characters; two const char pointers would compare
        // addresses.
        std::snprintf(label, sizeof label, "search 100 000 cues (%s)", std::string(needle) == "needle" ? "100 hits" : "no hit");
        std::printf("%-44s %10.1f %10.1f   (goal <= 200)\n", label, s.median, s.p99);
    }
    std::vector<double> journals;
    for (int i = 0; i < 5; ++i) {
        // Each round edits a different cue, 0 to 4, so the document has changed before every
        // journal write.
        panes.document().setText(static_cast<size_t>(i), "edited");
        auto t = Clock::now();
        panes.writeJournalNow();
        journals.push_back(msSince(t));
        // Kept outside the timing, so the figure covers only the writeJournalNow call itself.
        panes.flushJournal();
    }
    Stats j = stats(journals);
    std::printf("%-44s %10.1f %10.1f   (user-interface thread)\n", "crash journal of 100 000 cues", j.median, j.p99);

    // Switched only after the UTF-8 searches, as the code page setting is global. The needle is
    // ASCII and has the same bytes in both.
    text::setCodePage("GBK");
    std::vector<double> gbkSearches;
    for (int i = 0; i < 5; ++i) {
        auto t = Clock::now();
        panes.search(QStringLiteral("needle"));
        gbkSearches.push_back(msSince(t));
    }
    Stats sg = stats(gbkSearches);
    std::printf("%-44s %10.1f %10.1f   (goal <= 200)\n", "search 100 000 cues, GBK code page", sg.median, sg.p99);
    // The document is closed before its subtitle file and state folder are deleted.
    panes.closeDocument();
    std::filesystem::remove_all(folder);
    return 0;
}
