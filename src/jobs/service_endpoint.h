#pragma once
// Where the recognition service listens: a dotted-decimal IPv4 address (the only form the
// client library takes) and a TCP port.

#include "platform/credentials.h"
#include "platform/settings_store.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillon::jobs {

struct ServiceEndpoint {
    std::string address = "127.0.0.1";
    int port = 30000;

    // On loopback the embedded service may be started on demand.
    bool isLoopback() const;
    std::string text() const; // "ADDR:PORT"
    friend bool operator==(const ServiceEndpoint&, const ServiceEndpoint&) = default;
};

// "ADDR:PORT" with ADDR a dotted-decimal IPv4 address and PORT 1-65535.
std::optional<ServiceEndpoint> parseServiceEndpoint(std::string_view text);

// The build's default (QUILLON_SERVICE_ENDPOINT, normally 127.0.0.1:30000).
ServiceEndpoint defaultServiceEndpoint();

// Settings "service"/"address" and "service"/"port" where present and valid, else the
// build's default for each.
ServiceEndpoint serviceEndpointFromSettings(const platform::SettingsStore& settings);

// Where the login for the endpoint is remembered. The configured service's (and one saved
// before logins were kept per address, which was for the configured service) is the
// settings group "login"; another address has a group "login@ADDR:PORT" of its own, unless
// "login" was saved for that very address.
platform::LoginPlace loginPlace(const platform::SettingsStore& settings, const ServiceEndpoint& endpoint);

} // namespace quillon::jobs
