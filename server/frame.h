#pragma once
// The 24-byte message header shared by requests and replies, and the checks a
// request frame must pass before its body is read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quillon::server {

inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::uint32_t kMagic = 7099;
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kReplyTypeOffset = 100;
// Account requests carry small JSON objects; anything bigger is not a client of ours.
inline constexpr std::uint32_t kMaxBodySize = 64 * 1024;

enum class RequestType : std::uint32_t {
    Registration = 1,
    Login = 2,
    TopUp = 3,
    PasswordChange = 4,
    SessionCheck = 5,
    Upload = 6,
    UploadRecords = 7,
    Logout = 8,
    ConsumptionLog = 9,
    Balance = 10,
};

const char* requestTypeName(RequestType type);

struct FrameHeader {
    std::uint32_t magic = kMagic;
    std::uint32_t version = kVersion;
    std::uint32_t type = 0;
    std::int32_t status = 0;
    std::uint32_t hasBody = 0;
    std::uint32_t length = 0;
};

FrameHeader decodeHeader(std::span<const std::uint8_t, kHeaderSize> bytes);
std::array<std::uint8_t, kHeaderSize> encodeHeader(const FrameHeader& header);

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
