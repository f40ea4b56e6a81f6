#pragma once
// One client connection: reads request frames, answers account requests, hands
// uploads to the upload exchange. Everything here runs on the connection's strand;
// a watchdog closes the socket when a read or write outlives its deadline.

#include "server/frame.h"
#include "server/request.h"
#include "server/server_context.h"

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::server {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Duration = std::chrono::steady_clock::duration;

    Connection(ServerContext& context, asio::ip::tcp::socket socket);
    ~Connection();

    void start();
    void stop();  // from any thread
    void wake();  // from any thread: ends a pause() early

    ServerContext& context() { return m_context; }
    const std::string& peer() const { return m_peer; }
    const std::string& address() const { return m_address; }  // the peer's IP address alone
    // Since when (steady clock, ns) it waits for a request frame; 0 while it serves one.
    std::int64_t waitingSince() const { return m_waitingSince; }
    bool evicted() const { return m_evicted; }
    void markEvicted() { m_evicted = true; }
    bool isOpen() const { return m_socket.is_open(); }

    struct ReadResult {
        std::size_t bytes = 0;
        bool timedOut = false;
    };
    // Exactly `size` bytes unless the peer closes, fails, or sends nothing for `timeout`.
    asio::awaitable<ReadResult> readExactly(void* data, std::size_t size, Duration timeout);
    // Whatever arrives first, at most `size` bytes.
    asio::awaitable<ReadResult> readSome(void* data, std::size_t size, Duration timeout);
    asio::awaitable<bool> send(const FrameHeader& header, std::string_view body = {});
    asio::awaitable<void> pause(Duration duration);

private:
    asio::awaitable<void> serve(std::shared_ptr<Connection> self);
    asio::awaitable<void> watchdog(std::shared_ptr<Connection> self);
    asio::awaitable<bool> serveRequest();
    // Exactly `size` bytes unless the peer closes, fails, or `deadline` passes.
    asio::awaitable<ReadResult> readExactlyBy(void* data, std::size_t size, std::chrono::steady_clock::time_point deadline);
    // The peer closed its side (a client that gave up waiting).
    bool peerGone();
    // The reply of a request that checks a password; nullopt when the client has gone.
    asio::awaitable<std::optional<AccountReply>> checkPassword(RequestType type, const Request& request);
    void setDeadline(Duration timeout);
    void clearDeadline();
    void close();

    ServerContext& m_context;
    asio::ip::tcp::socket m_socket;
    asio::steady_timer m_deadline;
    asio::steady_timer m_wake;
    std::string m_peer;
    std::string m_address;
    bool m_timedOut = false;
    std::atomic<std::int64_t> m_waitingSince{0};
    std::atomic<bool> m_evicted{false};
};

} // namespace quillon::server
