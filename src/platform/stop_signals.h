#pragma once
// Ctrl-C and SIGTERM turned into a stop request that long work (jobs, processes, network
// waits) honours, instead of ending the process on the spot with children and scratch
// files left behind.

#include <atomic>
#include <csignal>
#include <stop_token>
#include <thread>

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

} // namespace quillon::platform
