/*
 * Chooses how a cue list becomes a file and whether its text survives the chosen encoding. A
 * path's extension gives the format; writeSubtitles then derives one OutputEncoding from the
 * format and the save options and hands writeCueFile the header and cue formatter that belong to
 * the format. Encoding names go through upper() first, because the later comparisons are exact and
 * case-sensitive. firstUnencodable is a separate question to ask before saving: it writes nothing
 * and finds a loss by converting the text there and back.
 */
#include "subtitle/subtitle_format.h"

#include "text/code_page.h"
#include "subtitle/ass_writer.h"
#include "subtitle/subrip.h"
#include "subtitle/subtitle_file_writer.h"
#include "text/utf8.h"
#include "subtitle/webvtt_writer.h"

#include <strings.h>

namespace quillon::subtitle {
namespace {

// Changes only a to z, independent of the locale, so "gbk" and "GBK" compare equal below. The
// spelling without a hyphen is folded too: "utf8" becomes "UTF-8".
std::string upper(std::string_view name)
{
    std::string out;
    for (char c : name)
        out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out == "UTF8" ? "UTF-8" : out;
}

// Expects a name that has been through upper(); "utf-8" in lower case would not match.
bool isUnicode(const std::string& encoding)
{
    return encoding.starts_with("UTF-");
}

// `from` must name what the formatter really builds: SubRip cues are appended in the code page,
// ASS and WebVTT text in UTF-8. A wrong `from` would garble the text in conversion.
detail::OutputEncoding outputEncoding(SubtitleFormat format, const SubtitleSaveOptions& options)
{
    detail::OutputEncoding out;
    out.from = format == SubtitleFormat::SubRip ? upper(text::codePage()) : "UTF-8";
    // WebVTT ignores the requested encoding. When `to` ends up equal to `from`, the text is
    // written as built.
    out.to = format == SubtitleFormat::WebVtt || options.encoding.empty() ? out.from : upper(options.encoding);
    // The bare name leaves the byte order open, so it is fixed here to match the mark chosen
    // below.
    if (out.to == "UTF-16")
        out.to = "UTF-16LE";
    // UTF-16 always carries its mark: without one no reader can tell it.
    if (out.to == "UTF-16LE")
        out.mark = "\xFF\xFE";
    else if (out.to == "UTF-16BE")
        out.mark = "\xFE\xFF";
    else if (out.to == "UTF-8" && options.byteOrderMark)
        out.mark = "\xEF\xBB\xBF";
    return out;
}

} // namespace

std::optional<SubtitleFormat> subtitleFormatForPath(std::string_view path)
{
    // The folder part is cut off first, so that the dot in "/films.old/clip" is not taken for the
    // start of an extension.
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    // A name that is only an extension (".srt") has none, as for the file system's tools.
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    // strcasecmp needs a terminated string, which a view into the path does not promise.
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
    // Reached only by a value outside the enum; the switch covers each named format.
    return ".srt";
}

std::string titleForPath(std::string_view path)
{
    // Only the last extension goes: "/films/clip.en.srt" gives "clip.en", while ".srt" stays whole
    // because its dot comes first.
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

int writeSubtitles(const std::string& path, const SubtitleList& list, SubtitleFormat format,
                   const SubtitleSaveOptions& options, std::string* errorText)
{
    // Collected locally, so the caller's errorText is touched only on failure and a null pointer
    // needs no care until then.
    std::string error;
    const detail::OutputEncoding encoding = outputEncoding(format, options);
    int written = -1;
    switch (format) {
    case SubtitleFormat::SubRip:
        written = detail::writeCueFile(path, list, [](std::string&) {}, appendSubRipCue, &error, encoding);
        break;
    case SubtitleFormat::Ass: {
        // Stands in when the options bring no script. It must outlive the writeCueFile call, since
        // the header lambda holds `script` by reference.
        const AssScript noScript;
        const AssScript& script = options.ass ? *options.ass : noScript;
        // A script without styles counts here the same as no script.
        const bool keepFields = !script.styles.empty();
        written = detail::writeCueFile(
            path, list, [&](std::string& out) { appendAssHeader(out, options.title, script); },
            [keepFields](std::string& out, const SubtitleEntry& e) { appendAssDialogue(out, e, keepFields); }, &error,
            encoding);
        break;
    }
    case SubtitleFormat::WebVtt:
        // The signature line and the blank line after it must come before the first cue, also when
        // the list is empty.
        written = detail::writeCueFile(path, list, [](std::string& out) { out += "WEBVTT\r\n\r\n"; },
                                       appendWebVttCue, &error, encoding);
        break;
    }
    // The path is code-page text but errorText is UTF-8, hence the conversion in the fallback
    // message.
    if (written != 0 && errorText)
        *errorText = error.empty() ? "cannot write " + text::codePageToUtf8(path) : error;
    return written == 0 ? 0 : -1;
}

std::optional<UnencodableCharacter> firstUnencodable(const SubtitleList& list, std::string_view encodingName)
{
    const std::string encoding = upper(encodingName);
    const std::string page = upper(text::codePage());
    if (encoding.empty() || isUnicode(encoding) || encoding == page || encoding == "GB18030")
        return std::nullopt; // holds whatever the code page holds
    // Usually everything fits: one conversion of all texts tells, instead of one per cue.
    std::string all;
    for (const SubtitleEntry& e : list)
        (all += e.text) += '\n';
    // UTF-8 is the common ground for the comparison: a character the target lacks comes back from
    // the round trip as something else, or not at all.
    const std::string allUtf8 = text::codePageToUtf8(all);
    const std::string allThere = text::convertEncoding(allUtf8, "UTF-8", encoding.c_str());
    if (text::convertEncoding(allThere, encoding.c_str(), "UTF-8") == allUtf8)
        return std::nullopt;
    // Only reached when something is lost, so the slower search per cue, and then per character,
    // is paid for only then.
    for (size_t position = 0; position < list.size(); ++position) {
        const std::string utf8 = text::codePageToUtf8(list[position].text);
        const std::string there = text::convertEncoding(utf8, "UTF-8", encoding.c_str());
        if (text::convertEncoding(there, encoding.c_str(), "UTF-8") == utf8)
            continue;
        // Somewhere in this cue: find the character.
        size_t line = 1;
        for (size_t at = 0; at < utf8.size();) {
            size_t from = at;
            text::decodeUtf8(utf8, at);
            std::string_view character(utf8.data() + from, at - from);
            if (character == "\n") {
                ++line;
                continue;
            }
            std::string one = text::convertEncoding(character, "UTF-8", encoding.c_str());
            if (text::convertEncoding(one, encoding.c_str(), "UTF-8") != character)
                return UnencodableCharacter {position, line, std::string(character)};
        }
    }
    return std::nullopt;
}

} // namespace quillon::subtitle
