/*
 * Formats log lines and writes them to the stream given to RequestLog. request() builds a line
 * from its parts and message() takes one as it is; both end in writeLine, which adds the local
 * time and holds the mutex while writing, so that lines from different threads do not mix. Of the
 * texts passed in, user alone is escaped here.
 */
#include "server/request_log.h"

#include <ctime>

namespace quillon::server {

std::string logSafe(std::string_view text, std::size_t limit)
{
    std::string out;
    const std::size_t size = std::min(text.size(), limit);
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The backslash is escaped too, so a real line feed gives \x0a while the typed characters
        // \x0a give \x5cx0a, and the two stay apart.
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            out += char(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
    }
    if (text.size() > limit)
        out += "...";
    return out;
}

void RequestLog::request(std::string_view peer, std::string_view request, std::string_view user, int status,
                         std::string_view note, std::chrono::steady_clock::duration elapsed)
{
    std::string line;
    line += peer;
    line += ' ';
    line += request;
    line += " user=";
    line += user.empty() ? std::string("-") : logSafe(user);
    line += " status=" + std::to_string(status);
    line += " ms=" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    if (!note.empty()) {
        line += ' ';
        line += note;
    }
    writeLine(line);
}

void RequestLog::message(std::string_view text)
{
    writeLine(std::string(text));
}

void RequestLog::writeLine(const std::string& line)
{
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &parts);
    std::lock_guard lock(m_mutex);
    std::fprintf(m_out, "%s varnokd: %s\n", stamp, line.c_str());
    std::fflush(m_out);
}

} // namespace quillon::server
