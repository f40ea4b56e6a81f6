#include "platform/file_check.h"

#include "platform/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace quillon::platform {

FileCheck checkReadableFile(const std::string& nativePath)
{
    FileCheck check;
    if (nativePath.find('\0') != std::string::npos) {
        check.why = "the path contains a NUL byte";
        return check;
    }
    struct stat st {};
    if (::stat(nativePath.c_str(), &st) != 0) {
        check.why = std::strerror(errno);
        return check;
    }
    if (!S_ISREG(st.st_mode)) {
        check.why = S_ISDIR(st.st_mode) ? "it is a folder" : "not a regular file";
        return check;
    }
    // Opening says what access() cannot: ACLs, read-only mounts, our effective ids.
    UniqueFd fd(::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        check.why = std::strerror(errno);
        return check;
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        check.why = "not a regular file";
        return check;
    }
    check.readable = true;
    check.size = opened.st_size;
    return check;
}

bool isDirectory(const std::string& nativePath)
{
    struct stat st {};
    return ::stat(nativePath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace quillon::platform
