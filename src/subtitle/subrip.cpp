#include "subtitle/subrip.h"

#include "subtitle/cue_text_parser.h"
#include "subtitle/number_format.h"
#include "subtitle/subtitle_file_writer.h"
#include "subtitle/whole_file.h"

namespace quillon::subtitle {

void appendSubRipCue(std::string& out, const SubtitleEntry& entry)
{
    detail::appendPadded(out, entry.index, 0);
    out += "\r\n";
    entry.start.appendSubRipText(out);
    out += " --> ";
    entry.end.appendSubRipText(out);
    out += "\r\n";
    out += entry.text;
    out += "\r\n\r\n";
}

int writeSubRip(const std::string& path, const SubtitleList& list, std::string* errorText)
{
    return detail::writeCueFile(path, list, [](std::string&) {}, appendSubRipCue, errorText);
}

int readSubRip(const std::string& path, SubtitleList& list)
{
    std::optional<std::string> bytes = detail::readWholeFile(path);
    if (!bytes)
        return 0;
    return parseCueText(*bytes, list, CueIndexForm::Single) ? 1 : 0;
}

} // namespace quillon::subtitle
