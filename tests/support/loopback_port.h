#pragma once
// A loopback port for a test of its own: the system hands out a free one, which is closed
// again, so that a service can be started on it or a connection to it refused.

namespace quillon::test {

int unusedLoopbackPort();

} // namespace quillon::test
