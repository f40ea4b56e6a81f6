#pragma once
// Starting the updater: `update` beside the program, detached, without arguments; it checks
// for a new version on its own. Once per run, 10 seconds after the window opened, unless
// the setting "update"/"autoupdate" is 0.

#include <QObject>
#include <QTimer>

#include <functional>

namespace quillon::platform {
class SettingsStore;
}

namespace quillon::gui {

// Starts `folder`/update detached (folder empty: the program's folder). False when it is
// not there or cannot be started; nothing else happens then.
bool LaunchUpdater(const QString& folder = {});

class AutoUpdateTimer : public QObject {
    Q_OBJECT
public:
    static constexpr int kDelayMs = 10000;

    // `launch` defaults to LaunchUpdater().
    AutoUpdateTimer(platform::SettingsStore& settings, QObject* parent = nullptr, int delayMs = kDelayMs,
                    std::function<bool()> launch = {});

    void start();
    bool isActive() const { return m_timer.isActive(); }

signals:
    // The timer fired; `launched` tells whether the updater was started.
    void fired(bool launched);

private:
    platform::SettingsStore& m_settings;
    std::function<bool()> m_launch;
    QTimer m_timer;
};

} // namespace quillon::gui
