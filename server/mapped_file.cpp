/*
 * Maps a whole file into memory read-only and unmaps it on destruction; on a fresh object, bytes()
 * stays empty both for an empty file and after a failed open().
 */
#include "server/mapped_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::server {

MappedFile::~MappedFile()
{
    if (m_data && m_size > 0)
        ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
}

bool MappedFile::open(const std::filesystem::path& path, std::string* error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = path.filename().string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0) {
        if (error)
            *error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_size = std::size_t(info.st_size);
    // mmap refuses a length of zero, so an empty file succeeds here with m_data still null.
    if (m_size == 0) {
        ::close(fd);
        return true;
    }
    void* data = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (data == MAP_FAILED) {
        if (error)
            *error = std::string("map recording: ") + std::strerror(errno);
        // Back to zero, or bytes() would pair a null pointer with the file's length.
        m_size = 0;
        return false;
    }
    ::madvise(data, m_size, MADV_SEQUENTIAL);
    m_data = static_cast<const std::uint8_t*>(data);
    return true;
}

} // namespace quillon::server
