// The waveform's playback cursor against the sound clock: a real player pane plays
// generated media (on the system clock when there is no sound device) and drives a
// waveform view as the window does; at every paint of the waveform, the cursor's time is
// compared with the sound clock read at that moment.
//   waveform_cursor_bench            (CURSOR_SECONDS, default 20, sets the length)
// A harness rather than a Google Benchmark: one real-time run.
#include "gui/editor/waveform_view.h"
#include "gui/player/playback_session.h"
#include "gui/player/player_pane.h"
#include "platform/process.h"
#include "subtitle/cue_document.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quillon;

std::string makeMedia(int seconds)
{
    fs::path folder = fs::path(QUILLON_BUILD_DIR) / "bench-media" / "player";
    fs::create_directories(folder);
    std::string d = std::to_string(seconds);
    fs::path target = folder / ("cursor-" + d + ".mp4");
    if (fs::exists(target))
        return target.string();
    fs::path part = folder / ("part-cursor-" + d + ".mp4");
    platform::ProcessResult r = platform::runProcess(
        "ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=" + d, "-f",
                   "lavfi", "-i", "sine=f=440:d=" + d, "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                   "yuv420p", "-c:a", "aac", "-f", "mp4", part.string()});
    if (!r.succeeded()) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", r.lastOutputLine().c_str());
        std::exit(2);
    }
    fs::rename(part, target);
    return target.string();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5))];
}

// Reads the sound clock whenever the waveform paints, before it paints.
class PaintProbe : public QObject {
public:
    PaintProbe(gui::PlayerPane& pane, editor::WaveformView& wave) : m_pane(pane), m_wave(wave) {}
    std::vector<double> lag; // ms the cursor shows behind the clock (negative: ahead)

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_pane.isPlaying() && m_pane.session()) {
            double clock = m_pane.session()->clock();
            if (!std::isnan(clock) && clock > 0.5) // past the start-up
                lag.push_back(clock * 1000.0 - double(m_wave.cursorMilliseconds()));
        }
        return false;
    }

private:
    gui::PlayerPane& m_pane;
    editor::WaveformView& m_wave;
};

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const char* env = std::getenv("CURSOR_SECONDS");
    int seconds = env ? std::max(5, std::atoi(env)) : 20;
    std::string path = makeMedia(seconds + 5);
    QApplication app(argc, argv);
    subtitle::CueDocument document;
    editor::WaveformView wave(document);
    wave.resize(1000, 160);
    wave.show();
    gui::PlayerPane pane;
    pane.resize(480, 360);
    pane.show();
    // As the window links them.
    QObject::connect(&pane, &gui::PlayerPane::positionChanged, &wave, &editor::WaveformView::setPlaybackPosition);
    PaintProbe probe(pane, wave);
    wave.viewport()->installEventFilter(&probe);
    pane.setMediaPath(QString::fromStdString(path));
    pane.play();
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    app.exec();
    pane.stopPlayback();
    std::vector<double> size;
    for (double l : probe.lag)
        size.push_back(std::fabs(l));
    double mean = 0;
    for (double l : probe.lag)
        mean += l;
    mean /= std::max<size_t>(1, probe.lag.size());
    std::printf("waveform cursor vs sound clock over %d s (%s): %zu paints (%.0f/s), behind by mean %.2f ms; "
                "|error| p50 %.2f ms, p95 %.2f ms, max %.2f ms\n",
                seconds, std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "default sound",
                probe.lag.size(), probe.lag.size() / double(seconds), mean, percentile(size, 0.5),
                percentile(size, 0.95), percentile(size, 1.0));
    return 0;
}
