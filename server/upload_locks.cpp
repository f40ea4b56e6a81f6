/*
 * Keeps a table of held keys under one mutex and hands out movable Lock objects that erase their
 * entry when released or destroyed. Each entry carries a ticket and the holder's stop function. A
 * refused caller must try again itself, as nothing is queued.
 */
#include "server/upload_locks.h"

namespace quillon::server {

UploadLocks::Lock::Lock(UploadLocks* owner, std::string key, std::uint64_t ticket)
    : m_owner(owner), m_key(std::move(key)), m_ticket(ticket)
{
}

UploadLocks::Lock::Lock(Lock&& other) noexcept
    : m_owner(other.m_owner), m_key(std::move(other.m_key)), m_ticket(other.m_ticket)
{
    other.m_owner = nullptr;
}

UploadLocks::Lock& UploadLocks::Lock::operator=(Lock&& other) noexcept
{
    if (this != &other) {
        // The lock held so far is let go first, or its entry would stay in the table.
        release();
        m_owner = other.m_owner;
        m_key = std::move(other.m_key);
        m_ticket = other.m_ticket;
        other.m_owner = nullptr;
    }
    return *this;
}

UploadLocks::Lock::~Lock()
{
    release();
}

void UploadLocks::Lock::release()
{
    if (m_owner) {
        m_owner->release(m_key, m_ticket);
        m_owner = nullptr;
    }
}

std::optional<UploadLocks::Lock> UploadLocks::tryAcquire(const std::string& key, std::function<void()> stopHolder)
{
    std::function<void()> stop;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_holders.find(key);
        if (found == m_holders.end()) {
            const std::uint64_t ticket = m_nextTicket++;
            m_holders.emplace(key, Holder{ticket, std::move(stopHolder), false});
            return Lock(this, key, ticket);
        }
        // Each holder is asked only once, however often others retry.
        if (!found->second.stopRequested) {
            found->second.stopRequested = true;
            stop = found->second.stop;
        }
    }
    // Called outside the mutex, so a stop function that releases the lock cannot deadlock.
    if (stop)
        stop();
    return std::nullopt;
}

std::size_t UploadLocks::heldCount() const
{
    std::lock_guard lock(m_mutex);
    return m_holders.size();
}

void UploadLocks::release(const std::string& key, std::uint64_t ticket)
{
    std::lock_guard lock(m_mutex);
    auto found = m_holders.find(key);
    // The ticket ensures that only the entry this Lock created is erased.
    if (found != m_holders.end() && found->second.ticket == ticket)
        m_holders.erase(found);
}

} // namespace quillon::server
