#include "server/local_peer.h"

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
    const std::string local = tableEndpoint(peer);
    const std::string remote = tableEndpoint(self);
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);  // the column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, localField, remoteField, state, queues, timer, retransmits;
        long long uid = -1;
        if (!(fields >> slot >> localField >> remoteField >> state >> queues >> timer >> retransmits >> uid))
            continue;
        if (localField == local && remoteField == remote && uid >= 0)
            return uid_t(uid);
    }
    return std::nullopt;
}

std::optional<uid_t> loopbackPeerOwner(Ipv4Endpoint peer, Ipv4Endpoint self)
{
    std::ifstream in("/proc/net/tcp");
    std::stringstream text;
    text << in.rdbuf();
    return socketOwner(text.str(), peer, self);
}

} // namespace quillon::server
