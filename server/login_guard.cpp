/*
 * Keeps failure counts per account and per address under one mutex and turns them into a delay.
 * delayFor only reports the delay, so the caller does the waiting, then reports the outcome
 * through failed or succeeded.
 */
#include "server/login_guard.h"

#include <algorithm>

namespace quillon::server {

namespace {

constexpr int kFreeAccountFailures = 3;
constexpr int kFreeAddressFailures = 10;  // many people may share one address
constexpr auto kFirstDelay = std::chrono::milliseconds(250);
constexpr auto kLongestDelay = std::chrono::seconds(8);
constexpr auto kMemory = std::chrono::minutes(15);

} // namespace

LoginGuard::Clock::duration LoginGuard::delayOf(std::map<std::string, Count>& counts, const std::string& key,
                                                int freeFailures)
{
    const auto found = counts.find(key);
    if (found == counts.end() || found->second.failures <= freeFailures)
        return Clock::duration::zero();
    // For an account, the 4th failure gives 250 ms, the 5th 500 ms and the 9th 8 s, the ceiling.
    // Capping the doublings at 10 keeps the shift from overflowing.
    const int doublings = std::min(found->second.failures - freeFailures - 1, 10);
    return std::min<Clock::duration>(kFirstDelay * (1 << doublings), kLongestDelay);
}

void LoginGuard::forgetOld(Clock::time_point now)
{
    // Cleaning walks both maps, so it runs at most once a minute.
    if (now - m_lastCleanup < std::chrono::minutes(1))
        return;
    m_lastCleanup = now;
    for (auto* counts : {&m_accounts, &m_addresses})
        std::erase_if(*counts, [&](const auto& entry) { return now - entry.second.last > kMemory; });
}

LoginGuard::Clock::duration LoginGuard::delayFor(const std::string& account, const std::string& address)
{
    std::lock_guard lock(m_mutex);
    forgetOld(Clock::now());
    // The longer of the two delays applies, not their sum.
    return std::max(delayOf(m_accounts, account, kFreeAccountFailures),
                    delayOf(m_addresses, address, kFreeAddressFailures));
}

void LoginGuard::failed(const std::string& account, const std::string& address)
{
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    for (auto [counts, key] : {std::pair{&m_accounts, &account}, std::pair{&m_addresses, &address}}) {
        Count& count = (*counts)[*key];
        // Cleanup runs only from delayFor, so an expired count may still be here; it starts again
        // from zero.
        if (now - count.last > kMemory)
            count.failures = 0;
        ++count.failures;
        count.last = now;
    }
}

void LoginGuard::succeeded(const std::string& account, const std::string& address)
{
    std::lock_guard lock(m_mutex);
    m_accounts.erase(account);
    m_addresses.erase(address);
}

} // namespace quillon::server
