#include "md5.h"
#include "varnok.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

char* file_finger(const char* path)
{
    if (!path) {
        errno = EINVAL;
        std::fprintf(stderr, "fopen: %s\n", std::strerror(errno));
        return nullptr;
    }
    // O_NONBLOCK: opening a FIFO must not wait for a writer; what is not a regular file
    // (a FIFO, /dev/zero) has no content to fingerprint and could be read forever.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        std::fprintf(stderr, "fopen: %s\n", std::strerror(errno));
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        std::fprintf(stderr, "fopen: %s: not a regular file\n", path);
        return nullptr;
    }
    try {
        const auto hex = quillon::varnok::md5HexOfFile(fd);
        const int readError = errno;
        ::close(fd);
        // A read that fails part-way must not pass for the file's fingerprint.
        if (!hex) {
            std::fprintf(stderr, "read: %s\n", std::strerror(readError));
            return nullptr;
        }
        return strdup(hex->c_str());
    } catch (...) {
        ::close(fd);
        return nullptr;
    }
}
