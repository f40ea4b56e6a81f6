/*
 * Turns the aligner's cues into SubRip text or a SubRip file. Both routes first build a subtitle
 * list with toList, then hand it to the shared subtitle code, so text and file get the same
 * numbering and times.
 */
#include "subrip_output.h"

#include "subtitle/subrip.h"

namespace quillon::align {
namespace {

subtitle::TimeCode timeCode(int ms)
{
    // Negative times become 0. For example, 3723004 ms splits into 1 h, 2 min, 3 s and 4 ms.
    ms = std::max(ms, 0);
    subtitle::TimeCode code;
    code.hours = static_cast<int16_t>(ms / 3600000);
    code.minutes = static_cast<int16_t>(ms / 60000 % 60);
    code.seconds = static_cast<int16_t>(ms / 1000 % 60);
    code.milliseconds = static_cast<int16_t>(ms % 1000);
    return code;
}

subtitle::SubtitleList toList(const std::vector<CueTiming>& cues)
{
    subtitle::SubtitleList list;
    int index = 1;
    for (const CueTiming& cue : cues) {
        subtitle::SubtitleEntry entry;
        // Numbers follow the order of the vector from 1; cues are not sorted by time.
        entry.index = index++;
        entry.status = cue.flagged ? subtitle::kFlaggedCueStatus : 0;
        entry.start = timeCode(cue.startMs);
        entry.end = timeCode(cue.endMs);
        entry.text = cue.text;
        list.push_back(std::move(entry));
    }
    return list;
}

} // namespace

std::string subRipTime(int ms)
{
    return timeCode(ms).toSubRipText();
}

std::string formatSubRip(const std::vector<CueTiming>& cues)
{
    std::string out;
    for (const subtitle::SubtitleEntry& entry : toList(cues))
        subtitle::appendSubRipCue(out, entry);
    return out;
}

bool writeSubRipFile(const std::string& path, const std::vector<CueTiming>& cues, std::string& error)
{
    // writeSubRip reports success as 0, which becomes true here.
    return subtitle::writeSubRip(path, toList(cues), &error) == 0;
}

} // namespace quillon::align
