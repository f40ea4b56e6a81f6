/*
 * Scans the list from the front without assuming the cues are sorted; no match gives nullopt.
 */
#include "subtitle/find_cue.h"

namespace quillon::subtitle {

std::optional<size_t> findCueAt(const SubtitleList& list, double seconds)
{
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].start.toSeconds() <= seconds && seconds <= list[i].end.toSeconds())
            return i;
    }
    return std::nullopt;
}

} // namespace quillon::subtitle
