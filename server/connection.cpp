#include "server/connection.h"

#include "server/upload_exchange.h"

#include <array>

namespace quillon::server {

namespace {

std::string peerText(const asio::ip::tcp::socket& socket)
{
    asio::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    if (ec)
        return "?";
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

} // namespace

Connection::Connection(ServerContext& context, asio::ip::tcp::socket socket)
    : m_context(context),
      m_socket(std::move(socket)),
      m_deadline(m_socket.get_executor()),
      m_wake(m_socket.get_executor()),
      m_peer(peerText(m_socket))
{
    m_deadline.expires_at(asio::steady_timer::time_point::max());
}

Connection::~Connection()
{
    m_context.connections.remove(this);
}

void Connection::start()
{
    m_context.connections.add(this, weak_from_this());
    asio::co_spawn(m_socket.get_executor(), serve(shared_from_this()), asio::detached);
    asio::co_spawn(m_socket.get_executor(), watchdog(shared_from_this()), asio::detached);
}

void Connection::stop()
{
    asio::post(m_socket.get_executor(), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->close();
    });
}

void Connection::wake()
{
    asio::post(m_socket.get_executor(), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->m_wake.cancel();
    });
}

void Connection::close()
{
    asio::error_code ignored;
    m_socket.shutdown(asio::socket_base::shutdown_both, ignored);
    m_socket.close(ignored);
    m_deadline.cancel();
    m_wake.cancel();
}

void Connection::setDeadline(Duration timeout)
{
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
        if (m_socket.is_open() && m_deadline.expiry() <= asio::steady_timer::clock_type::now()) {
            m_timedOut = true;
            close();
        }
    }
}

asio::awaitable<Connection::ReadResult> Connection::readExactly(void* data, std::size_t size, Duration timeout)
{
    ReadResult result;
    while (result.bytes < size) {
        const ReadResult some = co_await readSome(static_cast<char*>(data) + result.bytes, size - result.bytes, timeout);
        result.bytes += some.bytes;
        result.timedOut = some.timedOut;
        if (some.bytes == 0)
            break;
    }
    co_return result;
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
    if (ec)
        result.bytes = 0;
    result.timedOut = m_timedOut;
    co_return result;
}

asio::awaitable<bool> Connection::send(const FrameHeader& header, std::string_view body)
{
    if (!m_socket.is_open())
        co_return false;
    const auto bytes = encodeHeader(header);
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(bytes), asio::buffer(body.data(), body.size())};
    asio::error_code ec;
    setDeadline(m_context.config.stallTimeout);
    co_await asio::async_write(m_socket, buffers, asio::redirect_error(asio::use_awaitable, ec));
    clearDeadline();
    co_return !ec;
}

asio::awaitable<void> Connection::pause(Duration duration)
{
    asio::error_code ec;
    m_wake.expires_after(duration);
    co_await m_wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> Connection::serve(std::shared_ptr<Connection> self)
{
    try {
        while (!m_context.stopping && co_await serveRequest()) {
        }
    } catch (const std::exception& e) {
        m_context.log.message(m_peer + " connection failed: " + e.what());
    }
    close();
}

asio::awaitable<bool> Connection::serveRequest()
{
    std::array<std::uint8_t, kHeaderSize> raw{};
    const ReadResult head = co_await readExactly(raw.data(), raw.size(), m_context.config.idleTimeout);
    const auto started = std::chrono::steady_clock::now();
    if (head.bytes < raw.size()) {
        if (head.timedOut)
            m_context.log.message(m_peer + " closed: idle");
        else if (head.bytes > 0)
            m_context.log.message(m_peer + " closed: truncated header");
        co_return false;
    }
    const FrameHeader header = decodeHeader(raw);
    if (const HeaderFault fault = checkRequestHeader(header); fault != HeaderFault::None) {
        m_context.log.message(m_peer + " closed: " + headerFaultText(fault) + " (type "
                              + std::to_string(header.type) + ", length " + std::to_string(header.length) + ")");
        co_return false;
    }
    const auto type = RequestType(header.type);
    std::string body(header.length, '\0');
    const ReadResult got = co_await readExactly(body.data(), body.size(), m_context.config.stallTimeout);
    if (got.bytes < body.size()) {
        m_context.log.message(m_peer + " closed: " + (got.timedOut ? "stalled" : "truncated") + " "
                              + requestTypeName(type) + " body");
        co_return false;
    }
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
    const Request& request = *parsed.request;
    // Captures by reference only: GCC 12 may destroy a co_await operand's temporaries twice.
    auto handle = [&accounts, type, &request]() -> AccountReply {
        switch (type) {
        case RequestType::Registration: return accounts.registration(std::get<RegistrationRequest>(request));
        case RequestType::Login: return accounts.login(std::get<LoginRequest>(request));
        case RequestType::TopUp: return accounts.topUp(std::get<TopUpRequest>(request));
        case RequestType::PasswordChange: return accounts.changePassword(std::get<PasswordChangeRequest>(request));
        case RequestType::SessionCheck: return accounts.checkSession(std::get<SessionRequest>(request));
        case RequestType::Logout: return accounts.logout(std::get<SessionRequest>(request));
        case RequestType::Balance: return accounts.balance(std::get<SessionRequest>(request));
        case RequestType::UploadRecords: return accounts.uploadRecords(std::get<RangeRequest>(request));
        case RequestType::ConsumptionLog: return accounts.consumptionLog(std::get<RangeRequest>(request));
        case RequestType::Upload: break;
        }
        return {kStatusInternal, std::nullopt, {}, "unhandled request"};
    };
    // Password hashing is slow and writes wait for a disk sync: both leave the network
    // threads. Reads use connections of their own that never wait for a writer.
    AccountReply reply;
    switch (type) {
    case RequestType::Registration:
    case RequestType::Login:
    case RequestType::PasswordChange:
        reply = co_await runOn(m_context.hashPool, handle);
        break;
    case RequestType::TopUp:
    case RequestType::Logout:
        reply = co_await runOn(m_context.storePool, handle);
        break;
    default:
        reply = handle();
        break;
    }

    const std::string_view replyBody = reply.body ? std::string_view(*reply.body) : std::string_view();
    const bool sent = co_await send(replyHeader(type, reply.status, reply.body.has_value(),
                                                std::uint32_t(replyBody.size())),
                                    replyBody);
    std::string note = reply.note;
    if (!sent)
        note += note.empty() ? "reply not delivered" : "; reply not delivered";
    m_context.log.request(m_peer, requestTypeName(type), reply.user, reply.status, note,
                          std::chrono::steady_clock::now() - started);
    co_return sent;
}

} // namespace quillon::server
