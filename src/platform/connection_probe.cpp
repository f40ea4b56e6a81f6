/*
 * Probes an IPv4 address with a TCP connection that is closed again at once, and classifies
 * address text without touching the network.
 */
#include "platform/connection_probe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon::platform {

bool acceptsConnections(const std::string& ipv4Address, int port, int timeoutMs)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The cast above may truncate, turning 65616 into 80, but the original value is tested here
    // before the address is used.
    if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, ipv4Address.c_str(), &address.sin_addr) != 1)
        return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        pollfd p {fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        // poll also reports a refused connection as ready, so SO_ERROR has to be read to tell
        // success from failure.
        ok = ::poll(&p, 1, timeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0
            && error == 0;
    }
    ::close(fd);
    return ok;
}

bool isIpv4Address(const std::string& text, bool* loopback)
{
    in_addr parsed {};
    bool valid = ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
    if (loopback)
        *loopback = valid && (ntohl(parsed.s_addr) >> 24) == 127;
    return valid;
}

} // namespace quillon::platform
