// The window's goals, measured:
//   start-up   `quillon` shown (first paint) within 400 ms of its start, service running
//   memory     at most 120 MiB resident once idle
//   stalls     no UI-thread stall over 16 ms while an account request runs, nor while a
//              batch floods the window with progress reports
// Prints one line per figure with its goal; exits 1 when a goal is missed.
//   window_bench [RUNS [PROGRAM]]
// PROGRAM (the build tree's quillon by default) lets two builds be measured side by side.
// Run it on a real X server (xvfb-run -a window_bench): the offscreen platform has no
// OpenGL, so what OpenGL costs a window does not show there.

#include "gui/window/account_controller.h"
#include "gui/window/background_request.h"
#include "gui/window/main_window.h"
#include "jobs/batch_worker.h"
#include "jobs/service_account.h"
#include "platform/settings_store.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <thread>
#include <cstdio>
#include <vector>

using namespace quillon;

namespace {

QString built(const char* path)
{
    return QStringLiteral(QUILLON_BUILD_DIR "/") + QString::fromLatin1(path);
}

// The longest gap between ticks of a 1 ms timer on the UI thread while `work` runs.
double longestStallMs(const std::function<void()>& work)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed(), worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    tick.start();
    work();
    return worst / 1e6;
}

struct Service {
    QTemporaryDir dir;
    QProcess process;
    int port = 0;
    bool start()
    {
        const QString portFile = dir.filePath("port");
        process.start(built("server/varnokd"), {"--local", "--listen", "127.0.0.1:0", "--data", dir.filePath("data"),
                                                "--port-file", portFile, "--pay-listen", "127.0.0.1:0"});
        for (int i = 0; i < 500 && port == 0; ++i) {
            QTest::qWait(20);
            QFile f(portFile);
            if (f.open(QIODevice::ReadOnly))
                port = f.readAll().trimmed().toInt();
        }
        return port > 0;
    }
    ~Service()
    {
        process.terminate();
        process.waitForFinished(10000);
    }
};

long residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

bool report(const char* what, double value, const char* unit, double goal)
{
    const bool met = value <= goal;
    std::printf("%-44s %9.1f %-4s (goal <= %.0f) %s\n", what, value, unit, goal, met ? "met" : "MISSED");
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString program = argc > 2 ? QString::fromLocal8Bit(argv[2]) : built("src/gui/window/quillon");
    std::printf("%-44s %s\n", "platform", qPrintable(QGuiApplication::platformName()));
    Service service;
    if (!service.start()) {
        std::fprintf(stderr, "window_bench: varnokd did not start\n");
        return 2;
    }
    QTemporaryDir home;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        QDir(home.path()).mkpath(name);
        QFile::setPermissions(home.filePath(name), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(name, home.filePath(name).toLocal8Bit());
    }
    platform::SettingsStore settings = platform::SettingsStore::openDefault();
    settings.setText("service", "address", "127.0.0.1");
    settings.setInteger("service", "port", service.port);
    settings.setInteger("update", "autoupdate", 0);
    // The first start makes the local account; the measured ones log in with it.
    jobs::ServiceEndpoint endpoint {"127.0.0.1", service.port};
    if (!jobs::logInForJobs(endpoint, settings).ok()) {
        std::fprintf(stderr, "window_bench: no login on the local service\n");
        return 2;
    }
    settings.setInteger("login", "autologin", 1);

    bool met = true;
    std::vector<double> starts;
    long rss = 0;
    for (int run = 0; run < runs; ++run) {
        const QString painted = home.filePath("painted");
        QFile::remove(painted);
        QProcess quillon;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUILLON_STARTUP_REPORT", painted);
        quillon.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        quillon.start(program, {});
        while (!QFile::exists(painted) && clock.elapsed() < 20000 && quillon.state() != QProcess::NotRunning)
            QTest::qWait(1);
        starts.push_back(clock.elapsed());
        if (run == runs - 1) {
            QTest::qWait(2000); // the silent login done, idle
            rss = residentKiB(quillon.processId());
        }
        quillon.terminate();
        quillon.waitForFinished(10000);
    }
    std::sort(starts.begin(), starts.end());
    met &= report("start-up to first paint, median", starts[starts.size() / 2], "ms", 400);
    met &= report("resident memory when idle (logged in)", rss / 1024.0, "MiB", 120);

    // Stalls: an account request (a login hashes its password for a while) ...
    QWidget owner;
    gui::AccountController account(settings, endpoint, &owner);
    double requestStall = 0;
    for (int run = 0; run < runs; ++run)
        requestStall = std::max(requestStall, longestStallMs([&] { account.AutoLogin(); }));
    met &= report("longest UI stall during a login request", requestStall, "ms", 16);
    // What the machine itself allows: the same timer while the UI thread does nothing.
    std::printf("%-44s %9.1f ms   (for reference)\n", "longest timer gap while idle",
                longestStallMs([] { QTest::qWait(500); }));

    // ... and a batch whose jobs report progress as fast as they can.
    gui::MainWindow window(settings, endpoint);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    struct Relay : jobs::JobObserver {
        gui::MainWindow* window;
        void progressed(size_t, jobs::JobStage, int64_t done, int64_t total) override
        {
            int position = int(done * 65535 / std::max<int64_t>(total, 1));
            QMetaObject::invokeMethod(window, [w = window, position] { w->showBatchProgress(position, QString()); },
                                      Qt::QueuedConnection);
        }
    };
    auto relay = std::make_shared<Relay>();
    relay->window = &window;
    auto list = std::make_shared<jobs::JobList>();
    for (int i = 0; i < 4; ++i)
        list->push_back(std::make_unique<jobs::JobRecord>("media.mp4", "media.txt"));
    jobs::BatchOptions options;
    options.runner = [](const jobs::JobRecord&, const jobs::BatchAccount&, subtitle::SubtitleList&,
                        jobs::JobObserver& observer, size_t index, std::stop_token) {
        // Ten times the rate the job core lets through.
        for (int i = 0; i <= 100; ++i) {
            observer.progressed(index, jobs::JobStage::UploadingAudio, i, 100);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return jobs::JobOutcome {jobs::JobEnding::Generated};
    };
    double batchStall = longestStallMs([&] {
        jobs::BatchWorker worker(list, {}, relay, options);
        worker.start();
        while (!worker.finished())
            QTest::qWait(5);
        QTest::qWait(50);
    });
    met &= report("longest UI stall during a batch's reports", batchStall, "ms", 16);
    return met ? 0 : 1;
}
