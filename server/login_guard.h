#pragma once
// Slows down password guessing: after a few wrong passwords for one account, or from
// one address, each further attempt waits longer (up to a few seconds) before its
// password is checked. A right password clears the account's and the address's count;
// counts are forgotten a quarter of an hour after their last failure.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace quillon::server {

class LoginGuard {
public:
    using Clock = std::chrono::steady_clock;

    // How long an attempt for `account` from `address` waits before it is checked.
    Clock::duration delayFor(const std::string& account, const std::string& address);
    void failed(const std::string& account, const std::string& address);
    void succeeded(const std::string& account, const std::string& address);

private:
    struct Count {
        int failures = 0;
        Clock::time_point last;
    };
    Clock::duration delayOf(std::map<std::string, Count>& counts, const std::string& key, int freeFailures);
    void forgetOld(Clock::time_point now);

    std::mutex m_mutex;
    std::map<std::string, Count> m_accounts;
    std::map<std::string, Count> m_addresses;
    Clock::time_point m_lastCleanup;
};

} // namespace quillon::server
