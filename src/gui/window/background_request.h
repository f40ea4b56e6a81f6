#pragma once
// Service requests block for as long as the service thinks. They run on a thread of their
// own while the UI thread goes on painting; user input waits until the request is done, so
// a window behaves as if the request were modal, and the pointer shows that it is busy.

#include <functional>
#include <optional>
#include <utility>

namespace quillon::gui {

// Runs `work` off the UI thread and returns when it is done.
void runOffUiThread(const std::function<void()>& work);

template <typename Work>
auto runRequest(Work work) -> decltype(work())
{
    std::optional<decltype(work())> result;
    runOffUiThread([&] { result.emplace(work()); });
    return std::move(*result);
}

// How many requests are running now (for the close rules and for tests).
int requestsInFlight();

} // namespace quillon::gui
