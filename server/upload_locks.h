#pragma once
// One connection at a time may write a given partial recording. A newer connection
// for the same recording wins: the older one (most often a half-open link the client
// already gave up on) is asked to stop, and the newer one waits for it to let go.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quillon::server {

class UploadLocks {
public:
    class Lock {
    public:
        Lock() = default;
        Lock(UploadLocks* owner, std::string key, std::uint64_t ticket);
        Lock(Lock&& other) noexcept;
        Lock& operator=(Lock&& other) noexcept;
        ~Lock();
        void release();
        bool held() const { return m_owner != nullptr; }

    private:
        UploadLocks* m_owner = nullptr;
        std::string m_key;
        std::uint64_t m_ticket = 0;
    };

    // The lock when `key` is free; otherwise asks the holder to stop (through the
    // function it registered) and returns nullopt, so the caller retries shortly.
    std::optional<Lock> tryAcquire(const std::string& key, std::function<void()> stopHolder);

    std::size_t heldCount() const;

private:
    struct Holder {
        std::uint64_t ticket = 0;
        std::function<void()> stop;
        bool stopRequested = false;
    };
    void release(const std::string& key, std::uint64_t ticket);

    mutable std::mutex m_mutex;
    std::map<std::string, Holder> m_holders;
    std::uint64_t m_nextTicket = 1;
};

} // namespace quillon::server
