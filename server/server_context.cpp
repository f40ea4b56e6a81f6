/*
 * Keeps the list of open connections and builds and shuts down the state they share. The registry
 * holds two maps in step under one mutex: raw pointer to weak handle and address, and address to
 * number of open connections. Calls that stop connections collect strong references under the
 * mutex and call stop() after releasing it. The context sizes its worker pools from the settings
 * and joins them before its members are destroyed.
 */
#include "server/server_context.h"

#include "server/connection.h"

#include <algorithm>

namespace quillon::server {

void ConnectionRegistry::add(Connection* connection, std::weak_ptr<Connection> handle, const std::string& address)
{
    std::lock_guard lock(m_mutex);
    // A pointer already listed is not inserted again, so the address count rises only for a new
    // entry.
    if (m_connections.emplace(connection, Entry{std::move(handle), address}).second)
        ++m_perAddress[address];
}

void ConnectionRegistry::remove(Connection* connection)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_connections.find(connection);
    if (found == m_connections.end())
        return;
    // The count is lowered while the entry still exists, because its address is the key. An
    // address that reaches zero is dropped, so the map holds only addresses with open connections.
    if (--m_perAddress[found->second.address] == 0)
        m_perAddress.erase(found->second.address);
    m_connections.erase(found);
}

void ConnectionRegistry::stopAll()
{
    // Declared outside the locked block so that both stop() and the release of these references
    // happen without the mutex, which remove() also takes and which is not recursive.
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [key, entry] : m_connections)
            if (auto connection = entry.handle.lock())
                open.push_back(std::move(connection));
    }
    for (auto& connection : open)
        connection->stop();
}

std::size_t ConnectionRegistry::count() const
{
    std::lock_guard lock(m_mutex);
    return m_connections.size();
}

std::size_t ConnectionRegistry::countFrom(const std::string& address) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_perAddress.find(address);
    return found == m_perAddress.end() ? 0 : found->second;
}

bool ConnectionRegistry::evictOldestWaiting(const std::string* address)
{
    std::shared_ptr<Connection> oldest;
    std::int64_t oldestSince = 0;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [key, entry] : m_connections) {
            if (address && entry.address != *address)
                continue;
            const std::int64_t since = key->waitingSince();
            // Zero means not waiting. With waits since 50, 30 and 40, visited in that order, 50 is
            // taken, 30 replaces it and 40 is passed over.
            if (since == 0 || key->evicted() || (oldest && since >= oldestSince))
                continue;
            if (auto connection = entry.handle.lock()) {
                oldest = std::move(connection);
                oldestSince = since;
            }
        }
        // Marked while the mutex is held, so a second call running at the same time skips this
        // connection and picks another.
        if (oldest)
            oldest->markEvicted();
    }
    if (!oldest)
        return false;
    oldest->stop();
    return true;
}

// A thread or job count of zero or less in the settings becomes 1.
ServerContext::ServerContext(const ServerConfig& config, Store& store, RecordingStore& recordings, RequestLog& log)
    : config(config),
      store(store),
      recordings(recordings),
      log(log),
      accounts(store, config),
      storePool(std::size_t(std::max(1, config.storeThreads))),
      hashPool(std::size_t(std::max(1, config.hashThreads))),
      filePool(std::size_t(std::max(1, config.fileThreads))),
      alignQueue(std::max(1, config.alignJobs))
{
}

ServerContext::~ServerContext()
{
    // Joining in the body comes before any member is destroyed, so jobs still running can use the
    // accounts, locks and registry.
    joinPools();
}

void ServerContext::joinPools()
{
    storePool.join();
    hashPool.join();
    filePool.join();
    alignQueue.join();
}

} // namespace quillon::server
