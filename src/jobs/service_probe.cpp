/*
 * Opens its own TCP connection to an endpoint, sends one session-check frame with an empty
 * session, and judges the peer by the header of its reply. A single deadline covers connecting,
 * sending and receiving, and the socket is non-blocking so that waitFor does the waiting and
 * notices a stop request. An empty result means there is nothing to report, which covers a refused
 * connection and a stop as well as a correct reply.
 */
#include "jobs/service_probe.h"

#include "platform/unique_fd.h"

#include <varnok/wire.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon::jobs {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on fd until the deadline, in slices so a stop request is seen.
// True when they came.
bool waitFor(int fd, short events, Clock::time_point deadline, const std::stop_token& stop)
{
    for (;;) {
        if (stop.stop_requested())
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry {fd, events, 0};
        // Capping each poll at 100 ms bounds how long a stop request goes unseen; with 250 ms left
        // the slices are about 100, 100 and 50.
        int n = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 100)));
        // Errors and hang-ups also make poll return a positive count, so the caller's next socket
        // call has to find out which it was.
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

std::string sessionCheckFrame()
{
    std::string body = std::string("{\"") + wire::member::kSession + "\":\"\"}";
    wire::FrameHeader header;
    header.type = static_cast<std::uint32_t>(wire::RequestType::SessionCheck);
    header.hasBody = 1;
    header.length = static_cast<std::uint32_t>(body.size());
    auto bytes = wire::encodeHeader(header);
    return std::string(bytes.begin(), bytes.end()) + body;
}

std::string describeReply(const ServiceEndpoint& endpoint, std::string_view got)
{
    std::string what = "the program at " + endpoint.text() + " is not a recognition service";
    if (got.starts_with("HTTP/"))
        return what + " (it answers like a web server)";
    if (got.empty())
        return what + " (it answers nothing)";
    return what + " (its reply is not one a recognition service sends)";
}

} // namespace

std::string foreignServiceProblem(const ServiceEndpoint& endpoint, std::chrono::milliseconds patience,
                                  std::stop_token stop)
{
    const auto deadline = Clock::now() + patience;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(endpoint.port));
    if (::inet_pton(AF_INET, endpoint.address.c_str(), &address.sin_addr) != 1)
        return {};
    platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket)
        return {};
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS || !waitFor(socket.get(), POLLOUT, deadline, stop))
            return {};
        // The socket turning writable only means the connection attempt has ended; SO_ERROR tells
        // whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return {};
    }
    std::string frame = sessionCheckFrame();
    for (size_t sent = 0; sent < frame.size();) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that could end the process.
        ssize_t n = ::send(socket.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(socket.get(), POLLOUT, deadline, stop))
                return stop.stop_requested() ? std::string() : describeReply(endpoint, {});
        } else {
            return {}; // closed on us: the request that follows says so
        }
    }
    std::string got;
    unsigned char buffer[wire::kHeaderSize];
    while (got.size() < wire::kHeaderSize) {
        if (!waitFor(socket.get(), POLLIN, deadline, stop)) {
            if (stop.stop_requested())
                return {};
            // Adding 999 rounds the patience up to whole seconds: 1500 ms gives 2499 / 1000 = 2.
            if (got.empty())
                return "the program at " + endpoint.text() + " is not a recognition service (nothing came back in "
                    + std::to_string((patience.count() + 999) / 1000) + " s)";
            return describeReply(endpoint, got);
        }
        // Asking only for the missing bytes keeps the text from growing past one header, so the
        // reply's body stays unread.
        ssize_t n = ::recv(socket.get(), buffer, wire::kHeaderSize - got.size(), 0);
        if (n > 0)
            got.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
        else if (n == 0)
            return got.empty() ? std::string() : describeReply(endpoint, got);
        else if (errno != EAGAIN && errno != EINTR)
            return got.empty() ? std::string() : describeReply(endpoint, got);
    }
    wire::FrameHeader header = wire::decodeHeader(reinterpret_cast<const std::uint8_t*>(got.data()));
    // A reply carries its request's type plus a fixed offset, so both the magic and this sum must
    // match.
    bool answered = header.magic == wire::kMagic
        && header.type == static_cast<std::uint32_t>(wire::RequestType::SessionCheck) + wire::kReplyTypeOffset;
    return answered ? std::string() : describeReply(endpoint, got);
}

} // namespace quillon::jobs
