#pragma once
// Telling a recognition service from some other program listening on its port (a web
// server, something that sends noise or nothing), within seconds and before any login is
// sent there.

#include "jobs/service_endpoint.h"

#include <chrono>
#include <stop_token>
#include <string>

namespace quillon::jobs {

// Asks what listens at the endpoint the one question every recognition service answers
// at once (is this empty session known?) and reads the first bytes of the answer.
// "" when a recognition service's reply comes back, or when nothing there accepts the
// connection or it closes without a word (the request that follows reports those). Else
// one line of UTF-8 naming the address and what came back. A stop request ends the wait
// (then "").
std::string foreignServiceProblem(const ServiceEndpoint& endpoint,
                                  std::chrono::milliseconds patience = std::chrono::seconds(4),
                                  std::stop_token stop = {});

} // namespace quillon::jobs
