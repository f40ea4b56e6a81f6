/*
 * Sends account requests to the service and hands back either an error number or the reply's text.
 * The four endpoint requests differ only in the library call, which each passes to run as a
 * lambda; run owns the context, the error handling and the copying of the reply. topUpAddress
 * stands apart: it opens no context and has the library write into a local buffer.
 */
#include "jobs/account_requests.h"

#include <varnok.h>

#include <memory>

namespace quillon::jobs {
namespace {

// Ends the context on every return path; unique_ptr skips its deleter when the pointer is null.
struct EndContext {
    void operator()(subtitle_context* c) const { subtitle_end(c); }
};
using Context = std::unique_ptr<subtitle_context, EndContext>;

// errnum starts at 0 so that a refusal without a number is not read as an earlier call's.
template <typename Call>
AccountReplyText run(const ServiceEndpoint& endpoint, Call call)
{
    Context context(subtitle_start(endpoint.address.c_str(), endpoint.port));
    AccountReplyText result;
    errnum = 0;
    const char* reply = nullptr;
    // A context that did not start short-circuits here, before the call could use it.
    if (!context || call(context.get(), &reply) != 0) {
        // A failure that left errnum at 0 becomes 1, because 0 would make ok() true.
        result.error = errnum != 0 ? errnum : 1;
        return result;
    }
    if (reply)
        result.reply = reply; // belongs to the context: copied before it ends
    return result;
}

} // namespace

AccountReplyText requestBalance(const ServiceEndpoint& endpoint, const std::string& session)
{
    return run(endpoint, [&](subtitle_context* c, const char** reply) {
        return subtitle_balance(c, session.c_str(), reply);
    });
}

AccountReplyText requestCostLog(const ServiceEndpoint& endpoint, const std::string& session, int start, int end)
{
    return run(endpoint, [&](subtitle_context* c, const char** reply) {
        return subtitle_costlog(c, session.c_str(), start, end, reply);
    });
}

AccountReplyText requestHistory(const ServiceEndpoint& endpoint, const std::string& session, int start, int end)
{
    return run(endpoint, [&](subtitle_context* c, const char** reply) {
        return subtitle_query(c, session.c_str(), start, end, reply);
    });
}

AccountReplyText requestRegistration(const ServiceEndpoint& endpoint, const std::string& userName,
                                     const std::string& password, const std::string& email)
{
    // The reply pointer is ignored, so run's stays null and success returns empty text.
    return run(endpoint, [&](subtitle_context* c, const char**) {
        return subtitle_regist(c, userName.c_str(), password.c_str(), email.c_str());
    });
}

AccountReplyText requestPasswordChange(const ServiceEndpoint& endpoint, const std::string& userName,
                                       const std::string& oldPassword, const std::string& newPassword)
{
    return run(endpoint, [&](subtitle_context* c, const char**) {
        return subtitle_update(c, userName.c_str(), oldPassword.c_str(), newPassword.c_str());
    });
}

std::optional<std::string> topUpAddress(const std::string& session, const std::string& userName)
{
    char address[4096];
    // The call below passes no buffer size, so the build stops if the library's maximum outgrows
    // the array.
    static_assert(sizeof address >= VARNOK_ALIPAY_ADDRESS_MAX);
    if (subtitle_alipay(session.c_str(), userName.c_str(), address) < 0)
        return std::nullopt;
    return std::string(address);
}

} // namespace quillon::jobs
