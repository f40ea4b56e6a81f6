#pragma once
// Whether something accepts TCP connections at an address, and what an address is.

#include <string>

namespace quillon::platform {

// True when a TCP connection to ipv4Address:port is accepted within timeoutMs.
bool acceptsConnections(const std::string& ipv4Address, int port, int timeoutMs);

// True when `text` is a dotted-decimal IPv4 address; `loopback` (when given) says
// whether it lies in 127.0.0.0/8.
bool isIpv4Address(const std::string& text, bool* loopback = nullptr);

} // namespace quillon::platform
