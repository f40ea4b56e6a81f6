/*
 * Reaches a running instance over its Unix socket and records a started one in a small file.
 * Sending a message and asking for the owner both open a short-lived connection through the same
 * helper, so a failed connection means that no instance answered. The start report is independent
 * of the socket: one process writes its id, and another reads it back.
 */
#include "platform/running_instance.h"

#include "platform/atomic_file.h"
#include "platform/fd_io.h"
#include "platform/user_dirs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillon::platform {
namespace {

// A connected socket to the instance, or -1.
int connectToInstance()
{
    std::string path = instanceSocketPath();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path must fit with its terminating NUL, so a length equal to the field size is already
    // too long.
    if (path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string instanceSocketPath()
{
    // An unset, empty or relative value falls back to /tmp, where the user id keeps users' paths
    // apart.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return std::string(runtime) + "/quillon.socket";
    return "/tmp/quillon-" + std::to_string(::getuid()) + ".socket";
}

std::string startReportPath()
{
    return userStateDir() + "/started";
}

bool writeStartReport()
{
    if (!makeDirectories(userStateDir()))
        return false;
    AtomicFile file(startReportPath());
    // The steps stop at the first failure, so commit runs only after a complete write.
    return file.open() && file.write(std::to_string(::getpid()) + "\n") && file.commit();
}

std::optional<int> readStartReport()
{
    std::ifstream in(startReportPath());
    int pid = 0;
    // An empty file, text that is not a number, or an id of 0 or below all count as no report.
    if (in >> pid && pid > 0)
        return pid;
    return std::nullopt;
}

bool sendInstanceMessage(std::string_view line, int timeoutMs)
{
    int fd = connectToInstance();
    if (fd < 0)
        return false;
    bool sent = sendFully(fd, line.data(), line.size());
    if (sent) {
        // The answer (or the close) tells that the line was read; its content is not needed.
        pollfd p {fd, POLLIN, 0};
        // Running into the timeout does not change the result, which reports the sending alone.
        if (::poll(&p, 1, timeoutMs) == 1) {
            char reply[256];
            (void)::recv(fd, reply, sizeof reply, MSG_DONTWAIT);
        }
    }
    ::close(fd);
    return sent;
}

int instanceSocketOwner()
{
    int fd = connectToInstance();
    if (fd < 0)
        return -1;
    ucred credentials {};
    socklen_t length = sizeof credentials;
    // On the connecting side, Linux reports the credentials the peer had when it called listen, so
    // nothing needs to be sent.
    int pid = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 ? credentials.pid : -1;
    ::close(fd);
    return pid > 0 ? pid : -1;
}

} // namespace quillon::platform
