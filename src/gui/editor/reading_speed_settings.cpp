/*
 * Reads and writes the two limits as text in the settings store. Each is checked on its own when
 * read, so one bad entry does not cost the other its stored value.
 */
#include "gui/editor/reading_speed_settings.h"

#include "platform/settings_store.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quillon::editor {

namespace {

constexpr const char* kGroup = "editor";
constexpr const char* kWideKey = "widecps";
constexpr const char* kOtherKey = "othercps";

double storedLimit(const platform::SettingsStore& settings, const char* key, double fallback)
{
    auto text = settings.text(kGroup, key);
    if (!text)
        return fallback;
    double value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be a number: "12.5x" stops early and is refused, as is empty text. The
    // finite check is needed because NaN passes both range comparisons.
    if (error != std::errc() || end != text->data() + text->size() || !std::isfinite(value)
        || value < kMinimumReadingSpeed || value > kMaximumReadingSpeed)
        return fallback;
    return value;
}

std::string limitText(double value)
{
    char text[32];
    // One decimal matches the precision of the dialog's boxes: 12.34 is written as 12.3.
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

subtitle::ReadingSpeedLimits readingSpeedLimits(const platform::SettingsStore& settings)
{
    subtitle::ReadingSpeedLimits limits;
    limits.wideScript = storedLimit(settings, kWideKey, limits.wideScript);
    limits.otherScript = storedLimit(settings, kOtherKey, limits.otherScript);
    return limits;
}

bool storeReadingSpeedLimits(platform::SettingsStore& settings, const subtitle::ReadingSpeedLimits& limits)
{
    // Both changes go into a single apply call, whose result is returned.
    return settings.apply({platform::SettingsStore::textChange(kGroup, kWideKey, limitText(limits.wideScript)),
                           platform::SettingsStore::textChange(kGroup, kOtherKey, limitText(limits.otherScript))});
}

} // namespace quillon::editor
