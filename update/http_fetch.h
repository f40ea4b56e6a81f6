#pragma once
// HTTP GET over libcurl for the manifest and the package: HTTPS with the system's
// certificates (plain HTTP only to this machine's loopback address), the proxy from the
// environment, connect and low-speed time-outs, a size cap, and only a 200 answer counts.

#include <cstdint>
#include <functional>
#include <string>

namespace quillon::update {

struct FetchOutcome {
    bool ok = false;
    std::string error; // "cannot download URL: reason"
};

// Called with bytes received so far and the expected total (0 when unknown); returning
// false cancels the transfer.
using FetchProgress = std::function<bool(uint64_t received, uint64_t total)>;

// The body of `url`, at most maxBytes long.
FetchOutcome FetchBody(const std::string& url, std::string& body, uint64_t maxBytes);

// Writes the body of `url` to `path`, which appears only whole, and only when the
// transfer succeeded and kept within maxBytes.
FetchOutcome DownloadFile(const std::string& url, const std::string& path, uint64_t maxBytes,
                          const FetchProgress& progress = {});

// `address` resolved against `base` (a relative package address against the manifest's
// address); "" when either cannot be parsed.
std::string resolveAddress(const std::string& base, const std::string& address);

// Why the address may not be fetched ("" when it may): only https, or http to loopback.
std::string addressRefusal(const std::string& url);

} // namespace quillon::update
