#pragma once
// Who is on the other end of a loopback connection: the kernel knows the user id that
// owns the peer's socket (asked through socket diagnostics, else read from /proc/net/tcp).

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace quillon::server {

struct Ipv4Endpoint {
    std::uint32_t address = 0;  // host byte order (127.0.0.1 is 0x7f000001)
    std::uint16_t port = 0;
};

// The owner of the socket whose local end is `peer` and remote end is `self`;
// nullopt when no such socket is listed. `table` is the text of /proc/net/tcp.
std::optional<uid_t> socketOwner(const std::string& table, Ipv4Endpoint peer, Ipv4Endpoint self);

// The same for this process's network namespace.
std::optional<uid_t> loopbackPeerOwner(Ipv4Endpoint peer, Ipv4Endpoint self);

} // namespace quillon::server
