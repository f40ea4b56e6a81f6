#pragma once

#include "connection.h"
#include "varnok/wire.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::varnok {

using MessageHeader = wire::FrameHeader;
using wire::kHeaderSize;

struct Message {
    MessageHeader header;
    bool hasBody = false;  // a body was read: hasBody and length both non-zero
    std::string body;      // without the NUL; c_str() supplies it
};

// Header (magic 7099, version 1, status 0, hasBody 1) followed by the body.
std::string requestFrame(uint32_t type, std::string_view body);

// Reads one reply. Memory for the body grows with the bytes that actually
// arrive, so a peer announcing a huge length cannot make us reserve it; a
// length past 64 MiB is refused at once.
std::optional<Message> readMessage(const Socket& socket);

}  // namespace quillon::varnok
