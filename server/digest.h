#pragma once
// MD5 fingerprints as the client computes them (32 lowercase hex digits).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::server {

class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void update(const void* data, std::size_t size);
    std::string finishHex();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

std::string md5Hex(std::string_view bytes);

// nullopt when the file cannot be read to its end.
std::optional<std::string> md5FileHex(const std::filesystem::path& path);

} // namespace quillon::server
