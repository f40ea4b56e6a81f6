/*
 * Runs the program from command line to event loop. A process that cannot become the first copy
 * tries to hand its files over and ends; otherwise settings, window and panes are built in that
 * order, and signals from later copies and from the system are routed to the window. Opening files
 * and the remaining start-up work wait for the window's first paint.
 */
#include "gui/window/startup.h"

#include "gui/editor/editor_panes.h"
#include "gui/editor/editor_translation.h"
#include "gui/editor/window_link.h"
#include "gui/window/main_window.h"
#include "gui/window/single_instance.h"
#include "gui/window/window_panes.h"
#include "gui/window/window_style.h"
#include "jobs/service_endpoint.h"
#include "platform/settings_store.h"
#include "platform/stop_signals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <csignal>
#include <cstdio>

namespace quillon::gui {
namespace {

// Relative names are resolved here because the copy that opens them may have another working
// directory: "a.srt" given in /tmp/x becomes "/tmp/x/a.srt". An empty argument stays in the list,
// so a media file in second place remains second.
QStringList absolutePaths(const QStringList& files)
{
    QStringList paths;
    for (const QString& file : files)
        paths << (file.isEmpty() ? file : QFileInfo(file).absoluteFilePath());
    return paths;
}

} // namespace

void installWindowTranslation(QApplication& app)
{
    // The window's source texts are already Chinese, so this branch adds only Qt's own and returns
    // before the English catalogues.
    if (QLocale().language() == QLocale::Chinese) {
        // Qt's own texts (the file dialog, standard buttons) in Chinese too, where installed.
        auto qtTexts = new QTranslator(&app);
        if (qtTexts->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QApplication::installTranslator(qtTexts);
        return;
    }
    // The editor has its own catalogue, installed below whether or not this one loads.
    auto translator = new QTranslator(&app);
    if (translator->load(QStringLiteral(":/i18n/quillon_en.qm")))
        QApplication::installTranslator(translator);
    editor::installEnglishTranslation(app);
}

int runQuillon(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillon"));
    QApplication::setApplicationDisplayName(QStringLiteral("Lirandu"));
    QApplication::setDesktopFileName(QStringLiteral("quillon"));
    QApplication::setFont(interfaceFont(13));
    // Must come before the parser and the window, since translate() and tr() look a text up at the
    // moment they are called.
    installWindowTranslation(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QApplication::translate("quillon::gui::Startup", "字幕制作"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("SUBTITLE"),
                                 QApplication::translate("quillon::gui::Startup", "要编辑的 SubRip 字幕文件"),
                                 QStringLiteral("[SUBTITLE"));
    parser.addPositionalArgument(QStringLiteral("MEDIA"),
                                 QApplication::translate("quillon::gui::Startup", "字幕对应的音视频文件"),
                                 QStringLiteral("[MEDIA]]"));
    // Ends the process itself for --help or an unknown option, so such a call never reaches the
    // socket.
    parser.process(app);
    // Only the first two arguments count, subtitle then media; further ones are dropped.
    const QStringList files = absolutePaths(parser.positionalArguments().mid(0, 2));

    SingleInstance instance;
    // listen() also fails when the socket cannot be made at all. If the hand-over fails too, this
    // copy runs on without listening, so later copies cannot reach it.
    if (!instance.listen()) {
        if (instance.handOver(files))
            return 0;
        std::fprintf(stderr, "quillon: another copy seems to be running but does not answer at %s; starting anyway\n",
                     instance.socketPath().toLocal8Bit().constData());
    }

    // Declared before the window because the panes keep using it through a pointer; locals are
    // destroyed in reverse order, so it outlives them.
    platform::SettingsStore settings = platform::SettingsStore::openDefault();
    MainWindow window(settings, jobs::serviceEndpointFromSettings(settings), MainWindow::optionsFromSettings(settings));
    QObject::connect(&instance, &SingleInstance::activationRequested, &window, &MainWindow::activateFromOtherInstance);
    QObject::connect(&instance, &SingleInstance::quitRequested, &window, &MainWindow::closeKeepingWork);

    const WindowPanes panes = installWindowPanes(window, &settings);
    editor::EditorWindowLink* editorLink = panes.editorLink;

    // SIGTERM, SIGHUP and Ctrl-C write the crash journal first thing (also while a request
    // holds the window open), close the window as an updater does (the journal kept) and
    // end the process within two seconds whatever it is doing.
    platform::SignalWatcher stopSignals(
        {SIGTERM, SIGHUP, SIGINT},
        [&window, editor = panes.editor](int signal) {
            // Queued to the window's thread, whichever thread the watcher calls from, because the
            // editor and the window may only be touched there.
            QMetaObject::invokeMethod(
                &window,
                [&window, editor, signal] {
                    if (editor->isModified()) {
                        editor->writeJournalNow();
                        editor->flushJournal();
                    }
                    window.closeKeepingWork();
                    // The usual shell status for a signal: SIGTERM (15) gives 143, SIGINT (2)
                    // gives 130.
                    QCoreApplication::exit(128 + signal);
                },
                Qt::QueuedConnection);
        },
        std::chrono::milliseconds(1800));

    // Measurements of the start: the time of the first paint goes to this file.
    const QByteArray startupReport = qgetenv("QUILLON_STARTUP_REPORT");
    // Single-shot, as later paints must not open the files again. The report is written first, so
    // it does not wait for the files to load.
    QObject::connect(&window, &MainWindow::firstPainted, &window, [&window, editorLink, files, startupReport] {
        if (!startupReport.isEmpty()) {
            QFile report(QString::fromLocal8Bit(startupReport));
            if (report.open(QIODevice::WriteOnly | QIODevice::Truncate))
                report.write("painted\n");
        }
        editorLink->startUp();
        window.openCommandLineFiles(files);
        window.startUp();
    }, Qt::SingleShotConnection);
    // Showing leads to the first paint, so the connection above has to exist by now.
    window.show();
    return app.exec();
}

} // namespace quillon::gui
