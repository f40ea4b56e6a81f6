#pragma once
// The number scanning that stored subtitle files and the service's replies were written
// against: C scanf's "%d" and "%Nd" rules, done by hand because sscanf is far too slow
// for whole result texts. Internal to the subtitle library.

#include <climits>
#include <cstdint>

namespace quillon::subtitle::detail {

// The white space of scanf and "%s" in the C locale.
inline bool isScanSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline const char* skipScanSpace(const char* p, const char* end)
{
    while (p != end && isScanSpace(*p))
        ++p;
    return p;
}

// Scans one "%d" (maxWidth 0) or "%<maxWidth>d" conversion at p: leading white space is
// skipped and not counted, an optional sign counts toward the width. On success stores the
// value, moves p past the digits and returns true. On failure returns false; p may have
// moved, which is harmless because every caller stops scanning there.
// Out-of-range values behave as glibc's do: clamped to 64 bits, then cut to 32.
inline bool scanInt(const char*& p, const char* end, int maxWidth, int32_t& value)
{
    p = skipScanSpace(p, end);
    const char* limit = (maxWidth > 0 && end - p > maxWidth) ? p + maxWidth : end;
    bool negative = false;
    if (p != limit && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == limit || static_cast<unsigned char>(*p - '0') > 9)
        return false;
    // Accumulate the magnitude; past LLONG_MAX it saturates to LLONG_MAX / LLONG_MIN.
    uint64_t magnitude = 0;
    bool saturated = false;
    const uint64_t cap = static_cast<uint64_t>(LLONG_MAX) + (negative ? 1 : 0);
    while (p != limit && static_cast<unsigned char>(*p - '0') <= 9) {
        unsigned digit = static_cast<unsigned char>(*p - '0');
        if (!saturated) {
            if (magnitude > (cap - digit) / 10) {
                saturated = true;
                magnitude = cap;
            } else {
                magnitude = magnitude * 10 + digit;
            }
        }
        ++p;
    }
    uint64_t bits = negative ? (~magnitude + 1) : magnitude;
    value = static_cast<int32_t>(static_cast<uint32_t>(bits));
    return true;
}

} // namespace quillon::subtitle::detail
