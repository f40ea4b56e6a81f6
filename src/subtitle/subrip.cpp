#include "subtitle/subrip.h"

#include "subtitle/cue_text_parser.h"
#include "subtitle/number_format.h"
#include "subtitle/subtitle_file_writer.h"
#include "platform/native_path.h"
#include "platform/whole_file.h"
#include "subtitle/opened_subtitle.h"

namespace quillon::subtitle {

namespace {

// One line of cue text as SubRip can hold it: every "-->" loses its arrow ("-- >"), so
// that no reader takes the line, or the line before it, for a cue's time line.
void appendTextLine(std::string& out, std::string_view line)
{
    for (size_t at = line.find("-->"); at != std::string_view::npos; at = line.find("-->")) {
        out.append(line.data(), at);
        out += "-- >";
        line.remove_prefix(at + 3);
    }
    out.append(line.data(), line.size());
}

} // namespace

void appendSubRipCue(std::string& out, const SubtitleEntry& entry)
{
    detail::appendPadded(out, entry.index, 0);
    out += "\r\n";
    entry.start.appendSubRipText(out);
    out += " --> ";
    entry.end.appendSubRipText(out);
    out += "\r\n";
    // A blank line would end the cue: blank lines inside the text are left out. Text
    // without any line still gets its (empty) text line, as the layout has one.
    bool anyLine = false;
    std::string_view rest = entry.text;
    while (!rest.empty() || !anyLine) {
        size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find_first_not_of(" \t") != std::string_view::npos) {
            appendTextLine(out, line);
            out += "\r\n";
            anyLine = true;
        } else if (rest.empty() && !anyLine) {
            out += "\r\n";
            break;
        }
    }
    out += "\r\n";
}

int writeSubRip(const std::string& path, const SubtitleList& list, std::string* errorText)
{
    return detail::writeCueFile(path, list, [](std::string&) {}, appendSubRipCue, errorText);
}

int readSubRip(const std::string& path, SubtitleList& list)
{
    std::optional<std::string> bytes = platform::readWholeFile(platform::toNativePath(path), kMaxSubtitleFileBytes);
    if (!bytes)
        return 0;
    return parseCueText(*bytes, list, CueIndexForm::Single) ? 1 : 0;
}

} // namespace quillon::subtitle
