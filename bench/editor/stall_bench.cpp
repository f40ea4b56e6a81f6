// How long the user-interface thread stops answering while the editor works: a 1 ms
// timer on that thread notes the gap between its runs (an event-loop watchdog) while a
// 100 000-cue file is opened, while the grid scrolls through it and while the waveform
// of a 3-hour recording scrolls during playback. Every gap is a time the window could
// not paint or take a key. Run offscreen: QT_QPA_PLATFORM=offscreen editor_stall_bench
#include "speech_like_recording.h"

#include "gui/editor/cue_grid_view.h"
#include "gui/editor/cue_table_model.h"
#include "gui/editor/editor_panes.h"
#include "gui/editor/editor_prompts.h"
#include "gui/editor/waveform_view.h"
#include "text/code_page.h"
#include "subtitle/subrip.h"
#include "subtitle/time_arithmetic.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <unistd.h>

using namespace quillon;

namespace {

// Notes the time between two runs of a 1 ms timer: what the event loop could not do.
class Watchdog {
public:
    Watchdog()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_gaps.push_back(static_cast<double>(now - m_last) / 1e6);
            m_last = now;
        });
    }
    void start()
    {
        m_gaps.clear();
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    std::vector<double> stop()
    {
        m_timer.stop();
        return m_gaps;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    std::vector<double> m_gaps;
};

void report(const char* what, std::vector<double> gaps)
{
    if (gaps.empty()) {
        std::printf("%-40s %8s\n", what, "no gaps");
        return;
    }
    std::sort(gaps.begin(), gaps.end());
    auto over = std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 16.0; });
    std::printf("%-40s %8.2f %8.2f %8.2f %8zu %8ld\n", what, gaps[gaps.size() / 2],
                gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)], gaps.back(), gaps.size(), static_cast<long>(over));
}

// Runs the event loop until `done` or `limitMs` passed.
bool spinUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs)
            return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Steps `step` every 16 ms (a display frame) `count` times, under the event loop.
void everyFrame(int count, const std::function<void(int)>& step)
{
    int done = 0;
    QTimer frames;
    frames.setTimerType(Qt::PreciseTimer);
    frames.setInterval(16);
    QObject::connect(&frames, &QTimer::timeout, [&] {
        if (done < count)
            step(done++);
    });
    frames.start();
    spinUntil([&] { return done >= count; }, 60000);
    frames.stop();
    // The last frame's repaint.
    spinUntil([] { return false; }, 40);
}

class SilentPrompts : public editor::EditorPrompts {
public:
    explicit SilentPrompts(QString savePath) : m_savePath(std::move(savePath)) {}
    void inform(QWidget*, const QString&) override {}
    std::optional<editor::SaveTarget> chooseSaveTarget(QWidget*, const QString&) override
    {
        return editor::SaveTarget {m_savePath, editor::SaveFormat::SubRip, QStringLiteral("saved")};
    }

private:
    QString m_savePath;
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    text::setCodePage("UTF-8");

    auto folder = std::filesystem::temp_directory_path() / ("quillon-stall-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    subtitle::SubtitleList many;
    for (int i = 0; i < 100000; ++i) {
        subtitle::SubtitleEntry e;
        e.index = i + 1;
        e.start = subtitle::fromMilliseconds(int64_t{i} * 3000);
        e.end = subtitle::fromMilliseconds(int64_t{i} * 3000 + 2500);
        e.text = "这是第 " + std::to_string(i) + " 条字幕，内容普通 and some Latin words";
        many.push_back(e);
    }
    std::string srt = (folder / "many.srt").string();
    subtitle::writeSubRip(srt, many);

    editor::EditorPanes panes(nullptr, QString::fromStdString((folder / "state").string()));
    panes.setPrompts(std::make_unique<SilentPrompts>(QString::fromStdString((folder / "saved.srt").string())));
    panes.grid()->resize(900, 700);
    panes.grid()->show();
    panes.waveform()->resize(1920, 220);
    panes.waveform()->show();
    spinUntil([] { return false; }, 50);

    std::printf("%-40s %8s %8s %8s %8s %8s\n", "event-loop gaps (ms) while", "p50", "p99", "max", "gaps", ">16ms");
    Watchdog watchdog;

    // Opening: the command comes from the event loop, as a click would; done when the
    // grid has the rows. Five opens each, the first onto an empty editor: read on the
    // user-interface thread (as it was), then on the worker.
    for (bool background : {false, true}) {
        watchdog.start();
        for (int i = 0; i < 5; ++i) {
            bool started = false;
            QTimer::singleShot(0, [&] {
                if (background)
                    panes.openSubtitleInBackground(QString::fromStdString(srt), QString());
                else
                    panes.openSubtitle(QString::fromStdString(srt), QString());
                started = true;
            });
            spinUntil([&] { return started && !panes.opening() && panes.model()->rowCount() == 100000; }, 20000);
            spinUntil([] { return false; }, 30);
            if (i < 4)
                panes.setJobs(nullptr); // empty again, so every open fills the grid anew
        }
        report(background ? "opening 100 000 cues in the background" : "opening 100 000 cues on the UI thread",
               watchdog.stop());
    }

    auto* bar = panes.grid()->verticalScrollBar();
    watchdog.start();
    everyFrame(300, [&](int i) { bar->setValue(bar->maximum() * i / 300); });
    report("scrolling the grid, 100 000 rows", watchdog.stop());

    watchdog.start();
    everyFrame(300, [&](int i) {
        int row = (i * 331) % 100000;
        panes.grid()->setCurrentIndex(panes.model()->index(row, editor::CueTableModel::TextColumn));
        panes.JumpToCue(static_cast<size_t>(row));
    });
    report("jumping from cue to cue (grid + waveform)", watchdog.stop());

    // Commands that still run on the user-interface thread: a search over every cue, a
    // save, the crash journal's copy of the document.
    watchdog.start();
    everyFrame(10, [&](int i) { panes.search(i % 2 ? QStringLiteral("没有这个词") : QStringLiteral("第 99999 条")); });
    report("searching 100 000 cues (x10)", watchdog.stop());
    watchdog.start();
    everyFrame(5, [&](int i) {
        panes.document().setText(static_cast<size_t>(i), "edited");
        panes.SaveDocument();
    });
    report("saving 100 000 cues (x5)", watchdog.stop());
    watchdog.start();
    everyFrame(5, [&](int i) {
        panes.document().setText(static_cast<size_t>(i), "edited again");
        panes.writeJournalNow();
    });
    report("crash journal of 100 000 cues (x5)", watchdog.stop());
    panes.flushJournal();

    // The waveform of a 3-hour recording during playback: the cursor moves a frame at a
    // time and the view pages along; at every 60th frame the zoom changes.
    const size_t threeHours = size_t{3} * 3600 * 16000;
    {
        std::vector<unsigned char> samples = bench::speechLikeRecording(threeHours);
        panes.waveform()->setPyramid(
            std::make_shared<editor::WaveformPyramid>(editor::WaveformPyramid::build(samples.data(), threeHours)));
    }
    watchdog.start();
    everyFrame(600, [&](int i) {
        if (i % 60 == 0)
            panes.waveform()->setZoomStep(static_cast<int>((i / 60) % editor::WaveformPyramid::kZoomSteps.size()),
                                          panes.waveform()->viewport()->width() / 2);
        panes.setPlaybackPosition(600.0 + i * 0.4);
    });
    report("waveform during playback, 3 h", watchdog.stop());

    watchdog.start();
    auto* hbar = panes.waveform()->horizontalScrollBar();
    everyFrame(300, [&](int i) { hbar->setValue(hbar->maximum() * i / 300); });
    report("scrolling the waveform, 3 h", watchdog.stop());

    panes.closeDocument();
    std::filesystem::remove_all(folder);
    return 0;
}
