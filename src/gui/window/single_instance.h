#pragma once
// One quillon per user: the first copy listens on a local socket of the user's own; a
// later copy connects, hands over the files it was given and ends. A socket left behind
// by a copy that crashed is noticed (nobody answers) and replaced.

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace quillon::gui {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `socketPath` empty: defaultSocketPath().
    explicit SingleInstance(QString socketPath = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/quillon.socket (the runtime folder Qt chooses when unset); the
    // updater finds the running copy there too.
    static QString defaultSocketPath();

    // Becomes the first copy: true when this process now listens. False when another copy
    // answers on the socket (or it cannot be made).
    bool listen();
    // Sends `files` to the first copy and waits (at most `timeoutMs`) until it has taken
    // them. True when it did.
    bool handOver(const QStringList& files, int timeoutMs = 5000) const;

    const QString& socketPath() const { return m_path; }

signals:
    // A later copy was started with these arguments (possibly none): show the window.
    void activationRequested(const QStringList& files);
    // Another program of ours (the updater) asks this copy to close, keeping unsaved work
    // in the crash journal so the next start offers it again.
    void quitRequested();

private:
    void takeConnection();

    QString m_path;
    QLocalServer* m_server = nullptr;
};

} // namespace quillon::gui
