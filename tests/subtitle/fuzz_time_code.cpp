// Time text of any bytes read as scanf reads it, the text forms printed as printf prints
// them, and the seconds conversions defined for every double.

#include "subtitle/time_code.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using quillon::subtitle::TimeCode;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

std::string printed(const char* pattern, int a, int b, int c, int d)
{
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, pattern, a, b, c, d);
    return buffer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string cString = text.substr(0, text.find('\0'));

    TimeCode parsed = TimeCode::parse(cString);
    int h = 0, m = 0, s = 0, ms = 0;
    std::sscanf(cString.c_str(), "%02d:%02d:%02d,%03d", &h, &m, &s, &ms);
    check(parsed == TimeCode{static_cast<int16_t>(h), static_cast<int16_t>(m), static_cast<int16_t>(s),
                             static_cast<int16_t>(ms)});

    // The raw bytes as fields, so every 16-bit value reaches the printers.
    TimeCode raw;
    if (size >= 8) {
        std::memcpy(&raw.hours, data, 2);
        std::memcpy(&raw.minutes, data + 2, 2);
        std::memcpy(&raw.seconds, data + 4, 2);
        std::memcpy(&raw.milliseconds, data + 6, 2);
    }
    for (const TimeCode& t : {parsed, raw}) {
        check(t.toSubRipText() == printed("%02d:%02d:%02d,%03d", t.hours, t.minutes, t.seconds, t.milliseconds));
        check(t.toWebVttText() == printed("%02d:%02d:%02d.%03d", t.hours, t.minutes, t.seconds, t.milliseconds));
        check(t.toAssText() == printed("%01d:%02d:%02d.%02d", t.hours, t.minutes, t.seconds, t.milliseconds / 10));
        check(t.toUploadText() == printed("%d:%d:%d", t.hours, t.minutes, t.seconds, 0));
        (void)t.toCentiseconds();
        // Well inside 16-bit hours the seconds survive the trip back to the second.
        if (t.hours >= 0 && t.hours < 30000 && t.minutes >= 0 && t.minutes < 60 && t.seconds >= 0 &&
            t.seconds < 60 && t.milliseconds >= 0 && t.milliseconds < 1000) {
            TimeCode back = TimeCode::fromSeconds(t.toSeconds());
            check(back.hours == t.hours && back.minutes == t.minutes && back.seconds == t.seconds);
        }
    }

    if (size >= 8) {
        double x;
        std::memcpy(&x, data, sizeof x);
        TimeCode t = TimeCode::fromSeconds(x); // NaN, infinities and huge values included
        (void)t.toCentiseconds();
    }
    return 0;
}
