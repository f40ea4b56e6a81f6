#include "gui/window/single_instance.h"

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>

#include "platform/running_instance.h"

namespace quillon::gui {
namespace {

constexpr char kAcknowledgement = 'A';
// The one line another program of ours (the updater) sends to ask us to close.
constexpr char kQuitLine[] = "quit\n";
constexpr int kProbeMs = 1000;

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_path(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    return QString::fromStdString(platform::instanceSocketPath());
}

bool SingleInstance::listen()
{
    // No socket options: with them the socket is made elsewhere and renamed into place,
    // which would take the name from a live first copy. The runtime folder is the
    // user's own already.
    auto server = new QLocalServer(this);
    if (!server->listen(m_path)) {
        if (server->serverError() != QAbstractSocket::AddressInUseError) {
            delete server;
            return false;
        }
        QLocalSocket probe;
        probe.connectToServer(m_path);
        if (probe.waitForConnected(kProbeMs)) {
            delete server;
            return false; // a live first copy
        }
        // Left by a copy that did not end cleanly.
        QLocalServer::removeServer(m_path);
        if (!server->listen(m_path)) {
            delete server;
            return false;
        }
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::takeConnection);
    return true;
}

void SingleInstance::takeConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            const qint64 quitLength = sizeof kQuitLine - 1;
            if (socket->peek(quitLength) == QByteArray(kQuitLine, quitLength)) {
                socket->read(quitLength);
                socket->write("ok\n");
                socket->flush();
                emit quitRequested();
                return;
            }
            QDataStream in(socket);
            in.startTransaction();
            QStringList files;
            in >> files;
            if (!in.commitTransaction())
                return; // the rest has not arrived yet
            socket->write(&kAcknowledgement, 1);
            socket->flush();
            emit activationRequested(files);
        });
    }
}

bool SingleInstance::handOver(const QStringList& files, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << files;
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    char reply = 0;
    return socket.read(&reply, 1) == 1 && reply == kAcknowledgement;
}

} // namespace quillon::gui
