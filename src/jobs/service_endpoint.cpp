/*
 * Turns text or settings into a checked service address and picks the settings group that holds
 * its login. Parsed text and settings values must both pass the IPv4 and port-range checks.
 * Settings are laid over the build's default, and the login lookup compares an endpoint with that
 * result to tell the configured service from others.
 */
#include "jobs/service_endpoint.h"

#include "platform/connection_probe.h"

#include <charconv>

namespace quillon::jobs {
namespace {

bool isIpv4(const std::string& address)
{
    return platform::isIpv4Address(address);
}

} // namespace

bool ServiceEndpoint::isLoopback() const
{
    bool loopback = false;
    return platform::isIpv4Address(address, &loopback) && loopback;
}

std::string ServiceEndpoint::text() const
{
    return address + ":" + std::to_string(port);
}

std::optional<ServiceEndpoint> parseServiceEndpoint(std::string_view text)
{
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    ServiceEndpoint endpoint;
    endpoint.address = std::string(text.substr(0, colon));
    std::string_view portText = text.substr(colon + 1);
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), endpoint.port);
    // The whole port text must be consumed: "80x" stops early, an empty or int-overflowing port
    // sets ec, and "-5" parses but fails the range.
    if (ec != std::errc() || end != portText.data() + portText.size() || endpoint.port < 1 || endpoint.port > 65535
        || !isIpv4(endpoint.address))
        return std::nullopt;
    return endpoint;
}

ServiceEndpoint defaultServiceEndpoint()
{
    return parseServiceEndpoint(QUILLON_SERVICE_ENDPOINT).value_or(ServiceEndpoint {});
}

ServiceEndpoint serviceEndpointFromSettings(const platform::SettingsStore& settings)
{
    ServiceEndpoint endpoint = defaultServiceEndpoint();
    if (auto address = settings.text("service", "address"); address && isIpv4(*address))
        endpoint.address = *address;
    if (int port = settings.integer("service", "port", 0); port >= 1 && port <= 65535)
        endpoint.port = port;
    return endpoint;
}

platform::LoginPlace loginPlace(const platform::SettingsStore& settings, const ServiceEndpoint& endpoint)
{
    platform::LoginPlace place {"login", endpoint.text()};
    auto owner = settings.text(place.group, "server");
    // A recorded "server" decides alone; without one, the group belongs to the endpoint the
    // settings name now.
    if (owner ? *owner == place.server : endpoint == serviceEndpointFromSettings(settings))
        return place;
    place.group += "@" + place.server;
    return place;
}

} // namespace quillon::jobs
