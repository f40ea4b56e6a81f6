/*
 * Answers questions about paths with one-shot system calls and no state kept between them. The
 * functions that open a file all go through openRegularFile, which tests the path before opening
 * and the descriptor afterwards, and returns either an open file or a reason in words.
 * checkReadableFile takes just the verdict from that result and lets the descriptor go with the
 * temporary.
 */
#include "platform/file_check.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

namespace quillon::platform {
namespace {

OpenedFile openRegularFile(const std::string& nativePath, int access)
{
    OpenedFile opened;
    FileCheck& check = opened.check;
    // c_str() ends at the first NUL for the system calls, so they would look at a shorter path
    // than the one given.
    if (nativePath.find('\0') != std::string::npos) {
        check.why = "the path contains a NUL byte";
        return opened;
    }
    struct stat st {};
    if (::stat(nativePath.c_str(), &st) != 0) {
        check.why = std::strerror(errno);
        return opened;
    }
    if (!S_ISREG(st.st_mode)) {
        check.why = S_ISDIR(st.st_mode) ? "it is a folder" : "not a regular file";
        return opened;
    }
    // Opening says what access() cannot: ACLs, read-only mounts, our effective ids. The
    // file is opened without blocking, in case it was swapped for a FIFO meanwhile.
    UniqueFd fd(::open(nativePath.c_str(), access | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        check.why = std::strerror(errno);
        return opened;
    }
    struct stat after {};
    // The path may name something else by the time it is opened, so the type is tested again on
    // the descriptor, and the size is taken from there too.
    if (::fstat(fd.get(), &after) != 0 || !S_ISREG(after.st_mode)) {
        check.why = "not a regular file";
        return opened;
    }
    check.readable = true;
    check.size = after.st_size;
    opened.fd = std::move(fd);
    return opened;
}

} // namespace

OpenedFile openReadableFile(const std::string& nativePath)
{
    return openRegularFile(nativePath, O_RDONLY);
}

OpenedFile openUpdatableFile(const std::string& nativePath)
{
    return openRegularFile(nativePath, O_RDWR);
}

FileCheck checkReadableFile(const std::string& nativePath)
{
    return openReadableFile(nativePath).check;
}

bool isDirectory(const std::string& nativePath)
{
    struct stat st {};
    return ::stat(nativePath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

PathKind pathKind(const std::string& nativePath)
{
    struct stat st {};
    // ENOTDIR means a parent in the path is not a folder, so nothing can exist there. Other
    // errors, such as a folder we may not search, do not prove absence and give Other.
    if (::lstat(nativePath.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Other;
    if (S_ISREG(st.st_mode))
        return PathKind::RegularFile;
    if (S_ISDIR(st.st_mode))
        return PathKind::Folder;
    return S_ISLNK(st.st_mode) ? PathKind::Link : PathKind::Other;
}

std::optional<FileTime> fileModificationTime(const std::string& nativePath)
{
    struct stat st {};
    if (::stat(nativePath.c_str(), &st) != 0)
        return std::nullopt;
    return FileTime {static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

std::string absolutePath(const std::string& nativePath)
{
    // Given a null buffer, realpath allocates the result, which has to be freed once it is copied.
    if (char* resolved = ::realpath(nativePath.c_str(), nullptr)) {
        std::string path = resolved;
        std::free(resolved);
        return path;
    }
    if (!nativePath.empty() && nativePath[0] == '/')
        return nativePath;
    char* here = ::getcwd(nullptr, 0);
    if (!here)
        return nativePath;
    // With "/home" as the current folder, "a/../b" becomes "/home/a/../b": the dots stay, since
    // nothing resolved them.
    std::string path = std::string(here) + "/" + nativePath;
    std::free(here);
    return path;
}

bool isWritableFolder(const std::string& nativePath)
{
    // Creating an entry in a folder takes search permission as well as write permission.
    return isDirectory(nativePath) && ::access(nativePath.c_str(), W_OK | X_OK) == 0;
}

} // namespace quillon::platform
