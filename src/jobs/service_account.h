#pragma once
// Getting a session for jobs without account steps: log in with the remembered login, and
// on the embedded local service make an account for the current user the first time.
// Passwords and session tokens never leave these functions except to the service and the
// protected store; nothing here prints or logs them.

#include "jobs/service_endpoint.h"
#include "platform/settings_store.h"

#include <stop_token>
#include <string>

namespace quillon::jobs {

struct ServiceLogin {
    std::string userName; // code-page text
    std::string session;
};

enum class AccessProblem {
    None,
    NoLogin,        // nothing remembered and the service is not the local one
    CannotRemember, // the protected store cannot be written; nothing was registered
    Library,        // a request failed: `libraryError` holds the library's number
    Cancelled,      // a stop request ended it
    NotAService,    // the program at the address is not a recognition service
};

struct ServiceAccess {
    AccessProblem problem = AccessProblem::None;
    int libraryError = 0;
    std::string error; // UTF-8, one line, when a problem
    ServiceLogin login;
    bool registered = false; // an account was made for the current user just now
    bool ok() const { return problem == AccessProblem::None; }
};

// Logs in with the login remembered for the endpoint's address (never another's), once
// the program there answers like a recognition service. When none is remembered and the service is on
// loopback, registers the current login name with a random password, remembers it
// (protected) and logs in. A remembered login that the local service does not know (its
// data was removed) is registered again with the same password.
// A stop request ends the running request (problem Cancelled).
ServiceAccess logInForJobs(const ServiceEndpoint& endpoint, platform::SettingsStore& settings,
                           std::stop_token stop = {});

// One login request. On failure `libraryError` and `error` say why.
ServiceAccess logIn(const ServiceEndpoint& endpoint, const std::string& userName, const std::string& password,
                    std::stop_token stop = {});

// Ends a session on the service; failures are of no consequence and are ignored.
void logOut(const ServiceEndpoint& endpoint, const std::string& session);

// The library's text for an error number, as UTF-8.
std::string libraryErrorText(int number);

} // namespace quillon::jobs
