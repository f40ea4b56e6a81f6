/*
 * Provides the socket layer: connecting, sending and receiving exact byte counts on a non-blocking
 * socket. sendAll and receiveAll try the system call first and go to waitFor only when the socket
 * would block, then try again. waitFor is where time limits, the socket's deadline and the abort
 * flag meet. openConnection stores its own error number, while the two transfer functions only
 * return an IoResult for the caller to translate.
 */
#include "connection.h"

#include "error_numbers.h"
#include "varnok.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon::varnok {

namespace {

// Kept apart from IoResult because Ready only means that the system call is worth trying again.
enum class WaitResult { Ready, TimedOut, Failed, Aborted };

// How often a wait looks at the abort flag: an abort takes effect within this.
constexpr int kAbortCheckMilliseconds = 50;

bool isSet(const std::atomic<bool>* flag)
{
    return flag && flag->load(std::memory_order_relaxed);
}

// Ready also covers an error or hang-up on the socket: the next send or
// receive then reports what happened. The wait is cut into short slices
// only when there is an abort flag to watch.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

WaitResult waitFor(int fd, short events, Wait wait, const std::atomic<bool>* abort, const Deadline& deadline = {})
{
    // The deadline can only shorten the normal limit. Rounding up turns a remaining 0.4 ms into 1
    // ms; rounding down would give a zero wait while time was still left.
    pollfd entry{fd, events, 0};
    int limit = waitMilliseconds(wait);
    if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return WaitResult::TimedOut;
        limit = static_cast<int>(std::min<long long>(limit, left.count()));
    }
    int waited = 0;
    for (;;) {
        if (isSet(abort))
            return WaitResult::Aborted;
        // With a limit of 120 ms and a flag to watch, the slices are 50, 50 and 20 ms; without a
        // flag one poll covers the whole limit.
        const int slice = abort ? std::min(limit - waited, kAbortCheckMilliseconds) : limit - waited;
        const int n = ::poll(&entry, 1, slice);
        if (n > 0)
            return WaitResult::Ready;
        if (n == 0) {
            waited += slice;
            if (waited >= limit)
                return WaitResult::TimedOut;
            continue;
        }
        // A signal only interrupts the current slice: waited is not advanced, and the loop polls
        // again after another look at the flag.
        if (errno != EINTR)
            return WaitResult::Failed;
    }
}

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

Socket::~Socket()
{
    // A moved-from Socket holds -1, so the descriptor is closed once, by its last owner.
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<Socket> openConnection(const char* server, int port, const std::atomic<bool>* abort)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, server, &address.sin_addr) != 1) {
        errnum = kConnectFailed;
        return std::nullopt;
    }
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), abort);
    if (socket.fd() < 0) {
        errnum = kConnectFailed;
        return std::nullopt;
    }
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return socket;
    // On a non-blocking socket EINPROGRESS is the usual answer, and after EINTR the attempt also
    // carries on in the background, so both go on to the wait.
    if (errno != EINPROGRESS && errno != EINTR) {
        errnum = kConnectFailed;
        return std::nullopt;
    }
    // An abort also ends up as kConnectFailed here; performRequest replaces that number when it
    // sees the flag.
    if (waitFor(socket.fd(), POLLOUT, Wait::Connect, abort) != WaitResult::Ready) {
        errnum = kConnectFailed;
        return std::nullopt;
    }
    // The socket turns writable when the attempt fails as well, so only SO_ERROR tells whether the
    // connection stands.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        errnum = kConnectFailed;
        return std::nullopt;
    }
    return socket;
}

IoResult sendAll(const Socket& socket, const void* bytes, std::size_t count, Wait wait,
                 const std::function<void(std::size_t)>& sent)
{
    const char* next = static_cast<const char*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        if (socket.aborted())
            return IoResult::Aborted;
        // Writing first and waiting only when the socket is full saves a
        // system call per piece; MSG_NOSIGNAL keeps a closed peer from
        // raising SIGPIPE in the caller's process.
        const ssize_t n = ::send(socket.fd(), next + done, count - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            if (sent)
                sent(done);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && wouldBlock(errno)) {
            // The continue in the Ready case belongs to the while loop, so the send is tried again
            // from done. Each wait starts with a fresh limit; only the deadline bounds the whole
            // transfer.
            switch (waitFor(socket.fd(), POLLOUT, wait, socket.abortFlag(), socket.deadline())) {
            case WaitResult::Ready: continue;
            case WaitResult::TimedOut: errno = ETIMEDOUT; return IoResult::TimedOut;
            case WaitResult::Failed: return IoResult::SocketError;
            case WaitResult::Aborted: return IoResult::Aborted;
            }
        }
        if (n == 0)
            return IoResult::PeerClosed;
        return IoResult::SocketError;
    }
    return IoResult::Done;
}

IoResult receiveAll(const Socket& socket, void* buffer, std::size_t count)
{
    char* next = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        if (socket.aborted())
            return IoResult::Aborted;
        // May return fewer bytes than asked: if 3 of 8 arrive, the next call asks for 5 and stores
        // them from offset 3.
        const ssize_t n = ::recv(socket.fd(), next + done, count - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // Tested before errno, which recv sets only when it returns -1. Bytes received before the
        // close stay in the buffer, but the result is still PeerClosed.
        if (n == 0)
            return IoResult::PeerClosed;
        if (errno == EINTR)
            continue;
        if (!wouldBlock(errno))
            return IoResult::SocketError;
        switch (waitFor(socket.fd(), POLLIN, Wait::Receive, socket.abortFlag(), socket.deadline())) {
        case WaitResult::Ready: continue;
        case WaitResult::TimedOut: return IoResult::TimedOut;
        case WaitResult::Failed: return IoResult::SocketError;
        case WaitResult::Aborted: return IoResult::Aborted;
        }
    }
    return IoResult::Done;
}

}  // namespace quillon::varnok
