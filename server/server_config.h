#pragma once
// What `varnokd` is told on its command line; the defaults are the embedded ones.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quillon::server {

struct ServerConfig {
    std::string listenAddress = "127.0.0.1";
    std::uint16_t port = 30000;
    std::filesystem::path dataDir;
    std::filesystem::path portFile;  // written once the port is bound (for port 0)
    std::filesystem::path pidFile;   // this process's id, written once it listens

    // One person on one machine: loopback only, registrations active at once, top-ups credited.
    bool local = false;
    std::int64_t startingBalance = 100 * 3600;

    std::int64_t sessionLifetime = 7 * 24 * 3600;  // seconds
    std::chrono::seconds idleTimeout{30};   // waiting for a request to start
    std::chrono::seconds stallTimeout{60};  // a started request or upload that stops moving
    std::chrono::seconds frameTimeout{10};  // a request frame, from its first byte to its last
    std::chrono::milliseconds progressInterval{2000};  // the client gives up after 35 s of silence
    std::chrono::seconds alignTimeBase{300};  // alignment budget: base + factor x recording length
    int alignTimeFactor = 10;

    int ioThreads = 2;
    int storeThreads = 2;
    int hashThreads = 2;   // password hashing: 64 MiB each while it runs
    int fileThreads = 2;   // syncing and fingerprinting recordings
    int alignJobs = 1;     // recordings aligned at the same time
    int alignThreads = 0;  // passed to the aligner; 0 = its own choice
    std::string alignWorker;  // the aligner's speech worker; empty: its own default
    std::string alignRunner;  // runs each alignment as "PROGRAM align-job ..."; empty: this varnokd
    int maxConnections = 1024;
    int maxPerAddress = 256;  // open connections from one IP address
    std::chrono::seconds partialLifetime{24 * 3600};  // unfinished uploads kept this long
    std::chrono::seconds sweepInterval{3600};         // how often abandoned uploads are swept
    std::chrono::seconds exitWhenIdle{0};  // stop after this long without connections; 0: never
    std::int64_t userStorageBytes = std::int64_t(4) << 30;  // one account's recordings on disk
    std::int64_t minFreeBytes = std::int64_t(256) << 20;    // left free so the account store always works
};

} // namespace quillon::server
