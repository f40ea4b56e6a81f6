/*
 * Loads a whole regular file into one owned block, taken from mmap when large and from malloc when
 * small. load measures the open descriptor, allocates that size and reads until the block is full.
 * m_mapped remembers which allocator made the block, and release depends on it to give the block
 * back the matching way. Moves hand over all three fields and empty the source, so a block has one
 * owner.
 */
#include "platform/file_image.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quillon::platform {
namespace {

// 2 << 20 is 2,097,152 bytes; a file of exactly that size already takes the mmap route.
constexpr size_t kMapThreshold = size_t(2) << 20;

} // namespace

FileImage::FileImage(FileImage&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_mapped(std::exchange(other.m_mapped, 0))
{
}

FileImage& FileImage::operator=(FileImage&& other) noexcept
{
    // Without this test, moving an image onto itself would release the very block it should keep.
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

void FileImage::release()
{
    if (m_mapped)
        ::munmap(m_data, m_mapped);
    else
        std::free(m_data);
    m_data = nullptr;
    m_size = 0;
    m_mapped = 0;
}

FileImage::Status FileImage::load(const std::string& nativePath, size_t maxSize)
{
    release();
    if (nativePath.find('\0') != std::string::npos)
        return Status::CannotOpen;
    // O_NONBLOCK: a FIFO must not hang the caller; regular files ignore it.
    int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Status::CannotOpen;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Status::NotARegularFile;
    }
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxSize) {
        ::close(fd);
        return Status::TooLarge;
    }
    size_t length = static_cast<size_t>(st.st_size);

    unsigned char* block = nullptr;
    size_t mapped = 0;
    if (length >= kMapThreshold) {
        void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            ::madvise(p, length, MADV_HUGEPAGE);
            block = static_cast<unsigned char*>(p);
            mapped = length;
        }
    } else {
        // malloc(0) may return null, which would be reported as OutOfMemory; one byte gives an
        // empty file a real block, so isEmpty() is false after it loads.
        block = static_cast<unsigned char*>(std::malloc(length ? length : 1));
    }
    if (!block) {
        ::close(fd);
        return Status::OutOfMemory;
    }
    // The fields are set before reading so that release() can free the block if the read falls
    // short.
    m_data = block;
    m_size = length;
    m_mapped = mapped;

    size_t done = 0;
    while (done < length) {
        ssize_t n = ::read(fd, block + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended early. Like a real error, it leaves done below length, and the
        // check after the loop turns both into ReadError.
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // A file that shrank while being read is not the file we measured.
    if (done != length) {
        release();
        return Status::ReadError;
    }
    return Status::Ok;
}

} // namespace quillon::platform
