/*
 * Moves whole buffers through calls that may transfer less than asked. moveFully holds the one
 * retry loop, and each public function supplies the system call as its step.
 */
#include "platform/fd_io.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon::platform {
namespace {

// Runs `step(p, left)` until `size` bytes have moved; a step returns what read/write do.
template <typename Byte, typename Step>
bool moveFully(Byte* p, size_t size, Step step)
{
    while (size > 0) {
        ssize_t n = step(p, size);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure: for a read it is the end of the file. With 10 bytes wanted,
        // steps returning 4 and then 6 succeed, while 4 and then 0 fail. A size of 0 succeeds
        // without any call.
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool waitReadable(int fd, int timeoutMs)
{
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        int ready = ::poll(&pfd, 1, timeoutMs);
        // An interrupted wait starts again with the full timeout.
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

} // namespace

bool readFully(int fd, void* data, size_t size, int timeoutMs)
{
    return moveFully(static_cast<char*>(data), size, [&](char* p, size_t left) -> ssize_t {
        // The timeout applies to each wait, not to the whole transfer, so a slow but steady peer
        // can take longer. Returning 0 makes moveFully stop as it does at end of file.
        if (timeoutMs >= 0 && !waitReadable(fd, timeoutMs))
            return 0;
        return ::read(fd, p, left);
    });
}

bool readFullyAt(int fd, void* data, size_t size, int64_t offset)
{
    return moveFully(static_cast<char*>(data), size, [&](char* p, size_t left) {
        ssize_t n = ::pread(fd, p, left, offset);
        // moveFully advances only the pointer, so the step must move the offset by the same
        // amount.
        if (n > 0)
            offset += n;
        return n;
    });
}

bool writeFully(int fd, const void* data, size_t size)
{
    return moveFully(static_cast<const char*>(data), size,
                     [&](const char* p, size_t left) { return ::write(fd, p, left); });
}

bool writeFullyAt(int fd, const void* data, size_t size, int64_t offset)
{
    return moveFully(static_cast<const char*>(data), size, [&](const char* p, size_t left) {
        ssize_t n = ::pwrite(fd, p, left, offset);
        if (n > 0)
            offset += n;
        return n;
    });
}

bool sendFully(int fd, const void* data, size_t size)
{
    return moveFully(static_cast<const char*>(data), size,
                     [&](const char* p, size_t left) { return ::send(fd, p, left, MSG_NOSIGNAL); });
}

} // namespace quillon::platform
