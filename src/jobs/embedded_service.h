#pragma once
// The embedded default: on a machine without a recognition service of its own, the
// service runs locally (varnokd --local, installed beside our programs) and is started on
// demand the first time a job needs it. It then keeps running for later jobs.

#include "jobs/service_endpoint.h"

#include <chrono>
#include <stop_token>
#include <string>

namespace quillon::jobs {

enum class ServiceState {
    Remote,         // not on loopback: left to the client library to reach
    AlreadyRunning, // something accepts connections there
    Started,        // we started varnokd and it accepts connections now
    Failed,         // nothing answers and varnokd could not be started
    Cancelled,      // a stop request ended the wait; a service we started was stopped
};

struct ServiceCheck {
    ServiceState state = ServiceState::Failed;
    std::string error; // UTF-8, one line, when Failed
    int pid = 0;       // the started service, when Started
};

// The varnokd to start: beside the running program, else (for a program run from the
// build tree) the build tree's. "" if none.
std::string embeddedServiceProgram();

// The local service's data folder: userDataDir()/service. Its log is varnokd.log there;
// the service writes its id to varnokd.pid once it listens.
std::string embeddedServiceDataDir();

// Starts the embedded service when the endpoint is on loopback and nothing answers there,
// and waits (at most `patience`) until it accepts connections. Programs doing this at the
// same moment take turns (a lock file in the data folder), so only one service starts.
// A stop request ends the wait within a tenth of a second, and ends a service this call
// started (within about a third of a second more).
ServiceCheck ensureServiceRunning(const ServiceEndpoint& endpoint,
                                  std::chrono::milliseconds patience = std::chrono::seconds(30),
                                  std::stop_token stop = {});

} // namespace quillon::jobs
