/*
 * Turns the raw body of a request into the record for its type, or into a short reason for
 * refusing it. parseRequest parses the JSON, checks what follows it and looks for NULs, then
 * passes the object to readMembers through a MemberReader. For a bad member the reader returns an
 * empty text or 0 and keeps the first fault, so readMembers can run straight through and
 * parseRequest asks once at the end whether the record counts.
 */
#include "server/request.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <memory>

namespace quillon::server {

namespace {

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Reads members of one object and remembers the first thing that was wrong.
class MemberReader {
public:
    explicit MemberReader(const cJSON* object) : m_object(object) {}

    // Copies the text out, so the result outlives the JSON tree. An optional member may be absent,
    // but one that is present with another type, null included, is still a fault.
    std::string text(const char* name, bool required = true)
    {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(m_object, name);
        if (!item) {
            if (required)
                fail(std::string("missing \"") + name + "\"");
            return {};
        }
        if (!cJSON_IsString(item) || !item->valuestring) {
            fail(std::string("\"") + name + "\" is not a string");
            return {};
        }
        return item->valuestring;
    }

    std::int64_t number(const char* name, bool required = true)
    {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(m_object, name);
        if (!item) {
            if (required)
                fail(std::string("missing \"") + name + "\"");
            return 0;
        }
        // A member that is not a number becomes NAN, so the one test below refuses it along with
        // fractions: 1.5 differs from its floor 1 and fails, while -3 passes. Ranges are left to
        // the caller.
        const double value = cJSON_IsNumber(item) ? item->valuedouble : NAN;
        // Integers only, and small enough that a double holds them exactly.
        if (!std::isfinite(value) || value != std::floor(value) || std::fabs(value) > 9007199254740992.0) {
            fail(std::string("\"") + name + "\" is not an integer");
            return 0;
        }
        return std::int64_t(value);
    }

    std::string digest(const char* name)
    {
        // After an earlier fault the value may be just the empty default, so it is not examined
        // further.
        const std::string value = text(name);
        if (!ok())
            return {};
        auto normalized = normalizeDigest(value);
        if (!normalized) {
            fail(std::string("\"") + name + "\" is not 32 hex digits");
            return {};
        }
        return *normalized;
    }

    void fail(std::string why)
    {
        if (m_fault.empty())
            m_fault = std::move(why);
    }

    bool ok() const { return m_fault.empty(); }
    const std::string& fault() const { return m_fault; }

private:
    // Borrowed: the parsed tree must outlive the reader.
    const cJSON* m_object;
    std::string m_fault;
};

// The order of the reads decides which fault is reported when several members are wrong: a login
// lacking both is refused for the username. Reading goes on past a fault, so the returned record
// means something only if in.ok() holds afterwards.
Request readMembers(RequestType type, MemberReader& in)
{
    switch (type) {
    case RequestType::Registration: {
        RegistrationRequest r;
        r.username = in.text(wire::member::kUsername);
        r.passwordDigest = in.digest(wire::member::kPassword);
        r.email = in.text(wire::member::kEmail);
        return r;
    }
    case RequestType::Login: {
        LoginRequest r;
        r.username = in.text(wire::member::kUsername);
        r.passwordDigest = in.digest(wire::member::kPassword);
        return r;
    }
    case RequestType::TopUp: {
        TopUpRequest r;
        r.session = in.text(wire::member::kSession);
        r.duration = in.number(wire::member::kDuration);
        return r;
    }
    case RequestType::PasswordChange: {
        PasswordChangeRequest r;
        r.username = in.text(wire::member::kUsername);
        r.passwordDigest = in.digest(wire::member::kPassword);
        r.newPasswordDigest = in.digest(wire::member::kNewPassword);
        return r;
    }
    case RequestType::SessionCheck:
    case RequestType::Logout:
    case RequestType::Balance:
        return SessionRequest{in.text(wire::member::kSession)};
    case RequestType::UploadRecords:
    case RequestType::ConsumptionLog: {
        RangeRequest r;
        r.session = in.text(wire::member::kSession);
        r.start = in.number(wire::member::kStart);
        r.end = in.number(wire::member::kEnd);
        return r;
    }
    case RequestType::Upload: {
        UploadRequest r;
        r.username = in.text(wire::member::kUsername);
        r.session = in.text(wire::member::kSession);
        r.fileName = in.text(wire::member::kFileName, false);
        r.audioSize = in.number(wire::member::kAudioSize);
        r.fingerprint = in.digest(wire::member::kFingerprint);
        r.mediaName = in.text(wire::member::kMediaName, false);
        r.mediaSize = in.number(wire::member::kMediaSize, false);
        r.sourceFinger = in.text(wire::member::kSourceFinger, false);
        r.textName = in.text(wire::member::kTextName, false);
        r.textFinger = in.digest(wire::member::kTextFinger);
        r.textSize = in.number(wire::member::kTextSize);
        if (in.ok() && (r.audioSize < 1 || r.audioSize > kMaxRecordingSize))
            in.fail("\"audio_size\" out of range");
        // The client never sends an empty transcript; alignment needs one.
        if (in.ok() && (r.textSize < 1 || r.textSize > kMaxTranscriptSize))
            in.fail("\"text_size\" out of range");
        return r;
    }
    }
    // Reached for a type with no case above. The empty session record merely satisfies the return
    // type, since the fault makes parseRequest drop it.
    in.fail("unknown request type");
    return SessionRequest{};
}

// A NUL inside a JSON text (raw or as \u0000) would cut the text short where C strings
// end: "alice\u0000x" must not pass for "alice".
bool holdsNul(std::string_view json)
{
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '\0')
            return true;
        if (!inString) {
            inString = c == '"';
            continue;
        }
        if (c == '"') {
            inString = false;
        } else if (c == '\\' && i + 1 < json.size()) {
            // i is on the backslash, so the digits start at i + 2. Near the end substr yields
            // fewer than four characters, which cannot equal "0000".
            if (json[i + 1] == 'u' && json.substr(i + 2, 4) == "0000")
                return true;
            ++i;
        }
    }
    return false;
}

} // namespace

std::optional<std::string> normalizeDigest(std::string_view text)
{
    if (text.size() != 32)
        return std::nullopt;
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'F')
            c = char(c - 'A' + 'a');
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    }
    return out;
}

ParsedRequest parseRequest(RequestType type, std::string_view body)
{
    ParsedRequest parsed;
    const char* end = nullptr;
    // cJSON sets end to the byte after the parsed value. The final 0 lets parsing succeed without
    // a closing NUL, so the loop below judges what follows.
    JsonPtr root(cJSON_ParseWithLengthOpts(body.data(), body.size(), &end, 0), cJSON_Delete);
    if (!root) {
        parsed.fault = "body is not JSON";
        return parsed;
    }
    // Only blanks (or the NUL some writers append) may follow the object.
    for (const char* p = end; p && p < body.data() + body.size(); ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != '\0') {
            parsed.fault = "bytes after the JSON object";
            return parsed;
        }
    }
    // Stops at end, so the trailing NULs let through above do not count. The raw body has to be
    // searched, because in the tree valuestring is already a C string and a cut would not show.
    if (holdsNul(body.substr(0, std::size_t(end - body.data())))) {
        parsed.fault = "a text holds a NUL byte";
        return parsed;
    }
    if (!cJSON_IsObject(root.get())) {
        parsed.fault = "body is not a JSON object";
        return parsed;
    }
    MemberReader reader(root.get());
    Request request = readMembers(type, reader);
    if (!reader.ok()) {
        parsed.fault = reader.fault();
        return parsed;
    }
    parsed.request = std::move(request);
    return parsed;
}

} // namespace quillon::server
