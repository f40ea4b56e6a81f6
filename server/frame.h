#pragma once
// The 24-byte message header shared by requests and replies, and the checks a
// request frame must pass before its body is read.

#include "varnok/wire.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quillon::server {

using wire::kHeaderSize;
using wire::kMagic;
using wire::kVersion;
using wire::kReplyTypeOffset;
// Account requests carry small JSON objects; anything bigger is not a client of ours.
inline constexpr std::uint32_t kMaxBodySize = 64 * 1024;

using wire::RequestType;

const char* requestTypeName(RequestType type);

using wire::FrameHeader;

FrameHeader decodeHeader(std::span<const std::uint8_t, kHeaderSize> bytes);
using wire::encodeHeader;

enum class HeaderFault {
    None,
    BadMagic,
    BadVersion,
    UnknownType,
    NoBody,
    BodyTooLarge,
};

const char* headerFaultText(HeaderFault fault);

// A request must name a known type and announce a non-empty body of at most kMaxBodySize.
HeaderFault checkRequestHeader(const FrameHeader& header);

// The header of a reply to `type`; `length` is the body size, or the value the reply
// carries in that field when it has no body (the upload's resume offset).
FrameHeader replyHeader(RequestType type, std::int32_t status, bool hasBody, std::uint32_t length);

} // namespace quillon::server
