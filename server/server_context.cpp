#include "server/server_context.h"

#include "server/connection.h"

#include <algorithm>

namespace quillon::server {

void ConnectionRegistry::add(Connection* connection, std::weak_ptr<Connection> handle)
{
    std::lock_guard lock(m_mutex);
    m_connections.emplace(connection, std::move(handle));
}

void ConnectionRegistry::remove(Connection* connection)
{
    std::lock_guard lock(m_mutex);
    m_connections.erase(connection);
}

void ConnectionRegistry::stopAll()
{
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [key, handle] : m_connections)
            if (auto connection = handle.lock())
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

ServerContext::ServerContext(const ServerConfig& config, Store& store, RecordingStore& recordings, RequestLog& log)
    : config(config),
      store(store),
      recordings(recordings),
      log(log),
      accounts(store, config),
      storePool(std::size_t(std::max(1, config.storeThreads))),
      hashPool(std::size_t(std::max(1, config.hashThreads))),
      filePool(std::size_t(std::max(1, config.fileThreads))),
      alignPool(std::size_t(std::max(1, config.alignJobs)))
{
}

ServerContext::~ServerContext()
{
    joinPools();
}

void ServerContext::joinPools()
{
    storePool.join();
    hashPool.join();
    filePool.join();
    alignPool.join();
}

} // namespace quillon::server
