#include "platform/atomic_file.h"
#include "platform/file_mode.h"
#include "platform/file_move.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quillon::platform {

AtomicFile::AtomicFile(std::string targetPath)
    : m_target(std::move(targetPath))
{
}

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::fail(const std::string& what, int err)
{
    m_failed = true;
    if (m_error.empty())
        m_error = what + " " + m_target + ": " + std::strerror(err);
    return false;
}

bool AtomicFile::open()
{
    discard();
    m_failed = false;
    m_error.clear();
    // The rename replaces whatever name it lands on, so a link is followed first: the
    // file it leads to gets the new content and the link keeps leading there.
    m_written = followLinks(m_target);
    std::string pattern = m_written + ".XXXXXX.part";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    m_fd = mkostemps(name.data(), 5, O_CLOEXEC);
    if (m_fd < 0)
        return fail("cannot create", errno);
    m_temp = name.data();
    // mkstemp makes the file 0600: a replaced file keeps its mode and owners, a new one
    // gets the usual mode.
    struct stat old {};
    if (::stat(m_written.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // Setting another owner needs rights we seldom have; the file is then ours.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(m_fd, old.st_uid, old.st_gid) != 0) {
        }
        ::fchmod(m_fd, old.st_mode & 07777);
    } else {
        ::fchmod(m_fd, newFileMode());
    }
    return true;
}

bool AtomicFile::write(const void* data, size_t size)
{
    if (m_fd < 0 || m_failed)
        return false;
    auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(m_fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail("cannot write", errno);
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFile::commit(bool replaceExisting)
{
    if (m_fd < 0) {
        if (m_error.empty())
            m_error = "cannot create " + m_target;
        return false;
    }
    if (!m_failed && fsync(m_fd) != 0)
        fail("cannot write", errno);
    if (::close(m_fd) != 0 && !m_failed)
        fail("cannot write", errno);
    m_fd = -1;
    if (!m_failed) {
        bool moved = replaceExisting ? std::rename(m_temp.c_str(), m_written.c_str()) == 0
                                     : renameNoReplace(m_temp, m_written);
        if (moved) {
            m_temp.clear();
            return true;
        }
        fail("cannot create", errno);
    }
    discard();
    return false;
}

void AtomicFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
}

bool renameNoReplace(const std::string& from, const std::string& to)
{
    return moveFileNoReplace(from, to) == MoveOutcome::Moved;
}

} // namespace quillon::platform
