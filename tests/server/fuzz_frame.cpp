// Feeds arbitrary bytes to the request path the network threads run: header decode
// and checks, then the body parser for the announced type.

#include "server/frame.h"
#include "server/request.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillon::server;
    if (size < kHeaderSize)
        return 0;
    const FrameHeader header = decodeHeader(std::span<const std::uint8_t, kHeaderSize>(data, kHeaderSize));
    const auto bytes = encodeHeader(header);
    for (std::size_t i = 0; i < kHeaderSize; ++i)
        if (bytes[i] != data[i])
            __builtin_trap();
    const std::string_view rest(reinterpret_cast<const char*>(data + kHeaderSize), size - kHeaderSize);
    // Every type's parser sees every body, whatever the header said.
    const auto type = RequestType(1 + header.type % 10);
    if (checkRequestHeader(header) == HeaderFault::None && header.length <= rest.size()) {
        const ParsedRequest parsed = parseRequest(RequestType(header.type), rest.substr(0, header.length));
        if (parsed.request.has_value() == !parsed.fault.empty())
            __builtin_trap();
    }
    const ParsedRequest any = parseRequest(type, rest);
    if (any.request && type == RequestType::Upload) {
        const auto& upload = std::get<UploadRequest>(*any.request);
        if (upload.audioSize < 1 || upload.audioSize > kMaxRecordingSize || upload.fingerprint.size() != 32)
            __builtin_trap();
    }
    return 0;
}
