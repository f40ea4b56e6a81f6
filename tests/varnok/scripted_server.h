// A loopback TCP server that plays a script on every connection it accepts
// and records what the client sent, for tests of the recognition-service
// protocol (24-byte little-endian header, then the body).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillon::testing {

struct FrameHeader {
    uint32_t magic = 0;
    uint32_t version = 0;
    uint32_t type = 0;
    int32_t status = 0;
    uint32_t hasBody = 0;
    uint32_t length = 0;
};

struct ReceivedFrame {
    FrameHeader header;
    std::string body;
};

// The 24 header bytes as they go on the wire.
std::string encodeHeader(const FrameHeader& header);
// A reply carrying `body` (hasBody 1, length = body size; magic and version
// as a real service would send them).
std::string replyFrame(uint32_t type, int32_t status, std::string_view body);
// A reply header alone, with hasBody and length as given.
std::string replyHeader(uint32_t type, int32_t status, uint32_t hasBody, uint32_t length);

// One accepted connection as the script sees it. Every read gives up after
// the server's safety limit, so a faulty client cannot hang a test.
class ServerConnection {
public:
    ServerConnection(int fd, std::chrono::milliseconds safetyLimit);
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;
    ~ServerConnection();

    // Reads exactly `count` bytes; false if the peer closed or went quiet.
    bool read(std::size_t count, std::string* out = nullptr);
    // Reads a header and, when hasBody is 1, `length` body bytes.
    std::optional<ReceivedFrame> readFrame();
    // Reads and counts `count` bytes without keeping them.
    bool discard(uint64_t count);
    // Reads until the peer closes; returns how many bytes that was.
    uint64_t readUntilClosed();
    bool send(std::string_view bytes);
    // Sends in pieces with a pause between them (for slow-peer tests).
    bool sendSlowly(std::string_view bytes, std::size_t piece, std::chrono::milliseconds pause);
    // Closes with a reset instead of an orderly close.
    void reset();
    void close();
    // Wakes a script blocked on this connection (used when the server stops).
    void interrupt();

    // Everything read so far, except what was discarded.
    const std::string& received() const { return m_received; }
    uint64_t discarded() const { return m_discarded; }

private:
    bool waitReadable();

    int m_fd;
    std::mutex m_closeMutex;
    std::chrono::milliseconds m_safetyLimit;
    std::string m_received;
    uint64_t m_discarded = 0;
};

using Script = std::function<void(ServerConnection&)>;

// Listens on 127.0.0.1 at an ephemeral port. Each accepted connection runs
// on its own thread: the next script of the list, or the one script given
// for all. Connections beyond the list are closed at once.
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<Script> scripts,
                            std::chrono::milliseconds safetyLimit = std::chrono::seconds(60));
    explicit ScriptedServer(Script everyConnection,
                            std::chrono::milliseconds safetyLimit = std::chrono::seconds(60));
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    ~ScriptedServer();

    int port() const { return m_port; }
    static const char* address() { return "127.0.0.1"; }

    // Waits until at least `connections` have been accepted (a client may
    // close before the server gets to accept) and every accepted connection
    // has finished its script; returns what each received, in accept order.
    std::vector<std::string> finish(int connections = 0);
    int connectionCount() const { return m_accepted.load(); }

private:
    void acceptLoop();

    std::vector<Script> m_scripts;
    bool m_repeat;
    std::chrono::milliseconds m_safetyLimit;
    int m_listenFd = -1;
    int m_wakeFd[2] = {-1, -1};
    int m_port = 0;
    std::atomic<int> m_accepted{0};
    std::thread m_acceptor;

    struct Session;
    std::mutex m_mutex;
    std::condition_variable m_acceptedChanged;
    std::vector<std::shared_ptr<Session>> m_sessions;
};

}  // namespace quillon::testing
