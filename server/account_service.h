#pragma once
// The account requests (everything but the upload), each one blocking call that
// turns a parsed request into the reply's status and body. Registration, login and
// password change hash passwords: callers run those off the network threads.

#include "server/request.h"
#include "server/server_config.h"
#include "server/store.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillon::server {

// Reply statuses the client maps to its messages.
inline constexpr std::int32_t kStatusOk = 0;
inline constexpr std::int32_t kStatusRefused = 1;      // wrong password, name taken, unknown session
inline constexpr std::int32_t kStatusInternal = 2;     // the store failed
inline constexpr std::int32_t kStatusNoSuchUser = 3;   // login only
inline constexpr std::int32_t kStatusNotActivated = 4; // login only
inline constexpr std::int32_t kStatusInvalid = 5;      // well-formed but unacceptable data (a bad name)

inline constexpr std::int64_t kMaxListRows = 1000;

struct AccountReply {
    std::int32_t status = kStatusOk;
    std::optional<std::string> body;  // a reply with hasBody 1 when set
    std::string user;                 // for the log
    std::string note;                 // for the log
};

// The account a session token stands for.
struct SessionLookup {
    std::int32_t status = kStatusOk;  // kStatusRefused (unknown or expired) or kStatusInternal otherwise
    UserRecord user;
};

using Clock = std::function<std::int64_t()>;  // seconds since the epoch
std::int64_t unixNow();

bool isValidUserName(std::string_view name);  // 1-32 ASCII letters and digits
bool isValidEmail(std::string_view email);

class AccountService {
public:
    AccountService(Store& store, const ServerConfig& config, Clock clock = unixNow);

    AccountReply registration(const RegistrationRequest& request);
    AccountReply login(const LoginRequest& request);
    AccountReply topUp(const TopUpRequest& request);
    AccountReply changePassword(const PasswordChangeRequest& request);
    AccountReply checkSession(const SessionRequest& request);
    AccountReply logout(const SessionRequest& request);
    AccountReply balance(const SessionRequest& request);
    AccountReply uploadRecords(const RangeRequest& request);
    AccountReply consumptionLog(const RangeRequest& request);

    SessionLookup lookupSession(const std::string& token);
    std::int64_t now() const { return m_clock(); }

private:
    Store& m_store;
    const ServerConfig& m_config;
    Clock m_clock;
};

} // namespace quillon::server
