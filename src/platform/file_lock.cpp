/*
 * Holds an flock through an open descriptor, with m_fd doubling as the locked state. Both ways of
 * locking drop any earlier lock first and store the descriptor only once flock succeeds, so a
 * failed attempt leaves the object unlocked.
 */
#include "platform/file_lock.h"

#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quillon::platform {

FileLock::~FileLock()
{
    unlock(false);
}

bool FileLock::tryLock(const std::string& path)
{
    unlock(false);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

bool FileLock::lock(const std::string& path, std::chrono::milliseconds patience, std::stop_token stop)
{
    unlock(false);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // A blocking flock could not notice the stop token or the deadline, so the lock is polled. It
    // is tried before the clock is checked, so zero patience still gets one attempt.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_fd = fd;
    m_path = path;
    return true;
}

void FileLock::unlock(bool removeFile)
{
    if (m_fd < 0)
        return;
    // The name goes while the lock is still held; closing first would let another process lock the
    // file just before it is removed.
    if (removeFile)
        ::unlink(m_path.c_str());
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

bool isLockHeld(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A shared lock lets several callers probe at once without taking each other for a holder.
    bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

} // namespace quillon::platform
