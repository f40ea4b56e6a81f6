#include "subtitle/webvtt_writer.h"

#include "subtitle/subtitle_file_writer.h"
#include "subtitle/text_encoding.h"

#include <new>

namespace quillon::subtitle {

int writeWebVtt(const std::string& path, const SubtitleList& list, std::string* errorText)
{
    detail::SubtitleFileWriter file(path);
    if (!file.open())
        return file.finish(errorText);
    try {
        std::string& out = file.buffer();
        out += "WEBVTT\r\n\r\n";
        for (const SubtitleEntry& entry : list) {
            entry.start.appendWebVttText(out);
            out += " --> ";
            entry.end.appendWebVttText(out);
            out += "\r\n";
            out += AnsiToUtf8(entry.text);
            out += "\r\n\r\n";
            file.flushIfFull();
        }
    } catch (const std::bad_alloc&) {
        if (errorText)
            *errorText = "out of memory writing " + path;
        return -1;
    }
    return file.finish(errorText);
}

} // namespace quillon::subtitle
