/*
 * Hands termination signals to an ordinary thread, in two ways. StopOnSignals blocks SIGINT and
 * SIGTERM and reads them from a signalfd; SignalWatcher leaves its signals unblocked and has a
 * handler pass each number through a pipe. In both, a watcher thread polls the signal source
 * together with an eventfd. The destructors write to that eventfd and join the thread before they
 * close the descriptors it polls.
 */
#include "platform/stop_signals.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace quillon::platform {

StopOnSignals::StopOnSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked here, before other threads start, the signals stay pending for signalfd in
    // every thread; the programs we start get a clean mask of their own.
    pthread_sigmask(SIG_BLOCK, &signals, &m_previousMask);
    m_signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_signalFd < 0 || m_wakeFd < 0)
        return;
    m_watcher = std::thread([this] {
        pollfd fds[2] = {{m_signalFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents)
                return;
            signalfd_siginfo info {};
            // The descriptor is non-blocking, so after a poll cut short by EINTR this read cannot
            // hang: with nothing pending it fails and the loop polls again.
            if (fds[0].revents && ::read(m_signalFd, &info, sizeof info) == sizeof info) {
                int expected = 0;
                // Keeps the first signal only: SIGINT (2) followed by SIGTERM (15) leaves 2, and
                // exitCode() stays 130. It is stored before request_stop(), so whoever sees the
                // stop finds signal() already set.
                m_signal.compare_exchange_strong(expected, static_cast<int>(info.ssi_signo));
                m_source.request_stop();
            }
        }
    });
}

StopOnSignals::~StopOnSignals()
{
    if (m_watcher.joinable()) {
        // An eventfd takes an eight-byte count, which stays readable until someone reads it, so
        // the wake-up is not lost when the watcher is not in poll yet.
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
        m_watcher.join();
    }
    if (m_signalFd >= 0)
        ::close(m_signalFd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
}

namespace {

// The pipe the handler writes the signal's number into (async-signal-safe).
std::atomic<int> g_signalPipe[2] = {-1, -1};

extern "C" void noteSignal(int signal)
{
    // The handler can interrupt code that is about to look at errno, and write() may change it.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1].load(), &number, 1);
    errno = saved;
}

} // namespace

SignalWatcher::SignalWatcher(std::initializer_list<int> signalNumbers, std::function<void(int)> onSignal,
                             std::chrono::milliseconds deadline)
    : m_signals(signalNumbers)
{
    int fds[2];
    // Non-blocking at both ends: the handler must not wait on a full pipe, nor the watcher on an
    // empty one.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    g_signalPipe[0] = fds[0];
    g_signalPipe[1] = fds[1];
    m_watcher = std::thread([this, onSignal = std::move(onSignal), deadline, readFd = fds[0]] {
        pollfd polled[2] = {{readFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        int first = 0;
        for (;;) {
            // Without a signal yet the wait has no limit; after the first one it is bounded by the
            // deadline. SIGTERM (15) with no end in time gives exit status 143.
            const int timeout = first ? static_cast<int>(deadline.count()) : -1;
            const int ready = ::poll(polled, 2, timeout);
            if (ready < 0 && errno != EINTR)
                return;
            if (ready == 0 && first)
                ::_exit(128 + first); // the loop did not end in time
            if (polled[1].revents)
                return;
            unsigned char number = 0;
            if (!polled[0].revents || ::read(readFd, &number, 1) != 1)
                continue;
            if (first)
                ::_exit(128 + first); // asked again: now
            first = number;
            onSignal(first);
        }
    });
    // Handlers go in last, when the pipe and the watcher are ready to take what they write.
    for (int signal : m_signals) {
        struct sigaction action {};
        action.sa_handler = noteSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        struct sigaction previous {};
        ::sigaction(signal, &action, &previous);
        // Entry i belongs to m_signals[i]; the destructor relies on this order. After an early
        // return above the list is empty and nothing is restored.
        m_previous.push_back(previous);
    }
}

SignalWatcher::~SignalWatcher()
{
    // The former handling returns before the pipe is closed, so that later signals no longer lead
    // to noteSignal.
    for (size_t i = 0; i < m_previous.size(); ++i)
        ::sigaction(m_signals[i], &m_previous[i], nullptr);
    if (m_watcher.joinable()) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
        m_watcher.join();
    }
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    for (auto& fd : g_signalPipe) {
        const int open = fd.exchange(-1);
        if (open >= 0)
            ::close(open);
    }
}

} // namespace quillon::platform
