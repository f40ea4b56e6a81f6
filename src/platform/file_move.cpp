#include "platform/file_move.h"
#include "platform/file_mode.h"
#include "platform/fd_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace quillon::platform {
namespace {

// Same file system only. Returns 0, or the errno that stopped it.
int renameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;
    // The file system lacks the flag: a hard link refuses an existing target just as well.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    err = errno;
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS)
        return err;
    // No hard links either (FAT and some network shares): check, then rename. Another
    // writer could slip in between; nothing better is offered there.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool copyContents(int in, int out)
{
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!writeFully(out, buffer.data(), static_cast<size_t>(n)))
            return false;
    }
}

MoveOutcome fail(std::string* error, const std::string& to, int err)
{
    if (error)
        *error = "cannot create " + to + ": " + std::strerror(err);
    return MoveOutcome::Failed;
}

// Same file system only: the target, if any, is swapped for `from` in one step.
int renameReplacing(const std::string& from, const std::string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

MoveOutcome moveFile(const std::string& from, const std::string& to, bool replaceExisting, std::string* error)
{
    auto place = replaceExisting ? renameReplacing : renameWithoutReplacing;
    int err = place(from, to);
    if (err == 0)
        return MoveOutcome::Moved;
    if (err == EEXIST)
        return MoveOutcome::TargetExists;
    if (err != EXDEV)
        return fail(error, to, err);

    // Another file system: copy beside the target first, so the target itself only ever
    // appears complete.
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail(error, to, errno);
    std::string pattern = to + ".XXXXXX.part";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int out = ::mkostemps(name.data(), 5, O_CLOEXEC);
    if (out < 0) {
        err = errno;
        ::close(in);
        return fail(error, to, err);
    }
    std::string temp = name.data();
    ::fchmod(out, newFileMode());

    bool copied = copyContents(in, out);
    err = copied ? 0 : errno;
    ::close(in);
    if (copied && ::fsync(out) != 0) {
        copied = false;
        err = errno;
    }
    if (::close(out) != 0 && copied) {
        copied = false;
        err = errno;
    }
    if (copied)
        err = place(temp, to);
    if (!copied || err != 0) {
        ::unlink(temp.c_str());
        if (err == EEXIST)
            return MoveOutcome::TargetExists;
        return fail(error, to, err);
    }
    ::unlink(from.c_str());
    return MoveOutcome::Moved;
}

} // namespace

MoveOutcome moveFileNoReplace(const std::string& from, const std::string& to, std::string* error)
{
    return moveFile(from, to, false, error);
}

MoveOutcome moveFileReplacing(const std::string& from, const std::string& to, std::string* error)
{
    return moveFile(from, to, true, error);
}

} // namespace quillon::platform
