#include "subtitle/subtitle_format.h"

#include "platform/code_page.h"
#include "subtitle/ass_writer.h"
#include "subtitle/subrip.h"
#include "subtitle/webvtt_writer.h"

#include <strings.h>

namespace quillon::subtitle {

std::optional<SubtitleFormat> subtitleFormatForPath(std::string_view path)
{
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    // A name that is only an extension (".srt") has none, as for the file system's tools.
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    std::string extension(name.substr(dot));
    for (SubtitleFormat format : {SubtitleFormat::SubRip, SubtitleFormat::Ass, SubtitleFormat::WebVtt}) {
        if (::strcasecmp(extension.c_str(), subtitleFormatExtension(format)) == 0)
            return format;
    }
    return std::nullopt;
}

const char* subtitleFormatExtension(SubtitleFormat format)
{
    switch (format) {
    case SubtitleFormat::SubRip: return ".srt";
    case SubtitleFormat::Ass: return ".ass";
    case SubtitleFormat::WebVtt: return ".vtt";
    }
    return ".srt";
}

std::string titleForPath(std::string_view path)
{
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

int writeSubtitles(const std::string& path, const SubtitleList& list, SubtitleFormat format, const std::string& title,
                   std::string* errorText)
{
    std::string error;
    int written = -1;
    switch (format) {
    case SubtitleFormat::SubRip: written = writeSubRip(path, list, &error); break;
    case SubtitleFormat::Ass: written = writeAss(path, list, title, &error); break;
    case SubtitleFormat::WebVtt: written = writeWebVtt(path, list, &error); break;
    }
    if (written != 0 && errorText)
        *errorText = error.empty() ? "cannot write " + platform::codePageToUtf8(path) : error;
    return written == 0 ? 0 : -1;
}

} // namespace quillon::subtitle
