#pragma once
// One point in time of a cue, kept as the four fields it was read or typed with.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon::subtitle {

struct TimeCode {
    // Not normalised: "00:00:75,000" keeps 75 in seconds.
    int16_t hours = 0;
    int16_t minutes = 0;
    int16_t seconds = 0;
    int16_t milliseconds = 0;

    double toSeconds() const;
    // The waveform's unit (10 ms), truncated toward zero.
    int32_t toCentiseconds() const;

    // Every field truncated toward zero, so 1.001 s (stored just below) gives 1 s 0 ms.
    static TimeCode fromSeconds(double x);
    // Reads "%02d:%02d:%02d,%03d" as scanf does: at most two digits per field and three
    // for milliseconds; fields after the first mismatch stay 0. Grid cells and the time
    // words of SubRip files and recognition results rely on exactly these widths.
    static TimeCode parse(std::string_view text);

    // "%02d:%02d:%02d,%03d" — SubRip time lines and grid cells.
    std::string toSubRipText() const;
    // "%02d:%02d:%02d.%03d"
    std::string toWebVttText() const;
    // "%01d:%02d:%02d.%02d" with milliseconds / 10.
    std::string toAssText() const;
    // "%d:%d:%d" of hours, minutes and seconds: the upload's duration text.
    std::string toUploadText() const;

    // Appending forms for the writers, which build whole files in one buffer.
    void appendSubRipText(std::string& out) const;
    void appendWebVttText(std::string& out) const;
    void appendAssText(std::string& out) const;

    friend bool operator==(const TimeCode&, const TimeCode&) = default;
};

} // namespace quillon::subtitle
