#pragma once
// Exact millisecond arithmetic on TimeCode for the editor, which moves cues by whole
// milliseconds and must store exactly the time it shows (TimeCode::fromSeconds goes
// through a double and can lose a millisecond).

#include "subtitle/time_code.h"

#include <cstdint>

namespace quillon::subtitle {

inline int64_t toMilliseconds(const TimeCode& t)
{
    return (int64_t{t.hours} * 3600 + int64_t{t.minutes} * 60 + t.seconds) * 1000 + t.milliseconds;
}

// Negative times become 0; hours beyond the field's range are capped.
inline TimeCode fromMilliseconds(int64_t ms)
{
    if (ms < 0)
        ms = 0;
    constexpr int64_t kMax = int64_t{32767} * 3600000 + 3599999;
    if (ms > kMax)
        ms = kMax;
    TimeCode t;
    t.milliseconds = static_cast<int16_t>(ms % 1000);
    int64_t s = ms / 1000;
    t.seconds = static_cast<int16_t>(s % 60);
    t.minutes = static_cast<int16_t>((s / 60) % 60);
    t.hours = static_cast<int16_t>(s / 3600);
    return t;
}

} // namespace quillon::subtitle
