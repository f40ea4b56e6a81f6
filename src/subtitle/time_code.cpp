/*
 * Converts a cue's time between its four 16-bit fields, seconds, centiseconds and the text forms
 * of the subtitle formats. The fields are taken as they stand, so unnormalised values pass through
 * to the sums and the text alike. Going to or from floating point clamps at the limits of the
 * integer types before casting, because an out-of-range cast is undefined in C++. The to...Text
 * functions for the three file formats wrap the appending ones, so each format's layout is defined
 * in one place.
 */
#include "subtitle/time_code.h"

#include "subtitle/number_format.h"
#include "subtitle/scan_number.h"

#include <cmath>
#include <limits>

namespace quillon::subtitle {

using detail::appendPadded;

double TimeCode::toSeconds() const
{
    return seconds + minutes * 60.0 + hours * 3600.0 + milliseconds / 1000.0;
}

int32_t TimeCode::toCentiseconds() const
{
    // Fields far from the produced ranges can exceed 32 bits; clamp instead of overflowing.
    double centiseconds = std::trunc(toSeconds() * 100);
    // The comparison happens in double, where both 32-bit limits are exact, so the cast at the end
    // gets only values that fit.
    if (centiseconds >= std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (centiseconds <= std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(centiseconds);
}

TimeCode TimeCode::fromSeconds(double x)
{
    // Beyond what 16-bit hours hold the conversion has no meaningful answer; clamp so the
    // casts below stay defined (a NaN gives zero).
    constexpr double kLimit = 32767.0 * 3600 + 3599.999;
    // Tested first, because a NaN compares false with both limits and would slip through to the
    // casts.
    if (std::isnan(x))
        return {};
    if (x > kLimit)
        x = kLimit;
    if (x < -kLimit)
        x = -kLimit;

    // Division and remainder also truncate toward zero, so a negative time has its sign in each
    // nonzero field: -1.5 gives -1 s and -500 ms.
    auto whole = static_cast<int64_t>(x); // truncates toward zero
    TimeCode t;
    t.hours = static_cast<int16_t>(whole / 3600);
    t.minutes = static_cast<int16_t>((whole % 3600) / 60);
    t.seconds = static_cast<int16_t>(whole % 60);
    t.milliseconds = static_cast<int16_t>((x - static_cast<double>(whole)) * 1000);
    return t;
}

// Reports no failure: what was read before a mismatch is kept. "12:34" gives 12 h 34 min, and
// "01:02:03.500" loses its milliseconds because the separator there must be a comma.
TimeCode TimeCode::parse(std::string_view text)
{
    TimeCode t;
    const char* p = text.data();
    const char* end = p + text.size();
    int16_t* fields[4] = {&t.hours, &t.minutes, &t.seconds, &t.milliseconds};
    // Entry i is what must stand before field i; the first is not looked at.
    static constexpr char kSeparators[4] = {0, ':', ':', ','};
    static constexpr int kWidths[4] = {2, 2, 2, 3};
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end || *p != kSeparators[i])
                break;
            ++p;
        }
        // Three digits at most, so the value fits the 16-bit field.
        int32_t value = 0;
        if (!detail::scanInt(p, end, kWidths[i], value))
            break;
        *fields[i] = static_cast<int16_t>(value);
    }
    return t;
}

void TimeCode::appendSubRipText(std::string& out) const
{
    appendPadded(out, hours, 2);
    out += ':';
    appendPadded(out, minutes, 2);
    out += ':';
    appendPadded(out, seconds, 2);
    out += ',';
    appendPadded(out, milliseconds, 3);
}

void TimeCode::appendWebVttText(std::string& out) const
{
    appendPadded(out, hours, 2);
    out += ':';
    appendPadded(out, minutes, 2);
    out += ':';
    appendPadded(out, seconds, 2);
    out += '.';
    appendPadded(out, milliseconds, 3);
}

void TimeCode::appendAssText(std::string& out) const
{
    appendPadded(out, hours, 1);
    out += ':';
    appendPadded(out, minutes, 2);
    out += ':';
    appendPadded(out, seconds, 2);
    out += '.';
    // Cut, not rounded: 999 ms gives 99, where rounding would give 100 and break the two-digit
    // field.
    appendPadded(out, milliseconds / 10, 2);
}

std::string TimeCode::toSubRipText() const
{
    std::string out;
    appendSubRipText(out);
    return out;
}

std::string TimeCode::toWebVttText() const
{
    std::string out;
    appendWebVttText(out);
    return out;
}

std::string TimeCode::toAssText() const
{
    std::string out;
    appendAssText(out);
    return out;
}

std::string TimeCode::toUploadText() const
{
    std::string out;
    // Width 0 means no padding: 1 h 2 min 3 s gives "1:2:3".
    appendPadded(out, hours, 0);
    out += ':';
    appendPadded(out, minutes, 0);
    out += ':';
    appendPadded(out, seconds, 0);
    return out;
}

} // namespace quillon::subtitle
