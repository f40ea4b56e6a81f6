#pragma once

#include "wait_times.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace quillon::varnok {

// Owns one non-blocking TCP socket; closes it when it goes. Every wait on it
// also watches `abort` (when given): once that is set, waits end at once.
class Socket {
public:
    explicit Socket(int fd, const std::atomic<bool>* abort = nullptr) : m_fd(fd), m_abort(abort) {}
    Socket(Socket&& other) noexcept : m_fd(other.m_fd), m_abort(other.m_abort), m_deadline(other.m_deadline)
    {
        other.m_fd = -1;
    }
    Socket& operator=(Socket&&) = delete;
    Socket(const Socket&) = delete;
    ~Socket();

    int fd() const { return m_fd; }
    bool aborted() const { return m_abort && m_abort->load(std::memory_order_relaxed); }
    const std::atomic<bool>* abortFlag() const { return m_abort; }
    // No wait on this socket runs past the deadline, however the peer trickles.
    void setDeadline(std::chrono::steady_clock::time_point deadline) { m_deadline = deadline; }
    const std::optional<std::chrono::steady_clock::time_point>& deadline() const { return m_deadline; }

private:
    int m_fd;
    const std::atomic<bool>* m_abort;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

enum class IoResult {
    Done,
    TimedOut,
    SocketError,  // errno tells why
    PeerClosed,
    Aborted,      // the socket's abort flag was set
};

// Connects to a dotted-decimal IPv4 address; stores 5 in errnum on failure.
// The socket's waits watch `abort`, the connection attempt included.
std::optional<Socket> openConnection(const char* server, int port, const std::atomic<bool>* abort = nullptr);

// Sends every byte, waiting up to `wait` each time the socket is full.
// `sent` (if set) hears the running total after every successful send.
// Stores nothing in errnum: the caller knows which number fits.
IoResult sendAll(const Socket& socket, const void* bytes, std::size_t count, Wait wait,
                 const std::function<void(std::size_t)>& sent = {});

// Receives exactly `count` bytes, waiting up to the receive wait each time
// nothing is there.
IoResult receiveAll(const Socket& socket, void* buffer, std::size_t count);

}  // namespace quillon::varnok
