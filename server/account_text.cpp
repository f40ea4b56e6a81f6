/*
 * Turns stored records into comma-separated lines, one per record and each ended by a newline; no
 * records give an empty string. Names sent by clients pass through displayField, so they cannot
 * add columns or lines.
 */
#include "server/account_text.h"

#include <cstdio>
#include <ctime>

namespace quillon::server {

std::string displayField(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        // Plain char may be signed, so without the cast bytes from 0x80 up would compare below
        // 0x20 and be replaced.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == ',')
            c = '_';
    }
    return out;
}

std::string formatTimestamp(std::int64_t unixSeconds)
{
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    // A time that cannot be converted yields a placeholder of the same width, which keeps the
    // column in shape.
    if (!localtime_r(&t, &parts))
        return "0000-00-00 00:00:00";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

std::string formatClock(std::int64_t milliseconds)
{
    // Adding 999 before dividing rounds up: 1000 ms stays 1 s and 1001 ms becomes 2 s. Zero and
    // negative values show as 00:00:00.
    const std::int64_t seconds = milliseconds <= 0 ? 0 : (milliseconds + 999) / 1000;
    char text[40];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds % 3600 / 60), static_cast<long long>(seconds % 60));
    return text;
}

std::string formatMoney(std::int64_t seconds)
{
    // Adding half the divisor rounds to the nearest cent: 100 s give 251800 / 3600 = 69, printed
    // as 0.69.
    const long long cents = static_cast<long long>((seconds * kCentsPerHour + 1800) / 3600);
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%02lld", cents / 100, cents % 100);
    return text;
}

std::string formatConsumptionLog(const std::vector<ConsumptionRecord>& records)
{
    std::string out;
    for (const ConsumptionRecord& r : records) {
        out += formatTimestamp(r.time);
        out += r.topUp ? ",+," : ",-,";
        out += formatMoney(r.seconds);
        out += ',';
        out += std::to_string(r.seconds);
        out += '\n';
    }
    return out;
}

std::string formatUploadRecords(const std::vector<UploadRecord>& records)
{
    std::string out;
    for (const UploadRecord& r : records) {
        out += formatTimestamp(r.time);
        out += ',' + displayField(r.recordingName);
        out += ',' + std::to_string(r.billedSeconds);
        out += ',' + displayField(r.textName);
        out += ',' + std::to_string(r.textSize);
        out += ',' + displayField(r.mediaName);
        out += ',' + std::to_string(r.mediaSize);
        out += ',' + formatClock(r.durationMs);
        out += '\n';
    }
    return out;
}

} // namespace quillon::server
