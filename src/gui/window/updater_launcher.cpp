/*
 * Starts the updater program as a separate process, either directly or once after a delay.
 * AutoUpdateTimer waits for start(), then calls its launch function if the setting allows and
 * reports the result through fired().
 */
#include "gui/window/updater_launcher.h"

#include "platform/program_folder.h"
#include "platform/settings_store.h"

#include <QFileInfo>
#include <QProcess>

namespace quillon::gui {

bool LaunchUpdater(const QString& folder)
{
    QString where = folder.isEmpty() ? QString::fromStdString(platform::programFolder()) : folder;
    if (where.isEmpty())
        return false;
    QFileInfo program(where + QStringLiteral("/update"));
    if (!program.isFile() || !program.isExecutable())
        return false;
    // Detached, so the updater can outlive this program; `where` becomes its working folder.
    return QProcess::startDetached(program.absoluteFilePath(), {}, where);
}

AutoUpdateTimer::AutoUpdateTimer(platform::SettingsStore& settings, QObject* parent, int delayMs,
                                 std::function<bool()> launch)
    : QObject(parent)
    , m_settings(settings)
    , m_launch(launch ? std::move(launch) : [] { return LaunchUpdater(); })
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(delayMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        bool launched = false;
        // Read when the timer fires, so a change made during the delay still counts. When switched
        // off, fired(false) is still emitted.
        if (m_settings.integer("update", "autoupdate", 1) != 0)
            launched = m_launch();
        emit fired(launched);
    });
}

void AutoUpdateTimer::start()
{
    m_timer.start();
}

} // namespace quillon::gui
