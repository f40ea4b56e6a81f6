#pragma once
// What the client library and the recognition service say to each other, written down
// once for both sides: the 24-byte message header, the request types, the reply statuses
// and the JSON member names of the request bodies.

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillon::wire {

inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::uint32_t kMagic = 7099;
inline constexpr std::uint32_t kVersion = 1;
// A reply's type is the request's plus this.
inline constexpr std::uint32_t kReplyTypeOffset = 100;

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
inline constexpr int kRequestTypeCount = 10;

// Reply statuses of the upload besides 0 (done): its progress replies, the refusal for an
// exhausted balance, and the recognition engine's failures.
inline constexpr std::int32_t kStatusProgress = -1;
inline constexpr std::int32_t kStatusBalanceExhausted = 300;
enum class EngineStatus : std::int32_t {
    Ok = 0,
    ProcessingFailed = -2,
    WriteFailed = -3,
    FileFailed = -4,
    TimedOut = -5,
};

// Six little-endian 32-bit words, in this order, open every message in both directions.
struct FrameHeader {
    std::uint32_t magic = kMagic;
    std::uint32_t version = kVersion;
    std::uint32_t type = 0;
    std::int32_t status = 0;
    std::uint32_t hasBody = 0;
    std::uint32_t length = 0;
};

inline FrameHeader decodeHeader(const std::uint8_t* bytes)
{
    auto word = [bytes](std::size_t index) {
        const std::uint8_t* p = bytes + index * 4;
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    };
    return FrameHeader {word(0), word(1), word(2), static_cast<std::int32_t>(word(3)), word(4), word(5)};
}

inline std::array<std::uint8_t, kHeaderSize> encodeHeader(const FrameHeader& header)
{
    std::array<std::uint8_t, kHeaderSize> bytes {};
    const std::uint32_t words[6] = {header.magic, header.version, header.type,
                                    static_cast<std::uint32_t>(header.status), header.hasBody, header.length};
    for (std::size_t w = 0; w < 6; ++w)
        for (std::size_t i = 0; i < 4; ++i)
            bytes[w * 4 + i] = static_cast<std::uint8_t>(words[w] >> (8 * i));
    return bytes;
}

// JSON member names of the request bodies, and of the login reply's session.
namespace member {
inline constexpr const char kUsername[] = "username";
inline constexpr const char kPassword[] = "password";
inline constexpr const char kNewPassword[] = "new_password";
inline constexpr const char kEmail[] = "E-mail";
inline constexpr const char kSession[] = "session";
inline constexpr const char kMoney[] = "money";
inline constexpr const char kDuration[] = "duration";
inline constexpr const char kStart[] = "start";
inline constexpr const char kEnd[] = "end";
// The upload.
inline constexpr const char kFileName[] = "filename";
inline constexpr const char kAudioSize[] = "audio_size";
inline constexpr const char kFingerprint[] = "fingerprint";
inline constexpr const char kMediaName[] = "type";
inline constexpr const char kMediaSize[] = "size";
inline constexpr const char kSourceFinger[] = "source_finger";
inline constexpr const char kTextName[] = "textname";
inline constexpr const char kTextFinger[] = "text_finger";
inline constexpr const char kTextSize[] = "text_size";
inline constexpr const char kHours[] = "hours";
inline constexpr const char kMinutes[] = "minutes";
inline constexpr const char kSeconds[] = "seconds";
} // namespace member

} // namespace quillon::wire
