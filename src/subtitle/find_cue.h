#pragma once

#include "subtitle/subtitle_entry.h"

#include <cstddef>
#include <optional>

namespace quillon::subtitle {

// The position of the cue shown at `seconds`: the first entry in list order with
// start <= seconds <= end, so overlapping cues resolve to the earlier one.
std::optional<size_t> findCueAt(const SubtitleList& list, double seconds);

} // namespace quillon::subtitle
