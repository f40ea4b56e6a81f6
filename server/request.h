#pragma once
// Request bodies: the JSON objects the client library sends, checked and turned
// into plain records. A body that fails here ends the connection; checks that
// have a status of their own (a taken name, a wrong password) belong to the handlers.

#include "server/frame.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillon::server {

inline constexpr std::int64_t kMaxRecordingSize = 0x7fffffff;  // the client's signed 32-bit size
inline constexpr std::int64_t kMaxTranscriptSize = 1024 * 1024;

struct RegistrationRequest {
    std::string username;
    std::string passwordDigest;  // MD5 hex of the password, lowercase
    std::string email;
};

struct LoginRequest {
    std::string username;
    std::string passwordDigest;
};

struct TopUpRequest {
    std::string session;
    std::int64_t duration = 0;  // seconds bought; "money" is display text and not kept
};

struct PasswordChangeRequest {
    std::string username;
    std::string passwordDigest;
    std::string newPasswordDigest;
};

// Session check, logout and balance carry nothing but the session.
struct SessionRequest {
    std::string session;
};

// Upload records and consumption log: rows [start, end) of the newest-first list.
struct RangeRequest {
    std::string session;
    std::int64_t start = 0;
    std::int64_t end = 0;
};

struct UploadRequest {
    std::string username;
    std::string session;
    std::string fileName;          // display text only
    std::int64_t audioSize = 0;
    std::string fingerprint;       // MD5 hex of the recording, lowercase
    std::string mediaName;         // "type": display text only
    std::int64_t mediaSize = 0;
    std::string sourceFinger;
    std::string textName;          // display text only
    std::string textFinger;        // MD5 hex of the transcript, lowercase
    std::int64_t textSize = 0;
};

using Request = std::variant<RegistrationRequest, LoginRequest, TopUpRequest, PasswordChangeRequest,
                             SessionRequest, RangeRequest, UploadRequest>;

struct ParsedRequest {
    std::optional<Request> request;
    std::string fault;  // why the body was refused, for the log; empty on success
};

ParsedRequest parseRequest(RequestType type, std::string_view body);

// 32 hexadecimal digits, returned in lowercase; nullopt for anything else.
std::optional<std::string> normalizeDigest(std::string_view text);

} // namespace quillon::server
