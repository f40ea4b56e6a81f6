/*
 * Measures a cue's reading speed from its code points and display time, then compares it with the
 * limit for its script.
 */
#include "subtitle/reading_speed.h"

#include "subtitle/text_encoding.h"
#include "text/utf8.h"

namespace quillon::subtitle {

std::optional<ReadingSpeed> readingSpeed(const SubtitleEntry& entry)
{
    double seconds = entry.end.toSeconds() - entry.start.toSeconds();
    if (seconds <= 0)
        return std::nullopt;
    // Counting in UTF-8 makes each step one character, not one code-page byte.
    std::string utf8 = AnsiToUtf8(entry.text);
    size_t characters = 0;
    ReadingSpeed speed;
    for (size_t i = 0; i < utf8.size();) {
        const long cp = text::decodeUtf8(utf8, i);
        // Blanks and line breaks are not read.
        if (cp != ' ' && cp != '\t' && cp != '\n' && cp != 0x3000)
            ++characters;
        // One such character is enough to put the whole cue under the wide limit.
        if ((cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF))
            speed.wideScript = true;
    }
    speed.charactersPerSecond = static_cast<double>(characters) / seconds;
    return speed;
}

bool tooFastToRead(const SubtitleEntry& entry, const ReadingSpeedLimits& limits)
{
    auto speed = readingSpeed(entry);
    if (!speed)
        return !entry.text.empty();
    // Strictly greater: 30 wide characters in 2 seconds give 15.0, which passes a limit of 15.0.
    return speed->charactersPerSecond > (speed->wideScript ? limits.wideScript : limits.otherScript);
}

} // namespace quillon::subtitle
