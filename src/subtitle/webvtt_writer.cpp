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

int writeWebVtt(const std::string& path, const SubtitleList& list, std::string* errorText)
{
    return detail::writeCueFile(
        path, list, [](std::string& out) { out += "WEBVTT\r\n\r\n"; },
        [](std::string& out, const SubtitleEntry& entry) {
            entry.start.appendWebVttText(out);
            out += " --> ";
            entry.end.appendWebVttText(out);
            out += "\r\n";
            out += withoutArrows(AnsiToUtf8(entry.text));
            out += "\r\n\r\n";
        },
        errorText);
}

} // namespace quillon::subtitle
