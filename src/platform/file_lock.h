#pragma once
// An advisory lock on a file that lives exactly as long as the process holding it: the
// kernel drops it when the process ends in any way, a kill -9 included. Used to tell a
// running program's files from those a crashed one left behind.

#include <chrono>
#include <stop_token>
#include <string>

namespace quillon::platform {

class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Creates the file when missing and takes the lock without waiting. False when
    // another process holds it or the file cannot be made.
    bool tryLock(const std::string& path);
    // Like tryLock, but waits for another holder to let go, at most `patience`; a stop
    // request ends the wait. False when the wait ended without the lock.
    bool lock(const std::string& path, std::chrono::milliseconds patience, std::stop_token stop = {});
    // Releases the lock; with removeFile the lock file goes too.
    void unlock(bool removeFile = false);
    bool locked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    std::string m_path;
};

// True when some live process holds the lock on `path`; false when nobody does or the
// file does not exist.
bool isLockHeld(const std::string& path);

} // namespace quillon::platform
