#pragma once
// A whole file mapped read-only, for handing a large recording to the aligner without a copy.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace quillon::server {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool open(const std::filesystem::path& path, std::string* error);
    std::span<const std::uint8_t> bytes() const { return {m_data, m_size}; }

private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace quillon::server
