/*
 * Turns dotted version text into lists of numbers and orders them; isNewerVersion joins both
 * steps.
 */
#include "update/version_number.h"

namespace quillon::update {

std::optional<VersionNumber> parseVersion(std::string_view text)
{
    VersionNumber parts;
    unsigned long current = 0;
    size_t digits = 0;
    // Goes one step past the end so that the last number is closed as if a dot followed. "1..2"
    // and "1." fail there, having no digits to close.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (digits == 0)
                return std::nullopt;
            parts.push_back(current);
            current = 0;
            digits = 0;
            continue;
        }
        // At nine digits a number is at most 999999999, which fits even a 32-bit unsigned long.
        if (text[i] < '0' || text[i] > '9' || ++digits > 9)
            return std::nullopt;
        current = current * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    return parts;
}

int compareVersions(const VersionNumber& a, const VersionNumber& b)
{
    for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
        unsigned long x = i < a.size() ? a[i] : 0;
        unsigned long y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool isNewerVersion(std::string_view offered, std::string_view installed)
{
    auto newer = parseVersion(offered);
    if (!newer)
        return false;
    auto old = parseVersion(installed);
    return !old || compareVersions(*newer, *old) > 0;
}

} // namespace quillon::update
