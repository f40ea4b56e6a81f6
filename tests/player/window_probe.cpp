// Loaded into the real `quillon` (LD_PRELOAD) by the window's signal test: once the
// window shows the document it was started with, it edits the first cue's text (so that
// the crash journal has something to keep), presses play, and writes "playing" to the
// file named by QUILLON_PROBE_REPORT once the elapsed time has passed 0.3 s. It drives
// the window only through what Qt tells of any widget: class names, models and slots.

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTimer>

namespace {

QWidget* widgetOfClass(const char* name)
{
    for (QWidget* widget : QApplication::allWidgets())
        if (qstrcmp(widget->metaObject()->className(), name) == 0)
            return widget;
    return nullptr;
}

void report(const char* line)
{
    QFile file(qEnvironmentVariable("QUILLON_PROBE_REPORT"));
    if (file.open(QIODevice::Append))
        file.write(QByteArray(line) + '\n');
}

// The seconds on the pane's elapsed-time label ("HH:MM:SS.mmm", aligned left), or -1.
double elapsedSeconds(QWidget* pane)
{
    for (QLabel* label : pane->findChildren<QLabel*>()) {
        const QStringList parts = label->text().split(QLatin1Char(':'));
        if ((label->alignment() & Qt::AlignLeft) && parts.size() == 3)
            return parts[0].toInt() * 3600 + parts[1].toInt() * 60 + parts[2].toDouble();
    }
    return -1;
}

void drive()
{
    if (qEnvironmentVariableIsEmpty("QUILLON_PROBE_REPORT"))
        return;
    auto* timer = new QTimer(qApp);
    auto step = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        auto* grid = qobject_cast<QAbstractItemView*>(widgetOfClass("quillon::editor::CueGridView"));
        QWidget* pane = widgetOfClass("quillon::gui::PlayerPane");
        if (!grid || !pane || !grid->model() || grid->model()->rowCount() == 0)
            return;
        if (*step == 0) {
            grid->model()->setData(grid->model()->index(0, 3), QStringLiteral("edited just before the end"));
            QMetaObject::invokeMethod(pane, "play");
            report("edited");
            *step = 1;
        } else if (elapsedSeconds(pane) > 0.3) {
            report("playing");
            timer->stop();
        }
    });
    timer->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(drive)
