/*
 * Names request types and header faults, checks incoming request headers and builds reply headers.
 * The byte layout itself is left to the wire functions.
 */
#include "server/frame.h"

namespace quillon::server {

const char* requestTypeName(RequestType type)
{
    switch (type) {
    case RequestType::Registration: return "registration";
    case RequestType::Login: return "login";
    case RequestType::TopUp: return "top-up";
    case RequestType::PasswordChange: return "password-change";
    case RequestType::SessionCheck: return "session-check";
    case RequestType::Upload: return "upload";
    case RequestType::UploadRecords: return "upload-records";
    case RequestType::Logout: return "logout";
    case RequestType::ConsumptionLog: return "consumption-log";
    case RequestType::Balance: return "balance";
    }
    // Reached by a value that matches no enumerator, so logging an odd number still gets a
    // printable name.
    return "unknown";
}

FrameHeader decodeHeader(std::span<const std::uint8_t, kHeaderSize> bytes)
{
    return wire::decodeHeader(bytes.data());
}

const char* headerFaultText(HeaderFault fault)
{
    switch (fault) {
    case HeaderFault::None: return "ok";
    case HeaderFault::BadMagic: return "wrong magic";
    case HeaderFault::BadVersion: return "wrong version";
    case HeaderFault::UnknownType: return "unknown request type";
    case HeaderFault::NoBody: return "request without body";
    case HeaderFault::BodyTooLarge: return "request body too large";
    }
    return "?";
}

// Reports the first fault found. Magic and version come first because the other fields mean
// nothing until those two match.
HeaderFault checkRequestHeader(const FrameHeader& header)
{
    if (header.magic != kMagic)
        return HeaderFault::BadMagic;
    if (header.version != kVersion)
        return HeaderFault::BadVersion;
    if (header.type < 1 || header.type > 10)
        return HeaderFault::UnknownType;
    // hasBody must be exactly 1, and a zero length is refused even then.
    if (header.hasBody != 1 || header.length == 0)
        return HeaderFault::NoBody;
    // The limit is inclusive: 65536 bytes pass, 65537 do not.
    if (header.length > kMaxBodySize)
        return HeaderFault::BodyTooLarge;
    return HeaderFault::None;
}

// Sets only these four fields; the others, magic and version among them, keep what FrameHeader
// gives them by default.
FrameHeader replyHeader(RequestType type, std::int32_t status, bool hasBody, std::uint32_t length)
{
    FrameHeader header;
    header.type = std::uint32_t(type) + kReplyTypeOffset;
    header.status = status;
    header.hasBody = hasBody ? 1 : 0;
    header.length = length;
    return header;
}

} // namespace quillon::server
