#pragma once
// printf's "%0<width>d" by hand: the writers format two to eight numbers per cue and
// snprintf would dominate their cost. Internal to the subtitle library.

#include <cstdint>
#include <string>

namespace quillon::subtitle::detail {

// Appends value as "%0<minWidth>d" does: the sign counts toward the width and the
// zeros go between the sign and the digits.
inline void appendPadded(std::string& out, int32_t value, int minWidth)
{
    char digits[12];
    int count = 0;
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int length = count + (value < 0 ? 1 : 0);
    if (value < 0)
        out += '-';
    if (length < minWidth)
        out.append(static_cast<size_t>(minWidth - length), '0');
    while (count > 0)
        out += digits[--count];
}

} // namespace quillon::subtitle::detail
