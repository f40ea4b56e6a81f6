#pragma once
// How fast a cue must be read: characters per second of its display time, and the limit
// above which it is too fast. Chinese characters carry more per character than Latin
// letters, so the two scripts have their own limits.

#include "subtitle/subtitle_entry.h"

#include <optional>

namespace quillon::subtitle {

struct ReadingSpeedLimits {
    double wideScript = 15.0; // text with Chinese, Japanese or Korean characters
    double otherScript = 20.0;
};

struct ReadingSpeed {
    double charactersPerSecond = 0; // blanks not counted
    bool wideScript = false;
};

// Nothing when the cue lasts no time at all (or less).
std::optional<ReadingSpeed> readingSpeed(const SubtitleEntry& entry);
// True when the cue is too fast to read, or has text and lasts no time.
bool tooFastToRead(const SubtitleEntry& entry, const ReadingSpeedLimits& limits);

} // namespace quillon::subtitle
