/*
 * Implements the account calls of the C interface, from registration and login to top-up, balance
 * and the paged lists. Each call runs inside entryPoint, builds a JsonBody and passes it with a
 * request type to performRequest, which makes one exchange and turns the reply's status into
 * errnum. Accepted replies are kept in the context and the texts handed out point into them,
 * except login's session, which is a separate copy. The request type ties the steps together: it
 * picks the frame type, the expected reply type, the error numbers and the storage slot.
 */
#include "context.h"
#include "error_numbers.h"
#include "json_body.h"
#include "md5.h"
#include "varnok.h"
#include "varnok/wire.h"

#include <cjson/cJSON.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace wire = quillon::wire;

namespace quillon::varnok {

namespace {

// Also stored when a body cannot be printed or a digest cannot be made, not just after an
// exception.
constexpr int kOutOfMemory = 4;

// Request types as the exports below name them.
enum RequestType : int {
    // These values must stay the wire's own numbers: the same integer goes into the frame, is
    // compared with the reply and selects the context's reply slot.
    kRegistration = static_cast<int>(wire::RequestType::Registration),
    kLogin = static_cast<int>(wire::RequestType::Login),
    kTopUp = static_cast<int>(wire::RequestType::TopUp),
    kPasswordChange = static_cast<int>(wire::RequestType::PasswordChange),
    kSessionCheck = static_cast<int>(wire::RequestType::SessionCheck),
    kUploadRecords = static_cast<int>(wire::RequestType::UploadRecords),
    kLogout = static_cast<int>(wire::RequestType::Logout),
    kConsumptionLog = static_cast<int>(wire::RequestType::ConsumptionLog),
    kBalance = static_cast<int>(wire::RequestType::Balance),
};

// Error number for a reply status: the request's success number for 0, then
// one number each for statuses 1 and 2, and one for every other status;
// login alone also names statuses 3 and 4.
int statusNumber(int type, int32_t status)
{
    // Statuses 0 to 4 map straight to 20 to 24, so status 3 gives 23, no such user; anything else,
    // negative included, gives 25.
    if (type == kLogin) {
        if (status >= 0 && status <= 4)
            return 20 + status;
        return 25;
    }
    int first = 0;
    switch (type) {
    case kPasswordChange: first = 26; break;
    case kSessionCheck: first = 30; break;
    case kLogout: first = 34; break;
    case kTopUp: first = 38; break;
    case kRegistration: first = 42; break;
    case kUploadRecords: first = 46; break;
    case kConsumptionLog: first = 50; break;
    case kBalance: first = 54; break;
    default: return 1;
    }
    // A registration reply with status 1 gives 42 + 1 = 43, name taken; status 7 or -1 gives 42 +
    // 3 = 45.
    if (status >= 0 && status <= 2)
        return first + status;
    return first + 3;
}

// One exchange on a new connection; the accepted reply, stored in the
// context's slot for `type`, or nullptr with the reason in errnum.
const Message* exchangeRequest(subtitle_context& context, int type, const JsonBody& json)
{
    const auto body = json.print();
    if (!body) {
        errnum = kOutOfMemory;
        return nullptr;
    }
    const std::string frame = requestFrame(static_cast<uint32_t>(type), *body);

    auto socket = openConnection(context.server.c_str(), context.port, &context.aborted);
    if (!socket)
        return nullptr;
    // A closed peer does not end the exchange yet: the read below decides whether a reply arrived.
    // An abort leaves errnum alone because performRequest stores kAborted afterwards.
    switch (sendAll(*socket, frame.data(), frame.size(), Wait::RequestSend)) {
    case IoResult::Done:
    case IoResult::PeerClosed:
        break;
    case IoResult::Aborted:
        return nullptr;
    case IoResult::TimedOut:
        errnum = kSendTimedOut;
        return nullptr;
    case IoResult::SocketError:
        errnum = kSendWaitFailed;
        return nullptr;
    }
    auto reply = readMessage(*socket);
    if (!reply) {
        errnum = kReplyUnreadable;
        return nullptr;
    }
    // Checked before the status, so that the status of some other kind of reply is never
    // translated with this request's numbers.
    if (reply->header.type != static_cast<uint32_t>(type) + wire::kReplyTypeOffset) {
        errnum = kReplyTypeWrong;
        return nullptr;
    }
    // errnum is written on success too: an accepted login leaves 20. A refused reply is dropped
    // before storeReply, so the slot and the texts handed out from it survive a refusal.
    errnum = statusNumber(type, reply->header.status);
    if (reply->header.status != 0)
        return nullptr;
    return &storeReply(context, type, std::move(*reply));
}

// The abort flag is tested before the exchange, so an aborted context opens no connection, and
// again after a failure, so kAborted replaces whatever number the interrupted step stored. A reply
// accepted in spite of a late abort still counts as success.
const Message* performRequest(subtitle_context& context, int type, const JsonBody& json)
{
    context.lastType = type;
    const Message* reply = abortedRequest(context) ? nullptr : exchangeRequest(context, type, json);
    if (!reply && abortedRequest(context))
        errnum = kAborted;
    return reply;
}

// Puts the MD5 hex text, 32 characters, in place of the password; out is untouched on failure.
bool passwordDigest(const char* password, std::string& out)
{
    auto hex = md5Hex(password);
    if (!hex) {
        errnum = kOutOfMemory;
        return false;
    }
    out = std::move(*hex);
    return true;
}

// Starts a body that names an account: the user name and the password's digest.
bool addAccount(JsonBody& json, const char* username, const char* password)
{
    std::string digest;
    if (!passwordDigest(password, digest))
        return false;
    json.addString(wire::member::kUsername, username);
    json.addString(wire::member::kPassword, digest);
    return true;
}

// A request whose reply body is handed to the caller as text (kept in the context).
int textReplyRequest(subtitle_context& context, int type, const JsonBody& json, const char** out)
{
    // *out keeps the caller's value when the request fails; on success it can still become
    // nullptr, for a reply without a body.
    const Message* reply = performRequest(context, type, json);
    if (!reply)
        return -1;
    *out = replyText(*reply);
    return 0;
}

// The money text read the way atoi reads it, held within 32 bits so the
// duration stays an exact integer.
int64_t durationForMoney(const char* money)
{
    // Only the leading integer counts: "12.5" reads as 12 and gives 12 * 3600 / 25 = 1728, and a
    // text without a number gives 0.
    long long value = std::strtoll(money, nullptr, 10);
    if (value > INT_MAX)
        value = INT_MAX;
    if (value < INT_MIN)
        value = INT_MIN;
    // The result stays below about 3.1e11 in size, well inside the 2^53 up to which the double
    // used by JsonBody is exact.
    return value * 3600 / 25;
}

// The login reply's "session" member, matched without regard to case.
char* sessionFrom(const Message& reply)
{
    if (!reply.hasBody)
        return nullptr;
    // A body that does not parse yields a null root, which cJSON_IsObject rejects and cJSON_Delete
    // ignores, so the result is simply nullptr.
    cJSON* root = cJSON_ParseWithLength(reply.body.data(), reply.body.size());
    char* session = nullptr;
    if (cJSON_IsObject(root)) {
        const cJSON* member = cJSON_GetObjectItem(root, wire::member::kSession);
        // The text belongs to the parsed tree and must be copied before the tree is deleted;
        // strdup fits because the caller releases it with free().
        if (cJSON_IsString(member) && member->valuestring)
            session = strdup(member->valuestring);
    }
    cJSON_Delete(root);
    return session;
}

// The frame of every entry point here: missing arguments are a parameter error, and
// whatever is thrown (memory ran out) becomes error 4 instead of crossing the C boundary.
template <typename Body>
int entryPoint(bool argumentsGiven, Body body)
{
    if (!argumentsGiven) {
        reportParamError();
        return -1;
    }
    // The arguments were tested before this point, so the bodies dereference context and the
    // output pointers without further checks.
    try {
        return body();
    } catch (...) {
        errnum = kOutOfMemory;
        return -1;
    }
}

}  // namespace

}  // namespace quillon::varnok

using namespace quillon::varnok;

int subtitle_regist(subtitle_context* context, const char* username, const char* password,
                    const char* email)
{
    return entryPoint(context && username && password && email, [&] {
        JsonBody json;
        if (!addAccount(json, username, password))
            return -1;
        json.addString(wire::member::kEmail, email);
        return performRequest(*context, kRegistration, json) ? 0 : -1;
    });
}

int subtitle_login(subtitle_context* context, const char* username, const char* password,
                   char** session)
{
    return entryPoint(context && username && password && session, [&] {
        JsonBody json;
        if (!addAccount(json, username, password))
            return -1;
        const Message* reply = performRequest(*context, kLogin, json);
        if (!reply)
            return -1;
        *session = sessionFrom(*reply);
        // An accepted reply is a successful login even when no session text was found in it;
        // *session is then nullptr.
        return 0;
    });
}

int subtitle_recharge(subtitle_context* context, const char* session, const char* money)
{
    return entryPoint(context && session && money, [&] {
        JsonBody json;
        json.addString(wire::member::kSession, session);
        json.addString(wire::member::kMoney, money);
        // The amount goes out twice, as the caller's text and as the duration derived from it:
        // "10" travels with 1440.
        json.addNumber(wire::member::kDuration, durationForMoney(money));
        return performRequest(*context, kTopUp, json) ? 0 : -1;
    });
}

int subtitle_update(subtitle_context* context, const char* username, const char* oldPassword,
                    const char* newPassword)
{
    return entryPoint(context && username && oldPassword && newPassword, [&] {
        JsonBody json;
        std::string newDigest;
        // Both digests are made before the exchange, so running out of memory here sends nothing;
        // the old password's digest travels under the same member as a login's.
        if (!addAccount(json, username, oldPassword) || !passwordDigest(newPassword, newDigest))
            return -1;
        json.addString(wire::member::kNewPassword, newDigest);
        return performRequest(*context, kPasswordChange, json) ? 0 : -1;
    });
}

namespace {

int sessionOnlyRequest(subtitle_context* context, const char* session, int type)
{
    return entryPoint(context && session, [&] {
        JsonBody json;
        json.addString(wire::member::kSession, session);
        return performRequest(*context, type, json) ? 0 : -1;
    });
}

// start and end go into the body as given, negative values included.
int pagedRequest(subtitle_context* context, const char* session, int start, int end,
                 const char** out, int type)
{
    return entryPoint(context && session && out, [&] {
        JsonBody json;
        json.addString(wire::member::kSession, session);
        json.addNumber(wire::member::kStart, start);
        json.addNumber(wire::member::kEnd, end);
        return textReplyRequest(*context, type, json, out);
    });
}

}  // namespace

int subtitle_session(subtitle_context* context, const char* session)
{
    return sessionOnlyRequest(context, session, kSessionCheck);
}

int subtitle_logout(subtitle_context* context, const char* session)
{
    return sessionOnlyRequest(context, session, kLogout);
}

int subtitle_query(subtitle_context* context, const char* session, int start, int end,
                   const char** records)
{
    return pagedRequest(context, session, start, end, records, kUploadRecords);
}

int subtitle_costlog(subtitle_context* context, const char* session, int start, int end,
                     const char** log)
{
    return pagedRequest(context, session, start, end, log, kConsumptionLog);
}

int subtitle_balance(subtitle_context* context, const char* session, const char** balance)
{
    return entryPoint(context && session && balance, [&] {
        JsonBody json;
        json.addString(wire::member::kSession, session);
        return textReplyRequest(*context, kBalance, json, balance);
    });
}
