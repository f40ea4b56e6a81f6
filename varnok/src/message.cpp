/*
 * Builds request frames and reads replies, both around the same 24-byte header. requestFrame joins
 * header and body into one buffer so that a single send carries both. readMessage takes exactly
 * one message off the socket, leaving the stream at the next header, and answers nothing once that
 * position can no longer be relied on.
 */
#include "message.h"

#include "varnok/wire.h"

#include <algorithm>
#include <new>

namespace quillon::varnok {

namespace {

constexpr std::size_t kBodyGrowthStep = std::size_t{1} << 20;
// No reply of the service comes near this (a result for many hours of speech is a
// few megabytes); a larger announcement is refused before any of it is read.
constexpr std::size_t kLargestReplyBody = std::size_t{64} << 20;

}  // namespace

std::string requestFrame(uint32_t type, std::string_view body)
{
    wire::FrameHeader header;
    header.type = type;
    header.hasBody = 1;
    header.length = static_cast<uint32_t>(body.size());
    const auto head = wire::encodeHeader(header);
    std::string frame;
    frame.reserve(kHeaderSize + body.size());
    frame.append(reinterpret_cast<const char*>(head.data()), head.size());
    frame.append(body);
    return frame;
}

std::optional<Message> readMessage(const Socket& socket)
{
    unsigned char raw[kHeaderSize];
    if (receiveAll(socket, raw, sizeof raw) != IoResult::Done)
        return std::nullopt;
    Message message;
    message.header = wire::decodeHeader(raw);
    // With hasBody 0, length may still carry a number: readResumeOffset takes it as a file offset,
    // so no bytes may be awaited for it.
    if (message.header.hasBody == 0 || message.header.length == 0)
        return message;

    const std::size_t length = message.header.length;
    if (length > kLargestReplyBody)
        return std::nullopt;
    std::size_t received = 0;
    try {
        while (received < length) {
            // Each step at most doubles what has arrived: a 5 MiB body is read as 1, 1, 2 and 1
            // MiB.
            const std::size_t step = std::min(length - received, std::max(received, kBodyGrowthStep));
            message.body.resize(received + step);
            if (receiveAll(socket, message.body.data() + received, step) != IoResult::Done)
                return std::nullopt;
            received += step;
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    message.hasBody = true;
    return message;
}

}  // namespace quillon::varnok
