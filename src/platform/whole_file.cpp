/*
 * Reads a regular file through a single descriptor, so the checks and the reads concern the same
 * file. The size from fstat only sets the first buffer; the end is where read() returns 0.
 * Failures of opening, reading or allocating all give an empty optional.
 */
#include "platform/whole_file.h"

#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::platform {

std::optional<std::string> readWholeFile(const std::string& nativePath, size_t maxBytes)
{
    // O_NONBLOCK keeps open() from waiting for a writer when the path is a FIFO.
    UniqueFd file(::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > maxBytes)
        return std::nullopt;

    try {
        std::string bytes;
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t filled = 0;
        for (;;) {
            if (filled == bytes.size()) {
                // Usually the end; but the file may have grown since fstat.
                char probe;
                // One byte on the stack tells the end from growth without enlarging a buffer that
                // is usually complete.
                ssize_t n = ::read(file.get(), &probe, 1);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    if (n < 0)
                        return std::nullopt;
                    break;
                }
                if (filled + 1 > maxBytes)
                    return std::nullopt;
                // Grows by up to 65536 bytes but not past the limit: 100 bytes filled with a limit
                // of 150 gives a buffer of 150. The check above leaves room for the probed byte.
                bytes.resize(std::min(filled + 65536, maxBytes));
                bytes[filled++] = probe;
                continue;
            }
            ssize_t n = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return std::nullopt;
            }
            if (n == 0)
                break;
            filled += static_cast<size_t>(n);
        }
        // Cuts the unused tail left when the file shrank or the last growth was not filled.
        bytes.resize(filled);
        return bytes;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace quillon::platform
