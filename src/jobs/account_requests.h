#pragma once
// The account requests behind the account views: each opens its own client context, makes
// one request and ends the context, whatever the outcome. Blocking; a window runs them off
// its own thread. Texts in and out are code-page text, as the service speaks.

#include "jobs/service_endpoint.h"

#include <optional>
#include <string>

namespace quillon::jobs {

struct AccountReplyText {
    int error = 0;      // 0: done; else the client library's error number
    std::string reply;  // the reply's text (empty when it had none)
    bool ok() const { return error == 0; }
};

AccountReplyText requestBalance(const ServiceEndpoint& endpoint, const std::string& session);
// Rows start..end of the consumption log and of the upload history.
AccountReplyText requestCostLog(const ServiceEndpoint& endpoint, const std::string& session, int start = 0,
                                int end = 100);
AccountReplyText requestHistory(const ServiceEndpoint& endpoint, const std::string& session, int start = 0,
                                int end = 100);
AccountReplyText requestRegistration(const ServiceEndpoint& endpoint, const std::string& userName,
                                     const std::string& password, const std::string& email);
AccountReplyText requestPasswordChange(const ServiceEndpoint& endpoint, const std::string& userName,
                                       const std::string& oldPassword, const std::string& newPassword);

// The payment page's address for this session and user; nullopt when it cannot be composed.
std::optional<std::string> topUpAddress(const std::string& session, const std::string& userName);

} // namespace quillon::jobs
