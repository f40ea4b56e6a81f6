/*
 * Worker threads share one mutex-guarded map of accounts, each with its waiting jobs and running
 * count. post() adds a job and wakes a thread; work() picks an account, runs its job unlocked and
 * then updates the counts.
 */
#include "server/fair_queue.h"

namespace quillon::server {

FairQueue::FairQueue(int threads)
{
    for (int i = 0; i < std::max(1, threads); ++i)
        m_threads.emplace_back([this] { work(); });
}

FairQueue::~FairQueue()
{
    join();
}

void FairQueue::post(std::int64_t account, std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_accounts[account].jobs.push_back(std::move(job));
        ++m_queued;
    }
    m_ready.notify_one();
}

void FairQueue::join()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_ready.notify_all();
    for (auto& thread : m_threads)
        if (thread.joinable())
            thread.join();
}

void FairQueue::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_ready.wait(lock, [this] { return m_queued > 0 || m_stopping; });
        // Stopping alone does not end a thread: it leaves only once nothing is queued.
        if (m_queued == 0)
            return;
        auto next = m_accounts.end();
        for (auto it = m_accounts.begin(); it != m_accounts.end(); ++it) {
            if (it->second.jobs.empty())
                continue;
            // With A at one running job and B at none, B goes next; on a tie the lower lastStart
            // wins, so a new account, at 0, goes first.
            if (next == m_accounts.end() || it->second.running < next->second.running
                || (it->second.running == next->second.running && it->second.lastStart < next->second.lastStart))
                next = it;
        }
        Account& account = next->second;
        std::function<void()> job = std::move(account.jobs.front());
        account.jobs.pop_front();
        --m_queued;
        ++account.running;
        account.lastStart = ++m_starts;
        const std::int64_t id = next->first;
        lock.unlock();
        job();
        // Destroys what the job captured while the lock is still free, so those destructors may
        // call post().
        job = nullptr;
        lock.lock();
        Account& done = m_accounts[id];
        --done.running;
        if (done.running == 0 && done.jobs.empty())
            m_accounts.erase(id);
    }
}

} // namespace quillon::server
