#pragma once
// Ctrl-C and SIGTERM turned into a stop request that long work (jobs, processes, network
// waits) honours, instead of ending the process on the spot with children and scratch
// files left behind.

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <initializer_list>
#include <stop_token>
#include <thread>
#include <vector>

namespace quillon::platform {

// Ctrl-C and SIGTERM as a stop request: while one of these lives, the two signals are
// taken by a watcher thread instead of ending the process, and trigger token(). Make it
// before any other thread starts, so that every thread leaves the signals to it.
class StopOnSignals {
public:
    StopOnSignals();
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    std::stop_token token() const { return m_source.get_token(); }
    // The signal that asked to stop, or 0.
    int signal() const { return m_signal.load(); }
    // 128 + the signal, the shell's convention for a program ended by it.
    int exitCode() const { return 128 + signal(); }

private:
    std::stop_source m_source;
    std::atomic<int> m_signal {0};
    int m_signalFd = -1;
    int m_wakeFd = -1;
    sigset_t m_previousMask {};
    std::thread m_watcher;
};

// SIGTERM, SIGHUP, Ctrl-C and the like for a program with an event loop of its own (the
// window): a handler only notes each signal, and `onSignal` runs on a watcher thread,
// where it hands the request over to the loop. Nothing is blocked, unlike StopOnSignals,
// so the programs started from here (a browser, the updater) begin with the default
// handling whatever starts them. When the process has not ended `deadline` after the
// first signal, or a second one comes, it ends at once with 128 + the first signal.
// One at a time per process; libraries that look for a default handler before putting
// their own (the sound library) find ours and leave the signals to it.
class SignalWatcher {
public:
    SignalWatcher(std::initializer_list<int> signalNumbers, std::function<void(int)> onSignal,
                  std::chrono::milliseconds deadline);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

private:
    std::vector<int> m_signals;
    std::vector<struct sigaction> m_previous;
    int m_wakeFd = -1;
    std::thread m_watcher;
};

} // namespace quillon::platform
