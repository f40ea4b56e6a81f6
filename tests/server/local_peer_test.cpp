// Finding the owner of a loopback peer's socket in the kernel's table text.

#include "server/local_peer.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace quillon::server {
namespace {

TEST(LocalPeer, TheOwnerIsTheUidOfThePeersOwnRow)
{
    // The service listens on 127.0.0.1:30000 (0x7530); the client connected from port 40000 (0x9C40).
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:7530 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
        "   1: 0100007F:7530 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n"
        "   2: 0100007F:9C40 0100007F:7530 01 00000000:00000000 00:00000000 00000000  1001        0 3 1\n";
    const Ipv4Endpoint client{0x7f000001, 40000};
    const Ipv4Endpoint service{0x7f000001, 30000};
    EXPECT_EQ(socketOwner(table, client, service), uid_t(1001));
    EXPECT_EQ(socketOwner(table, {0x7f000001, 40001}, service), std::nullopt);
    EXPECT_EQ(socketOwner(table, {0x7f000002, 40000}, service), std::nullopt);
    EXPECT_EQ(socketOwner("", client, service), std::nullopt);
}

} // namespace
} // namespace quillon::server
