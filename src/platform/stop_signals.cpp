#include "platform/stop_signals.h"

#include <cerrno>
#include <cstdint>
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
            if (fds[0].revents && ::read(m_signalFd, &info, sizeof info) == sizeof info) {
                int expected = 0;
                m_signal.compare_exchange_strong(expected, static_cast<int>(info.ssi_signo));
                m_source.request_stop();
            }
        }
    });
}

StopOnSignals::~StopOnSignals()
{
    if (m_watcher.joinable()) {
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

} // namespace quillon::platform
