/*
 * Finds the user id that owns the far end of a loopback TCP connection. loopbackPeerOwner first
 * asks the kernel for that one socket over netlink, and if that gives no answer it searches the
 * text of /proc/net/tcp with socketOwner.
 */
#include "server/local_peer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace quillon::server {

namespace {

// "0100007F:1F90": the address as the kernel stores it (network order, printed as a
// native 32-bit number), then the port.
std::string tableEndpoint(Ipv4Endpoint endpoint)
{
    const std::uint32_t network = ((endpoint.address & 0xffu) << 24) | ((endpoint.address & 0xff00u) << 8)
        | ((endpoint.address >> 8) & 0xff00u) | (endpoint.address >> 24);
    // On a little-endian machine the network-order word reads back byte-swapped.
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", network, endpoint.port);
    return text;
}

} // namespace

std::optional<uid_t> socketOwner(const std::string& table, Ipv4Endpoint peer, Ipv4Endpoint self)
{
    // The table shows each socket from its owner's side, so the peer is the local end here. Both
    // ends of a loopback connection are listed; swapping the two would find this process's own
    // socket.
    const std::string local = tableEndpoint(peer);
    const std::string remote = tableEndpoint(self);
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);  // the column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, localField, remoteField, state, queues, timer, retransmits;
        long long uid = -1;
        // The user id is the eighth column. A row that does not parse that far is skipped.
        if (!(fields >> slot >> localField >> remoteField >> state >> queues >> timer >> retransmits >> uid))
            continue;
        if (localField == local && remoteField == remote && uid >= 0)
            return uid_t(uid);
    }
    return std::nullopt;
}

namespace {

// One exact lookup through the kernel's socket diagnostics, without listing every socket.
std::optional<uid_t> askSocketDiagnostics(Ipv4Endpoint peer, Ipv4Endpoint self)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // All state bits are set, so the socket is found whatever TCP state it is in.
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(peer.port);
    message.request.id.idiag_dport = htons(self.port);
    message.request.id.idiag_src[0] = htonl(peer.address);
    message.request.id.idiag_dst[0] = htonl(self.address);
    // No cookie is known for the socket, so the kernel is told to match by addresses and ports
    // alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    std::optional<uid_t> owner;
    alignas(nlmsghdr) char reply[8192];
    if (::send(fd, &message, sizeof message, 0) == ssize_t(sizeof message)) {
        const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
        const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
        // An error reply, such as for a socket that does not exist, has another message type and
        // leaves owner empty.
        if (got >= ssize_t(sizeof(nlmsghdr)) && NLMSG_OK(header, std::size_t(got))
            && header->nlmsg_type == SOCK_DIAG_BY_FAMILY
            && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            // A listening socket on the peer's port has remote port 0, so comparing both ports
            // keeps it from being taken for the connection.
            if (found->id.idiag_sport == htons(peer.port) && found->id.idiag_dport == htons(self.port))
                owner = found->idiag_uid;
        }
    }
    ::close(fd);
    return owner;
}

} // namespace

std::optional<uid_t> loopbackPeerOwner(Ipv4Endpoint peer, Ipv4Endpoint self)
{
    // Tests whether there is an answer, not its value: user id 0 counts as found.
    if (const auto owner = askSocketDiagnostics(peer, self))
        return owner;
    std::ifstream in("/proc/net/tcp");
    std::stringstream text;
    text << in.rdbuf();
    return socketOwner(text.str(), peer, self);
}

} // namespace quillon::server
