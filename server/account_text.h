#pragma once
// Reply bodies of the account requests: plain text lines the client splits at ",".

#include "server/account_records.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::server {

// The price the top-up page uses: 25 currency units buy one hour.
inline constexpr std::int64_t kCentsPerHour = 2500;

// Client text shown in a comma-separated line: separators and control bytes become "_".
// Bytes of 0x80 and above pass unchanged (GBK and UTF-8 never use ASCII bytes inside a character).
std::string displayField(std::string_view text);

std::string formatTimestamp(std::int64_t unixSeconds);  // "YYYY-MM-DD HH:MM:SS", local time
std::string formatClock(std::int64_t milliseconds);     // "HH:MM:SS", rounded up to the second
std::string formatMoney(std::int64_t seconds);           // "25.00" for an hour

// "time,sign,amount,duration" per line, "+" for a top-up and "-" for time spent.
std::string formatConsumptionLog(const std::vector<ConsumptionRecord>& records);

// "time,recording,billed seconds,transcript,its size,media,its size,duration" per line.
std::string formatUploadRecords(const std::vector<UploadRecord>& records);

} // namespace quillon::server
