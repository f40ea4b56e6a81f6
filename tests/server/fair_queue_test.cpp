// The alignment queue takes turns between accounts.

#include "server/fair_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace quillon::server {
namespace {

TEST(FairQueue, AnAccountWithManyJobsDoesNotKeepAnotherWaiting)
{
    std::vector<std::string> order;
    std::mutex mutex;
    auto job = [&](std::string name) {
        return [&, name] {
            std::lock_guard lock(mutex);
            order.push_back(name);
        };
    };
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    {
        FairQueue queue(1);
        // Alice's first job holds the only thread while everything else is queued.
        queue.post(1, [&, released] {
            released.wait();
            job("a1")();
        });
        queue.post(1, job("a2"));
        queue.post(1, job("a3"));
        queue.post(2, job("b1"));
        queue.post(3, job("c1"));
        queue.post(2, job("b2"));
        release.set_value();
        queue.join();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "a3"}));
}

} // namespace
} // namespace quillon::server
