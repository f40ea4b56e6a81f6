#pragma once

#include "connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::varnok {

// The six little-endian words that open every message in both directions.
struct MessageHeader {
    uint32_t magic = 0;
    uint32_t version = 0;
    uint32_t type = 0;
    int32_t status = 0;
    uint32_t hasBody = 0;
    uint32_t length = 0;
};

constexpr std::size_t kHeaderSize = 24;

struct Message {
    MessageHeader header;
    bool hasBody = false;  // a body was read: hasBody and length both non-zero
    std::string body;      // without the NUL; c_str() supplies it
};

// Header (magic 7099, version 1, status 0, hasBody 1) followed by the body.
std::string requestFrame(uint32_t type, std::string_view body);

// Reads one reply. Memory for the body grows with the bytes that actually
// arrive, so a peer announcing a huge length cannot make us reserve it.
std::optional<Message> readMessage(const Socket& socket);

}  // namespace quillon::varnok
