/*
 * Answers the account requests by checking the input or session, calling the store, and
 * translating the store's status into a reply status with an optional body. Most requests made
 * under a session go through lookupSession first, and a failed lookup ends them with the status it
 * gave. Registration, login and password change work from a user name and password digest instead.
 * Raw session tokens go only to the client: the store is given the key derived from them.
 */
#include "server/account_service.h"

#include "server/account_text.h"
#include "server/credentials.h"
#include "varnok/wire.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <ctime>

namespace quillon::server {

namespace {

AccountReply reply(std::int32_t status, std::string user, std::string note = {})
{
    AccountReply r;
    r.status = status;
    r.user = std::move(user);
    r.note = std::move(note);
    return r;
}

// For a failed lookup only. The user stays empty because no account was established.
AccountReply fromLookup(const SessionLookup& lookup)
{
    return reply(lookup.status, {}, lookup.status == kStatusInternal ? "store failure" : "unknown session");
}

std::string sessionBody(const std::string& token)
{
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, wire::member::kSession, token.c_str());
    char* printed = cJSON_PrintUnformatted(object);
    // Printing returns null when memory runs out, and a std::string must not be built from null,
    // so the body becomes empty then.
    std::string body = printed ? printed : "";
    cJSON_free(printed);
    cJSON_Delete(object);
    return body;
}

// Rows [start, end) clamped to what one reply may carry.
std::pair<std::int64_t, std::int64_t> rowWindow(const RangeRequest& request)
{
    // A negative start is raised to 0 before the count is taken, so -5 to 10 gives 10 rows from
    // row 0. A range of 100 to 5000 is cut to 1000 rows, and an end before the start gives none.
    const std::int64_t start = std::max<std::int64_t>(request.start, 0);
    const std::int64_t count = std::clamp<std::int64_t>(request.end - start, 0, kMaxListRows);
    return {start, count};
}

// A reply listing the rows a store query gave, as `format` writes them.
template <typename Rows, typename Format>
AccountReply rowsReply(const std::string& user, const Rows& rows, Format format)
{
    if (rows.status != StoreStatus::Ok)
        return reply(kStatusInternal, user, "store failure");
    AccountReply r = reply(kStatusOk, user, std::to_string(rows.value.size()) + " rows");
    r.body = format(rows.value);
    return r;
}

} // namespace

std::int64_t unixNow()
{
    return std::int64_t(std::time(nullptr));
}

bool isValidUserName(std::string_view name)
{
    if (name.empty() || name.size() > 32)
        return false;
    // Ranges are compared directly instead of calling isalnum, whose answer depends on the locale
    // and which is undefined for negative char values.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

bool isValidEmail(std::string_view email)
{
    if (email.size() < 5 || email.size() > 254)
        return false;
    const auto at = email.find('@');
    // Exactly one "@" is accepted, and it must not come first.
    if (at == 0 || at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos)
        return false;
    const auto dot = email.rfind('.');
    if (dot == std::string_view::npos || dot < at + 2 || dot + 1 >= email.size())
        return false;
    return std::all_of(email.begin(), email.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'
            || c == '.' || c == '@' || c == '+';
    });
}

// The store and configuration are kept by reference and must outlive the service. The clock can be
// replaced, which lets a caller control session expiry.
AccountService::AccountService(Store& store, const ServerConfig& config, Clock clock)
    : m_store(store), m_config(config), m_clock(std::move(clock))
{
}

// An empty token is refused without asking the store. Otherwise the store gets the current time
// with the key, and a session it does not find is refused, while any other failure is reported as
// internal so that it does not look like a bad session.
SessionLookup AccountService::lookupSession(const std::string& token)
{
    SessionLookup lookup;
    if (token.empty()) {
        lookup.status = kStatusRefused;
        return lookup;
    }
    auto found = m_store.sessionUser(sessionTokenKey(token), m_clock());
    if (found.status == StoreStatus::Ok)
        lookup.user = std::move(found.value);
    else
        lookup.status = found.status == StoreStatus::NotFound ? kStatusRefused : kStatusInternal;
    return lookup;
}

AccountReply AccountService::registration(const RegistrationRequest& request)
{
    if (!isValidUserName(request.username))
        return reply(kStatusInvalid, request.username, "name must be 1-32 letters or digits");
    if (!isValidEmail(request.email))
        return reply(kStatusInvalid, request.username, "invalid e-mail");
    // A taken name answers before the slow hash.
    const auto existing = m_store.findUser(request.username);
    if (existing.status == StoreStatus::Ok)
        return reply(kStatusRefused, request.username, "name taken");
    // Only a clear NotFound lets registration go on; a store error must not be taken for a free
    // name.
    if (existing.status != StoreStatus::NotFound)
        return reply(kStatusInternal, request.username, "store failure");
    const auto hash = hashPassword(request.passwordDigest);
    if (!hash)
        return reply(kStatusInternal, request.username, "password hashing failed");

    NewUser user;
    user.name = request.username;
    user.email = request.email;
    user.passwordHash = *hash;
    // With the local setting the account is active at once and starts with the configured balance,
    // clamped to 0 through kMaxBalance. Otherwise it starts inactive with nothing.
    user.activated = m_config.local;
    user.balance = m_config.local ? std::clamp<std::int64_t>(m_config.startingBalance, 0, kMaxBalance) : 0;
    user.now = m_clock();
    const auto added = m_store.addUser(user);
    switch (added.status) {
    case StoreStatus::Ok: return reply(kStatusOk, request.username, user.activated ? "active" : "awaiting activation");
    // Another registration can take the name between the lookup above and this insert, so the
    // conflict gets the same answer as the early check.
    case StoreStatus::Conflict: return reply(kStatusRefused, request.username, "name taken");
    default: return reply(kStatusInternal, request.username, "store failure");
    }
}

AccountReply AccountService::login(const LoginRequest& request)
{
    const auto found = m_store.findUser(request.username);
    if (found.status == StoreStatus::NotFound)
        return reply(kStatusNoSuchUser, request.username, "no such user");
    if (found.status != StoreStatus::Ok)
        return reply(kStatusInternal, request.username, "store failure");
    // The password is checked before activation, so only a caller who knows the password learns
    // that the account is not activated.
    if (!verifyPassword(found.value.passwordHash, request.passwordDigest))
        return reply(kStatusRefused, request.username, "wrong password");
    if (!found.value.activated)
        return reply(kStatusNotActivated, request.username, "not activated");

    const std::int64_t now = m_clock();
    m_store.purgeExpiredSessions(now);
    const std::string token = newSessionToken();
    // The session is stored before the token goes into a reply, so a client does not receive a
    // token whose storing failed. Expiry is an absolute time: now plus the configured lifetime.
    if (m_store.addSession(found.value.id, sessionTokenKey(token), now + m_config.sessionLifetime) != StoreStatus::Ok)
        return reply(kStatusInternal, request.username, "store failure");
    AccountReply r = reply(kStatusOk, request.username);
    r.body = sessionBody(token);
    return r;
}

AccountReply AccountService::topUp(const TopUpRequest& request)
{
    const auto lookup = lookupSession(request.session);
    if (lookup.status != kStatusOk)
        return fromLookup(lookup);
    const std::string& name = lookup.user.name;
    // Payments happen outside; only the embedded single-user service takes a client's word for them.
    if (!m_config.local)
        return reply(kStatusRefused, name, "top-ups are credited by the administrator");
    const auto credited = m_store.credit(lookup.user.id, request.duration, m_clock());
    // The store judges the amount, and its Conflict answer becomes a refusal here.
    switch (credited.status) {
    case StoreStatus::Ok:
        return reply(kStatusOk, name, "credited " + std::to_string(request.duration) + " s");
    case StoreStatus::Conflict: return reply(kStatusRefused, name, "duration out of range");
    case StoreStatus::NotFound: return reply(kStatusRefused, name, "unknown user");
    default: return reply(kStatusInternal, name, "store failure");
    }
}

// Needs no session: the current password digest proves the caller's right. An unknown name gives
// kStatusRefused here, not the kStatusNoSuchUser that login uses.
AccountReply AccountService::changePassword(const PasswordChangeRequest& request)
{
    const auto found = m_store.findUser(request.username);
    if (found.status == StoreStatus::NotFound)
        return reply(kStatusRefused, request.username, "no such user");
    if (found.status != StoreStatus::Ok)
        return reply(kStatusInternal, request.username, "store failure");
    if (!verifyPassword(found.value.passwordHash, request.passwordDigest))
        return reply(kStatusRefused, request.username, "wrong password");
    // The new hash is computed completely before the store is touched, so a hashing failure leaves
    // the old password in force.
    const auto hash = hashPassword(request.newPasswordDigest);
    if (!hash)
        return reply(kStatusInternal, request.username, "password hashing failed");
    if (m_store.setPasswordHash(found.value.id, *hash) != StoreStatus::Ok)
        return reply(kStatusInternal, request.username, "store failure");
    return reply(kStatusOk, request.username);
}

AccountReply AccountService::checkSession(const SessionRequest& request)
{
    const auto lookup = lookupSession(request.session);
    if (lookup.status != kStatusOk)
        return fromLookup(lookup);
    return reply(kStatusOk, lookup.user.name);
}

AccountReply AccountService::logout(const SessionRequest& request)
{
    if (request.session.empty())
        return reply(kStatusRefused, {}, "unknown session");
    // Removes the session by its key without looking up the account, so the replies carry no user
    // name. Logging out a second time finds nothing and is refused.
    switch (m_store.removeSession(sessionTokenKey(request.session))) {
    case StoreStatus::Ok: return reply(kStatusOk, {});
    case StoreStatus::NotFound: return reply(kStatusRefused, {}, "unknown session");
    default: return reply(kStatusInternal, {}, "store failure");
    }
}

AccountReply AccountService::balance(const SessionRequest& request)
{
    const auto lookup = lookupSession(request.session);
    if (lookup.status != kStatusOk)
        return fromLookup(lookup);
    AccountReply r = reply(kStatusOk, lookup.user.name);
    // The balance comes from the user record that the session lookup just read, so no second store
    // query is needed.
    r.body = std::to_string(lookup.user.balance);
    return r;
}

AccountReply AccountService::uploadRecords(const RangeRequest& request)
{
    const auto lookup = lookupSession(request.session);
    if (lookup.status != kStatusOk)
        return fromLookup(lookup);
    // The store takes a first row and a count, while the request carries a start and an exclusive
    // end.
    const auto [start, count] = rowWindow(request);
    return rowsReply(lookup.user.name, m_store.uploadRecords(lookup.user.id, start, count), formatUploadRecords);
}

AccountReply AccountService::consumptionLog(const RangeRequest& request)
{
    const auto lookup = lookupSession(request.session);
    if (lookup.status != kStatusOk)
        return fromLookup(lookup);
    const auto [start, count] = rowWindow(request);
    return rowsReply(lookup.user.name, m_store.consumptionLog(lookup.user.id, start, count), formatConsumptionLog);
}

} // namespace quillon::server
