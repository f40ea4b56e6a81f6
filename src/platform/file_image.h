#pragma once
// The whole content of a file in one block of memory, read with as few calls as the
// kernel allows. Large blocks are backed by huge pages where the system offers them:
// faulting in a hundred megabytes page by page costs more than reading them.

#include <cstddef>
#include <string>

namespace quillon::platform {

class FileImage {
public:
    enum class Status { Ok, CannotOpen, NotARegularFile, TooLarge, OutOfMemory, ReadError };

    FileImage() = default;
    ~FileImage() { release(); }
    FileImage(FileImage&& other) noexcept;
    FileImage& operator=(FileImage&& other) noexcept;
    FileImage(const FileImage&) = delete;
    FileImage& operator=(const FileImage&) = delete;

    // Reads the file at `nativePath` whole; files over `maxSize` bytes are refused
    // before anything is allocated. Any earlier content is released first; on failure
    // the image stays empty.
    Status load(const std::string& nativePath, size_t maxSize);
    void release();

    const unsigned char* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool isEmpty() const { return m_data == nullptr; }

private:
    unsigned char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_mapped = 0; // bytes mapped with mmap; 0 when the block came from malloc
};

} // namespace quillon::platform
