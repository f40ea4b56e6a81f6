/*
 * Serves one client socket with two coroutines on the socket's executor. One reads framed requests
 * in turn, hands each to the account service or the upload exchange, and sends the reply; the
 * other is a watchdog that closes the socket once the current deadline passes. Reads and writes
 * set that shared deadline before they wait and clear it afterwards. Both coroutines hold a shared
 * pointer, so the object lives until both have ended, and close() is what lets the watchdog end.
 * Password checks and store writes run on pools of their own.
 */
#include "server/connection.h"

#include "server/upload_exchange.h"

#include <array>
#include <cerrno>
#include <sys/socket.h>

namespace quillon::server {

namespace {

// Uses the error-code form, so a peer that has already gone gives "?" instead of an exception out
// of the constructor.
std::string peerText(const asio::ip::tcp::socket& socket)
{
    asio::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    if (ec)
        return "?";
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

// Leaves the port out because it differs between connections of one client; the login guard and
// the connection registry are given this form.
std::string addressText(const asio::ip::tcp::socket& socket)
{
    asio::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    return ec ? std::string("?") : endpoint.address().to_string();
}

std::int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr auto kHashSlotWait = std::chrono::seconds(20);
constexpr auto kHashSlotPoll = std::chrono::milliseconds(50);

// Keeps the count of password checks right however the check ends.
struct HashSlot {
    // The count must already have been raised when this is built. The destructor lowers it on a
    // normal return, on an exception and when the coroutine is destroyed.
    std::atomic<int>& jobs;
    ~HashSlot() { --jobs; }
};

} // namespace

Connection::Connection(ServerContext& context, asio::ip::tcp::socket socket)
    : m_context(context),
      m_socket(std::move(socket)),
      m_deadline(m_socket.get_executor()),
      m_wake(m_socket.get_executor()),
      m_peer(peerText(m_socket)),
      m_address(addressText(m_socket))
{
    // A new timer counts as already expired, so without this the watchdog's waits would return at
    // once and it would spin until the first deadline is set.
    m_deadline.expires_at(asio::steady_timer::time_point::max());
}

Connection::~Connection()
{
    m_context.connections.remove(this);
}

// Cannot be part of the constructor: shared_from_this works only once a shared pointer owns the
// object.
void Connection::start()
{
    m_context.connections.add(this, weak_from_this(), m_address);
    asio::co_spawn(m_socket.get_executor(), serve(shared_from_this()), asio::detached);
    asio::co_spawn(m_socket.get_executor(), watchdog(shared_from_this()), asio::detached);
}

// The close is posted to the socket's executor instead of touching the socket from the caller's
// thread. The weak pointer keeps a queued call from prolonging the connection's life.
void Connection::stop()
{
    asio::post(m_socket.get_executor(), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->close();
    });
}

// Ends a running pause() early; when none is running, it has no effect.
void Connection::wake()
{
    asio::post(m_socket.get_executor(), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->m_wake.cancel();
    });
}

void Connection::close()
{
    // Errors are ignored so that closing twice does no harm. A pending read or write then ends
    // with an error, and cancelling the timers releases the watchdog and a running pause.
    asio::error_code ignored;
    m_socket.shutdown(asio::socket_base::shutdown_both, ignored);
    m_socket.close(ignored);
    m_deadline.cancel();
    m_wake.cancel();
}

void Connection::setDeadline(Duration timeout)
{
    // Changing the expiry also cancels the watchdog's pending wait, which makes it loop and wait
    // for the new time.
    m_deadline.expires_after(timeout);
}

void Connection::clearDeadline()
{
    m_deadline.expires_at(asio::steady_timer::time_point::max());
}

asio::awaitable<void> Connection::watchdog(std::shared_ptr<Connection> self)
{
    while (m_socket.is_open()) {
        asio::error_code ec;
        co_await m_deadline.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // The wait also ends when the deadline is merely moved, so the expiry is compared with the
        // clock. After clearDeadline it lies at the maximum and the loop just waits again.
        if (m_socket.is_open() && m_deadline.expiry() <= asio::steady_timer::clock_type::now()) {
            // Set before close() so that the read this interrupts can report a time-out rather
            // than a plain disconnect.
            m_timedOut = true;
            close();
        }
    }
}

asio::awaitable<Connection::ReadResult> Connection::readExactly(void* data, std::size_t size, Duration timeout)
{
    ReadResult result;
    // The time-out applies to each piece, not to the whole: with 10 s, a peer that sends one byte
    // every 9 s keeps going. A short count in the result means the stream ended early.
    while (result.bytes < size) {
        const ReadResult some = co_await readSome(static_cast<char*>(data) + result.bytes, size - result.bytes, timeout);
        result.bytes += some.bytes;
        result.timedOut = some.timedOut;
        if (some.bytes == 0)
            break;
    }
    co_return result;
}

asio::awaitable<Connection::ReadResult> Connection::readExactlyBy(void* data, std::size_t size,
                                                                  std::chrono::steady_clock::time_point deadline)
{
    ReadResult result;
    while (result.bytes < size) {
        // Here the deadline covers the whole read, however many pieces it takes. With a stall
        // time-out of 10 s and 4 s left, the next wait is 4 s. A size of 0 returns at once without
        // a time-out, which is how an empty body passes.
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= Duration::zero()) {
            result.timedOut = true;
            break;
        }
        const Duration wait = std::min<Duration>(left, m_context.config.stallTimeout);
        const ReadResult some = co_await readSome(static_cast<char*>(data) + result.bytes, size - result.bytes, wait);
        result.bytes += some.bytes;
        result.timedOut = some.timedOut;
        if (some.bytes == 0)
            break;
    }
    co_return result;
}

bool Connection::peerGone()
{
    if (!m_socket.is_open())
        return true;
    char byte = 0;
    // Peeking leaves the byte for the next real read. A result of 0 means the client has closed
    // its sending side; "would block" means it is connected but silent.
    const ssize_t got = ::recv(m_socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

asio::awaitable<Connection::ReadResult> Connection::readSome(void* data, std::size_t size, Duration timeout)
{
    ReadResult result;
    if (!m_socket.is_open() || size == 0)
        co_return result;
    asio::error_code ec;
    setDeadline(timeout);
    result.bytes = co_await m_socket.async_read_some(asio::buffer(data, size),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    clearDeadline();
    // Callers take 0 bytes as the end of the stream, so an error must not leave a count behind.
    if (ec)
        result.bytes = 0;
    result.timedOut = m_timedOut;
    co_return result;
}

asio::awaitable<bool> Connection::send(const FrameHeader& header, std::string_view body)
{
    if (!m_socket.is_open())
        co_return false;
    // The buffers only point at the data. The header bytes live in this coroutine's frame, and the
    // caller must keep the body alive until the send has finished.
    const auto bytes = encodeHeader(header);
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(bytes), asio::buffer(body.data(), body.size())};
    asio::error_code ec;
    // One deadline covers the whole write, so a large reply to a slow reader must be through
    // within a single stall time-out.
    setDeadline(m_context.config.stallTimeout);
    co_await asio::async_write(m_socket, buffers, asio::redirect_error(asio::use_awaitable, ec));
    clearDeadline();
    co_return !ec;
}

asio::awaitable<void> Connection::pause(Duration duration)
{
    asio::error_code ec;
    // A wake-up and a full wait look the same to the caller, which must check its condition again.
    // There is one timer, so two pauses at a time would cut each other short.
    m_wake.expires_after(duration);
    co_await m_wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> Connection::serve(std::shared_ptr<Connection> self)
{
    try {
        // The stop flag is looked at between requests, so it does not interrupt one that is being
        // served.
        while (!m_context.stopping && co_await serveRequest()) {
        }
    } catch (const std::exception& e) {
        m_context.log.message(m_peer + " connection failed: " + e.what());
    }
    close();
}

// Gives no value when the client has left, in which case there is nobody to reply to. Otherwise
// the reply comes from the account service or says that the queue was full for too long.
asio::awaitable<std::optional<AccountReply>> Connection::checkPassword(RequestType type, const Request& request)
{
    const std::string& account = type == RequestType::Registration ? std::get<RegistrationRequest>(request).username
        : type == RequestType::Login                               ? std::get<LoginRequest>(request).username
                                                                   : std::get<PasswordChangeRequest>(request).username;
    // Guessing slows down; the wait holds no hashing thread.
    const Duration delay = m_context.loginGuard.delayFor(account, m_address);
    if (delay > Duration::zero())
        co_await pause(delay);

    // Hashing is slow and takes much memory: a short queue, and a client that has gone
    // (a burst of logins whose sockets close at once) never gets a place in it.
    const int limit = std::max(1, m_context.config.hashThreads) * 4;
    // The limit covers checks that are running and those queued: 2 hash threads allow 8, and a
    // setting of 0 still allows 4.
    const auto giveUp = std::chrono::steady_clock::now() + kHashSlotWait;
    for (;;) {
        if (peerGone())
            co_return std::nullopt;
        // Two threads may both read 7 with a limit of 8. The exchange lets one of them raise it to
        // 8; the other fails, pauses and looks again, so the limit holds.
        int jobs = m_context.hashJobs.load();
        if (jobs < limit && m_context.hashJobs.compare_exchange_strong(jobs, jobs + 1))
            break;
        // Returning here skips the login guard, so a busy server does not count as a wrong
        // password.
        if (std::chrono::steady_clock::now() > giveUp)
            co_return AccountReply{kStatusInternal, std::nullopt, account, "password checks are backed up"};
        co_await pause(kHashSlotPoll);
    }
    // Nothing may come between winning the place and this line, or an early exit would leave the
    // count too high for good.
    HashSlot slot{m_context.hashJobs};
    AccountService& accounts = m_context.accounts;
    auto handle = [&accounts, type, &request]() -> AccountReply {
        switch (type) {
        case RequestType::Registration: return accounts.registration(std::get<RegistrationRequest>(request));
        case RequestType::Login: return accounts.login(std::get<LoginRequest>(request));
        default: return accounts.changePassword(std::get<PasswordChangeRequest>(request));
        }
    };
    AccountReply reply = co_await runOn(m_context.hashPool, handle);
    // Only a refusal counts against the account and address; an internal error leaves the guard as
    // it was. Registration checks no existing password, so it is left out.
    if (type != RequestType::Registration) {
        if (reply.status == kStatusOk)
            m_context.loginGuard.succeeded(account, m_address);
        else if (reply.status == kStatusRefused)
            m_context.loginGuard.failed(account, m_address);
    }
    co_return reply;
}

// True means that the connection can take another request. A bad frame, an upload, a vanished
// client or an undelivered reply ends it.
asio::awaitable<bool> Connection::serveRequest()
{
    std::array<std::uint8_t, kHeaderSize> raw{};
    // Non-zero while the connection waits for its client to complete a frame; it returns to 0 once
    // the body is in.
    m_waitingSince = steadyNanoseconds();
    // The first byte may take the idle time-out; the whole frame must then follow within
    // the frame time-out, however it trickles in.
    ReadResult head = co_await readSome(raw.data(), raw.size(), m_context.config.idleTimeout);
    // Taken after the first bytes arrive, so idle time counts neither against the frame deadline
    // nor in the logged duration.
    const auto started = std::chrono::steady_clock::now();
    const auto frameDeadline = started + m_context.config.frameTimeout;
    if (head.bytes > 0 && head.bytes < raw.size()) {
        const ReadResult rest = co_await readExactlyBy(raw.data() + head.bytes, raw.size() - head.bytes, frameDeadline);
        head.bytes += rest.bytes;
        head.timedOut = rest.timedOut;
    }
    // A client that closes between requests sends no bytes and has no time-out; that is a normal
    // end and is not logged.
    if (head.bytes < raw.size()) {
        if (m_evicted)
            m_context.log.message(m_peer + " closed: made room for a request that moves");
        else if (head.bytes == 0 && head.timedOut)
            m_context.log.message(m_peer + " closed: idle");
        else if (head.bytes > 0)
            m_context.log.message(m_peer + (head.timedOut ? " closed: header too slow" : " closed: truncated header"));
        co_return false;
    }
    const FrameHeader header = decodeHeader(raw);
    // Must come before the body is allocated, because the length that sizes it comes from the
    // client.
    if (const HeaderFault fault = checkRequestHeader(header); fault != HeaderFault::None) {
        m_context.log.message(m_peer + " closed: " + headerFaultText(fault) + " (type "
                              + std::to_string(header.type) + ", length " + std::to_string(header.length) + ")");
        co_return false;
    }
    const auto type = RequestType(header.type);
    std::string body(header.length, '\0');
    // Shares the header's deadline: if the header took 3 s of a 10 s frame time-out, 7 s remain
    // for the body.
    const ReadResult got = co_await readExactlyBy(body.data(), body.size(), frameDeadline);
    if (got.bytes < body.size()) {
        m_context.log.message(m_peer + " closed: " + (m_evicted ? "made room for a request that moves; "
                                                                : (got.timedOut ? "stalled " : "truncated "))
                              + requestTypeName(type) + " body");
        co_return false;
    }
    m_waitingSince = 0;
    ParsedRequest parsed = parseRequest(type, body);
    if (!parsed.request) {
        m_context.log.message(m_peer + " closed: bad " + requestTypeName(type) + " request: " + logSafe(parsed.fault, 120));
        co_return false;
    }

    if (type == RequestType::Upload) {
        const UploadRequest& upload = std::get<UploadRequest>(*parsed.request);
        co_await runUploadExchange(*this, upload, started);
        co_return false;  // the client closes after an upload; so do we
    }

    AccountService& accounts = m_context.accounts;
    // Refers into the parsed request, which stays in this coroutine's frame while a pool thread
    // works on it.
    const Request& request = *parsed.request;
    // Captures by reference only: GCC 12 may destroy a co_await operand's temporaries twice.
    auto handle = [&accounts, type, &request]() -> AccountReply {
        switch (type) {
        case RequestType::TopUp: return accounts.topUp(std::get<TopUpRequest>(request));
        case RequestType::SessionCheck: return accounts.checkSession(std::get<SessionRequest>(request));
        case RequestType::Logout: return accounts.logout(std::get<SessionRequest>(request));
        case RequestType::Balance: return accounts.balance(std::get<SessionRequest>(request));
        case RequestType::UploadRecords: return accounts.uploadRecords(std::get<RangeRequest>(request));
        case RequestType::ConsumptionLog: return accounts.consumptionLog(std::get<RangeRequest>(request));
        default: break;
        }
        return {kStatusInternal, std::nullopt, {}, "unhandled request"};
    };
    // Password hashing is slow and writes wait for a disk sync: both leave the network
    // threads. Reads use connections of their own that never wait for a writer.
    AccountReply reply;
    switch (type) {
    case RequestType::Registration:
    case RequestType::Login:
    case RequestType::PasswordChange: {
        std::optional<AccountReply> checked = co_await checkPassword(type, request);
        if (!checked) {
            // Logged with -1 in place of a status, as no reply was made.
            m_context.log.request(m_peer, requestTypeName(type), {}, -1, "client gone before its password was checked",
                                  std::chrono::steady_clock::now() - started);
            co_return false;
        }
        reply = std::move(*checked);
        break;
    }
    case RequestType::TopUp:
    case RequestType::Logout:
        reply = co_await runOn(m_context.storePool, handle);
        break;
    // Runs directly on the network thread. A new request type that writes to the store needs a
    // case beside TopUp and Logout, or it would hold up other connections.
    default:
        reply = handle();
        break;
    }

    // A view into the reply, which must stay unchanged until the send is done. Whether a body
    // exists is passed separately, because an empty body would otherwise look like none.
    const std::string_view replyBody = reply.body ? std::string_view(*reply.body) : std::string_view();
    const bool sent = co_await send(replyHeader(type, reply.status, reply.body.has_value(),
                                                std::uint32_t(replyBody.size())),
                                    replyBody);
    std::string note = reply.note;
    if (!sent)
        note += note.empty() ? "reply not delivered" : "; reply not delivered";
    // Logged after the send, so the duration includes the login delay, queueing and delivery, and
    // the note can tell that the reply was lost.
    m_context.log.request(m_peer, requestTypeName(type), reply.user, reply.status, note,
                          std::chrono::steady_clock::now() - started);
    co_return sent;
}

} // namespace quillon::server
