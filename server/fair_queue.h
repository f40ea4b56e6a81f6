#pragma once
// Runs jobs on a fixed number of threads, taking turns between accounts: the next job
// comes from the account with the fewest jobs running and, among those, the one served
// least lately. One account's batch of uploads then cannot keep another's waiting.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quillon::server {

class FairQueue {
public:
    explicit FairQueue(int threads);
    ~FairQueue();
    FairQueue(const FairQueue&) = delete;
    FairQueue& operator=(const FairQueue&) = delete;

    void post(std::int64_t account, std::function<void()> job);
    // Runs what is queued, then ends the threads.
    void join();

private:
    struct Account {
        std::deque<std::function<void()>> jobs;
        int running = 0;
        std::uint64_t lastStart = 0;  // 0: never
    };
    void work();

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::map<std::int64_t, Account> m_accounts;
    std::uint64_t m_starts = 0;
    std::size_t m_queued = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace quillon::server
