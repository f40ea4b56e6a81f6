#pragma once
// One line per request on standard error. Client text is escaped and cut short;
// passwords, their digests and session tokens are never passed in.

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace quillon::server {

// Printable ASCII kept, everything else as \xNN, at most `limit` bytes of input.
std::string logSafe(std::string_view text, std::size_t limit = 64);

class RequestLog {
public:
    explicit RequestLog(std::FILE* out) : m_out(out) {}

    void request(std::string_view peer, std::string_view request, std::string_view user, int status,
                 std::string_view note, std::chrono::steady_clock::duration elapsed);
    void message(std::string_view text);

private:
    void writeLine(const std::string& line);

    std::FILE* m_out;
    std::mutex m_mutex;
};

} // namespace quillon::server
