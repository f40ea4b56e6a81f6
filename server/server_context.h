#pragma once
// What every connection shares: settings, the store, the recording folder, the
// worker pools and the list of open connections.

#include "server/account_holds.h"
#include "server/account_service.h"
#include "server/fair_queue.h"
#include "server/login_guard.h"
#include "server/recognition.h"
#include "server/recording_store.h"
#include "server/request_log.h"
#include "server/server_config.h"
#include "server/store.h"
#include "server/upload_locks.h"

#include <asio.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>

namespace quillon::server {

class Connection;

class ConnectionRegistry {
public:
    void add(Connection* connection, std::weak_ptr<Connection> handle, const std::string& address);
    void remove(Connection* connection);
    void stopAll();
    std::size_t count() const;
    std::size_t countFrom(const std::string& address) const;
    // Stops the connection (of `address`, or any when null) that has waited longest for a
    // request frame that does not come, so that slots go to requests that move. False when
    // every such connection is busy with a request.
    bool evictOldestWaiting(const std::string* address);

private:
    struct Entry {
        std::weak_ptr<Connection> handle;
        std::string address;
    };
    mutable std::mutex m_mutex;
    std::unordered_map<Connection*, Entry> m_connections;
    std::unordered_map<std::string, std::size_t> m_perAddress;
};

struct ServerContext {
    ServerContext(const ServerConfig& config, Store& store, RecordingStore& recordings, RequestLog& log);
    ~ServerContext();  // waits for the pools

    void joinPools();

    const ServerConfig& config;
    Store& store;
    RecordingStore& recordings;
    RequestLog& log;
    AccountService accounts;
    UploadLocks uploadLocks;
    AccountHolds holds;
    LoginGuard loginGuard;
    std::atomic<int> hashJobs{0};  // password checks queued or running
    ConnectionRegistry connections;
    std::atomic<bool> stopping{false};

    // Blocking work never runs on the network threads.
    asio::thread_pool storePool;
    asio::thread_pool hashPool;
    asio::thread_pool filePool;
    FairQueue alignQueue;  // alignments, taking turns between accounts
};

// Runs `work` on `pool` and resumes the calling coroutine on its own executor with the result
// (or with the exception `work` threw). Built on async_initiate rather than co_spawn: GCC 12
// miscompiles coroutine lambdas with init-captures.
template <typename Work>
auto runOn(asio::thread_pool& pool, Work work)
{
    using Result = std::invoke_result_t<Work&>;
    using Signature = std::conditional_t<std::is_void_v<Result>, void(std::exception_ptr),
                                         void(std::exception_ptr, Result)>;
    return asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(
        [&pool](auto handler, Work work) {
            auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
            asio::post(pool, [handler = std::move(handler), work = std::move(work), guard = std::move(guard)]() mutable {
                auto executor = guard.get_executor();
                std::exception_ptr failure;
                if constexpr (std::is_void_v<Result>) {
                    try {
                        work();
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    asio::post(executor, [handler = std::move(handler), failure, guard = std::move(guard)]() mutable {
                        std::move(handler)(failure);
                    });
                } else {
                    Result result{};
                    try {
                        result = work();
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    asio::post(executor, [handler = std::move(handler), failure, result = std::move(result),
                                          guard = std::move(guard)]() mutable {
                        std::move(handler)(failure, std::move(result));
                    });
                }
            });
        },
        asio::use_awaitable, std::move(work));
}

} // namespace quillon::server
