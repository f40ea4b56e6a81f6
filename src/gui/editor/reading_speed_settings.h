#pragma once
// The reading-speed limits the grid marks cues by, kept in the settings file (group
// "editor", keys "widecps" and "othercps", characters per second as decimal text).

#include "subtitle/reading_speed.h"

namespace quillon::platform {
class SettingsStore;
}

namespace quillon::editor {

// Limits a user may choose, in characters per second.
inline constexpr double kMinimumReadingSpeed = 1.0;
inline constexpr double kMaximumReadingSpeed = 100.0;

// The stored limits; the defaults for what is missing, unreadable or out of range.
subtitle::ReadingSpeedLimits readingSpeedLimits(const platform::SettingsStore& settings);
// False when the file could not be written (the limits then hold for this session only).
bool storeReadingSpeedLimits(platform::SettingsStore& settings, const subtitle::ReadingSpeedLimits& limits);

} // namespace quillon::editor
