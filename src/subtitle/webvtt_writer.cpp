#include "subtitle/webvtt_writer.h"

#include "subtitle/subtitle_file_writer.h"
#include "subtitle/text_encoding.h"

namespace quillon::subtitle {

int writeWebVtt(const std::string& path, const SubtitleList& list, std::string* errorText)
{
    return detail::writeCueFile(
        path, list, [](std::string& out) { out += "WEBVTT\r\n\r\n"; },
        [](std::string& out, const SubtitleEntry& entry) {
            entry.start.appendWebVttText(out);
            out += " --> ";
            entry.end.appendWebVttText(out);
            out += "\r\n";
            out += AnsiToUtf8(entry.text);
            out += "\r\n\r\n";
        },
        errorText);
}

} // namespace quillon::subtitle
