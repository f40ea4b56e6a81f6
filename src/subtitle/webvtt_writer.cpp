#include "subtitle/webvtt_writer.h"

#include "subtitle/subtitle_file_writer.h"
#include "subtitle/text_encoding.h"

namespace quillon::subtitle {
namespace {

// "-->" in a cue's text would read as a timing line: the reader would drop the cue's
// text or take it for another cue. Its '>' is written as the character reference.
std::string withoutArrows(std::string text)
{
    for (size_t at = text.find("-->"); at != std::string::npos; at = text.find("-->", at))
        text.replace(at + 2, 1, "&gt;");
    return text;
}

} // namespace

void appendWebVttCue(std::string& out, const SubtitleEntry& entry)
{
    entry.start.appendWebVttText(out);
    out += " --> ";
    entry.end.appendWebVttText(out);
    out += "\r\n";
    // A blank line ends a cue: the text's own blank lines are left out.
    std::string text = withoutArrows(AnsiToUtf8(entry.text));
    size_t from = 0;
    bool anyLine = false;
    while (from <= text.size()) {
        size_t lf = text.find('\n', from);
        if (lf == std::string::npos)
            lf = text.size();
        std::string_view line(text.data() + from, lf - from);
        if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
            out.append(line.data(), line.size());
            out += "\r\n";
            anyLine = true;
        }
        from = lf + 1;
    }
    if (!anyLine)
        out += "\r\n";
    out += "\r\n";
}

int writeWebVtt(const std::string& path, const SubtitleList& list, std::string* errorText)
{
    return detail::writeCueFile(path, list, [](std::string& out) { out += "WEBVTT\r\n\r\n"; }, appendWebVttCue,
                                errorText);
}

} // namespace quillon::subtitle
