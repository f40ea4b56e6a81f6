#include "subtitle/reading_speed.h"

#include "subtitle/text_encoding.h"

namespace quillon::subtitle {

std::optional<ReadingSpeed> readingSpeed(const SubtitleEntry& entry)
{
    double seconds = entry.end.toSeconds() - entry.start.toSeconds();
    if (seconds <= 0)
        return std::nullopt;
    std::string utf8 = AnsiToUtf8(entry.text);
    size_t characters = 0;
    ReadingSpeed speed;
    for (size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        char32_t cp = b;
        if (length > 1 && i + length <= utf8.size()) {
            cp = b & (0x7F >> length);
            for (size_t k = 1; k < length; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        if (cp != ' ' && cp != '\t' && cp != 0x3000)
            ++characters;
        if ((cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF))
            speed.wideScript = true;
        i += length;
    }
    speed.charactersPerSecond = static_cast<double>(characters) / seconds;
    return speed;
}

bool tooFastToRead(const SubtitleEntry& entry, const ReadingSpeedLimits& limits)
{
    auto speed = readingSpeed(entry);
    if (!speed)
        return !entry.text.empty();
    return speed->charactersPerSecond > (speed->wideScript ? limits.wideScript : limits.otherScript);
}

} // namespace quillon::subtitle
