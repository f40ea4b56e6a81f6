#include "subtitle/whole_file.h"

#include "platform/native_path.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::subtitle::detail {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

std::optional<std::string> readWholeFile(const std::string& path, size_t maxBytes)
{
    // O_NONBLOCK keeps open() from waiting for a writer when the path is a FIFO.
    std::string nativePath = platform::toNativePath(path);
    FileDescriptor file(::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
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
        bytes.resize(filled);
        return bytes;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace quillon::subtitle::detail
