#include "message.h"

#include <algorithm>
#include <new>

namespace quillon::varnok {

namespace {

constexpr uint32_t kMagic = 7099;
constexpr uint32_t kVersion = 1;
constexpr std::size_t kBodyGrowthStep = std::size_t{1} << 20;

void appendWord(std::string& out, uint32_t word)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((word >> shift) & 0xFF));
}

uint32_t wordAt(const unsigned char* bytes, std::size_t index)
{
    const unsigned char* p = bytes + index * 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

std::string requestFrame(uint32_t type, std::string_view body)
{
    std::string frame;
    frame.reserve(kHeaderSize + body.size());
    appendWord(frame, kMagic);
    appendWord(frame, kVersion);
    appendWord(frame, type);
    appendWord(frame, 0);
    appendWord(frame, 1);
    appendWord(frame, static_cast<uint32_t>(body.size()));
    frame.append(body);
    return frame;
}

std::optional<Message> readMessage(const Socket& socket)
{
    unsigned char raw[kHeaderSize];
    if (receiveAll(socket, raw, sizeof raw) != IoResult::Done)
        return std::nullopt;
    Message message;
    message.header.magic = wordAt(raw, 0);
    message.header.version = wordAt(raw, 1);
    message.header.type = wordAt(raw, 2);
    message.header.status = static_cast<int32_t>(wordAt(raw, 3));
    message.header.hasBody = wordAt(raw, 4);
    message.header.length = wordAt(raw, 5);
    if (message.header.hasBody == 0 || message.header.length == 0)
        return message;

    const std::size_t length = message.header.length;
    std::size_t received = 0;
    try {
        while (received < length) {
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
