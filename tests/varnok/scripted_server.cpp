/*
 * Plays the server side of the protocol on a loopback port, following scripts that the tests
 * supply. An acceptor thread takes connections and gives each one a ServerConnection and a thread
 * that runs its script. ServerConnection reads and writes the frames and, except in discard(),
 * keeps the bytes it received. finish() joins the script threads before handing those bytes to the
 * test. The destructor stops the acceptor first and then interrupts scripts that are still
 * waiting.
 */
#include "varnok/scripted_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon::testing {

namespace {

// Writes the lowest byte first whatever the host's byte order: 7099 is 0x1BBB and goes out as BB
// 1B 00 00.
void appendWord(std::string& out, uint32_t word)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((word >> shift) & 0xFF));
}

// index counts words, so 3 means bytes 12 to 15. Reading through unsigned char keeps bytes above
// 0x7F from being sign-extended into the higher ones.
uint32_t wordAt(const std::string& bytes, std::size_t index)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + index * 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

// Six words make 24 bytes, the size that readFrame() reads back in the same order.
std::string encodeHeader(const FrameHeader& header)
{
    std::string out;
    appendWord(out, header.magic);
    appendWord(out, header.version);
    appendWord(out, header.type);
    appendWord(out, static_cast<uint32_t>(header.status));
    appendWord(out, header.hasBody);
    appendWord(out, header.length);
    return out;
}

// hasBody is 1 even when the body is empty; the length is then 0.
std::string replyFrame(uint32_t type, int32_t status, std::string_view body)
{
    return encodeHeader({7099, 1, type, status, 1, static_cast<uint32_t>(body.size())})
           + std::string(body);
}

// Sends no body and takes the length as given, so a script can announce a body that it sends
// later, in part or not at all.
std::string replyHeader(uint32_t type, int32_t status, uint32_t hasBody, uint32_t length)
{
    return encodeHeader({7099, 1, type, status, hasBody, length});
}

ServerConnection::ServerConnection(int fd, std::chrono::milliseconds safetyLimit)
    : m_fd(fd), m_safetyLimit(safetyLimit)
{
}

ServerConnection::~ServerConnection()
{
    close();
}

// The limit applies to each wait, not to a whole read. poll also returns above 0 for a hang-up or
// an error, and the recv that follows then reports it.
bool ServerConnection::waitReadable()
{
    pollfd entry{m_fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&entry, 1, static_cast<int>(m_safetyLimit.count()));
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

bool ServerConnection::read(std::size_t count, std::string* out)
{
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        if (!waitReadable())
            break;
        const ssize_t n = ::recv(m_fd, bytes.data() + done, count - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // Bytes that came before a timeout or a close are kept, so the record and out show the partial
    // data even though the result is false.
    bytes.resize(done);
    m_received += bytes;
    if (out)
        *out = bytes;
    return done == count;
}

std::optional<ReceivedFrame> ServerConnection::readFrame()
{
    std::string raw;
    if (!read(24, &raw))
        return std::nullopt;
    ReceivedFrame frame;
    frame.header = {wordAt(raw, 0), wordAt(raw, 1), wordAt(raw, 2),
                    static_cast<int32_t>(wordAt(raw, 3)), wordAt(raw, 4), wordAt(raw, 5)};
    // The body is read only when hasBody is exactly 1. If it breaks off, the frame is dropped, but
    // its bytes remain in the received record.
    if (frame.header.hasBody == 1 && !read(frame.header.length, &frame.body))
        return std::nullopt;
    return frame;
}

// Counts the bytes without storing them, so a very large upload does not fill memory. The 1 MiB
// buffer is reused for each recv.
bool ServerConnection::discard(uint64_t count)
{
    std::string buffer(std::size_t{1} << 20, '\0');
    while (count > 0) {
        if (!waitReadable())
            return false;
        // Never asks for more than is still to be discarded, so the start of the next frame stays
        // in the socket.
        const ssize_t n = ::recv(m_fd, buffer.data(), std::min<uint64_t>(count, buffer.size()), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        count -= static_cast<uint64_t>(n);
        m_discarded += static_cast<uint64_t>(n);
    }
    return true;
}

// Stops when the peer closes, on an error, or when nothing arrives within the safety limit; the
// total does not tell which.
uint64_t ServerConnection::readUntilClosed()
{
    uint64_t total = 0;
    char buffer[65536];
    while (waitReadable()) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        m_received.append(buffer, static_cast<std::size_t>(n));
        total += static_cast<uint64_t>(n);
    }
    return total;
}

bool ServerConnection::send(std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error; without it SIGPIPE could end
        // the whole test program. A send may take only part of the bytes, hence the loop.
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ServerConnection::sendSlowly(std::string_view bytes, std::size_t piece,
                                  std::chrono::milliseconds pause)
{
    // With 10 bytes and a piece of 4 it sends 4, 4 and 2 with two pauses between them. piece must
    // be above 0, or at would never advance.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        if (at > 0)
            std::this_thread::sleep_for(pause);
        if (!send(bytes.substr(at, piece)))
            return false;
    }
    return true;
}

void ServerConnection::reset()
{
    if (m_fd < 0)
        return;
    // Lingering for zero seconds makes close drop the connection with a reset instead of an
    // orderly end.
    linger option{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    close();
}

void ServerConnection::close()
{
    std::lock_guard lock(m_closeMutex);
    if (m_fd >= 0)
        ::close(m_fd);
    // Marks the descriptor as gone, so a second close(), such as the destructor's after a script
    // has closed, does nothing. The number may by then belong to another file.
    m_fd = -1;
}

// Uses shutdown and not close: a thread blocked in poll or recv wakes up, while the descriptor
// stays valid until that thread closes it. The mutex keeps close() from running in between.
void ServerConnection::interrupt()
{
    std::lock_guard lock(m_closeMutex);
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

// Shared by the session list and the script's thread. That thread writes received, and finish()
// reads it after joining, so the field needs no lock.
struct ScriptedServer::Session {
    std::unique_ptr<ServerConnection> connection;
    std::thread thread;
    std::string received;
};

ScriptedServer::ScriptedServer(std::vector<Script> scripts, std::chrono::milliseconds safetyLimit)
    : m_scripts(std::move(scripts)), m_repeat(false), m_safetyLimit(safetyLimit)
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose, so servers in parallel tests do not collide.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listenFd, 256) != 0
        || ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || ::pipe2(m_wakeFd, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("scripted server: ") + std::strerror(errno));
    m_port = ntohs(address.sin_port);
    // Started last, because the loop uses the listening socket and the wake pipe at once.
    m_acceptor = std::thread([this] { acceptLoop(); });
}

ScriptedServer::ScriptedServer(Script everyConnection, std::chrono::milliseconds safetyLimit)
    : ScriptedServer(std::vector<Script>{std::move(everyConnection)}, safetyLimit)
{
    m_repeat = true;
}

ScriptedServer::~ScriptedServer()
{
    // The acceptor polls without a timeout, so this byte is what wakes it. It is joined before the
    // sessions are interrupted, which ensures that no new one can appear after that pass.
    if (m_wakeFd[1] >= 0)
        (void)!::write(m_wakeFd[1], "x", 1);
    if (m_acceptor.joinable())
        m_acceptor.join();
    {
        std::lock_guard lock(m_mutex);
        // Scripts still waiting on a silent client are woken by the shutdown.
        for (auto& session : m_sessions)
            session->connection->interrupt();
    }
    // Joins the script threads.
    finish();
    ::close(m_listenFd);
    ::close(m_wakeFd[0]);
    ::close(m_wakeFd[1]);
}

void ScriptedServer::acceptLoop()
{
    std::size_t next = 0;
    for (;;) {
        pollfd entries[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd[0], POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the listening socket, so a stop request wins over connections that are
        // still waiting.
        if (entries[1].revents)
            return;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_accepted;
        // Stays empty once the list of scripts is used up; such a connection is accepted and then
        // closed without a reply.
        Script script;
        if (m_repeat)
            script = m_scripts.front();
        else if (next < m_scripts.size())
            script = m_scripts[next++];
        auto session = std::make_shared<Session>();
        session->connection = std::make_unique<ServerConnection>(fd, m_safetyLimit);
        // Held until the thread has been stored in the session. finish() copies the list under the
        // same mutex and so cannot meet a session whose thread is still missing.
        std::lock_guard lock(m_mutex);
        m_sessions.push_back(session);
        // The lambda holds its own shared pointer and a copy of the script, so both outlive this
        // pass of the loop.
        session->thread = std::thread([session, script] {
            if (script)
                script(*session->connection);
            session->received = session->connection->received();
            session->connection->close();
        });
        m_acceptedChanged.notify_all();
    }
}

// Waits until the given number of connections has been accepted, but no longer than the safety
// limit, and then returns what there is, in the order of acceptance. The result can therefore be
// shorter than asked for.
std::vector<std::string> ScriptedServer::finish(int connections)
{
    std::vector<std::shared_ptr<Session>> sessions;
    {
        std::unique_lock lock(m_mutex);
        m_acceptedChanged.wait_for(lock, m_safetyLimit,
                                   [&] { return static_cast<int>(m_sessions.size()) >= connections; });
        // The list is copied so that the joins below run without the mutex, leaving the acceptor
        // free to add sessions.
        sessions = m_sessions;
    }
    std::vector<std::string> received;
    for (auto& session : sessions) {
        // A thread joined by an earlier call is skipped, so calling finish() again returns the
        // stored bytes once more.
        if (session->thread.joinable())
            session->thread.join();
        received.push_back(session->received);
    }
    return received;
}

}  // namespace quillon::testing
