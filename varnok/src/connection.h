#pragma once

#include "wait_times.h"

#include <cstddef>
#include <functional>
#include <optional>

namespace quillon::varnok {

// Owns one non-blocking TCP socket; closes it when it goes.
class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    Socket(Socket&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Socket& operator=(Socket&&) = delete;
    Socket(const Socket&) = delete;
    ~Socket();

    int fd() const { return m_fd; }

private:
    int m_fd;
};

enum class IoResult {
    Done,
    TimedOut,
    SocketError,  // errno tells why
    PeerClosed,
};

// Connects to a dotted-decimal IPv4 address; stores 5 in errnum on failure.
std::optional<Socket> openConnection(const char* server, int port);

// Sends every byte, waiting up to `wait` each time the socket is full.
// `sent` (if set) hears the running total after every successful send.
// Stores nothing in errnum: the caller knows which number fits.
IoResult sendAll(const Socket& socket, const void* bytes, std::size_t count, Wait wait,
                 const std::function<void(std::size_t)>& sent = {});

// Receives exactly `count` bytes, waiting up to the receive wait each time
// nothing is there.
IoResult receiveAll(const Socket& socket, void* buffer, std::size_t count);

}  // namespace quillon::varnok
