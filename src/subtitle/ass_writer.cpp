/*
 * Builds the text of an ASS file from a header and one Dialogue line per cue; writeAss() hands
 * both steps to detail::writeCueFile() as callbacks and returns its result. Whether the script
 * brings styles decides two things together: which styles the header lists and whether cues keep
 * their own event fields. That way a kept style name is not written beneath a header that has only
 * our default style.
 */
#include "subtitle/ass_writer.h"

#include "subtitle/subtitle_file_writer.h"
#include "subtitle/text_encoding.h"

namespace quillon::subtitle {
namespace {

constexpr const char* kStyleFormat =
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
    "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
    "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\r\n";

// Kept lines end in LF; the file's end in CR LF.
void appendLines(std::string& out, const std::string& lines)
{
    size_t from = 0;
    while (from < lines.size()) {
        size_t lf = lines.find('\n', from);
        // A last line without LF still gets its line end: "a\nb" becomes "a\r\nb\r\n".
        if (lf == std::string::npos)
            lf = lines.size();
        out.append(lines, from, lf - from);
        out += "\r\n";
        from = lf + 1;
    }
}

// A title is one line.
void appendTitle(std::string& out, const std::string& title)
{
    // A line break in the title would start a new header line, so CR and LF each become a blank.
    for (char c : title)
        out += c == '\r' || c == '\n' ? ' ' : c;
}

} // namespace

void appendAssHeader(std::string& out, const std::string& title, const AssScript& script)
{
    out += "[Script Info]\r\n"
           "; This is an Advanced Sub Station Alpha v4+ script.\r\n"
           "Title: ";
    appendTitle(out, title);
    out += "\r\nScriptType: v4.00+\r\n";
    // Settings and styles are replaced separately. Our resolution matters to our style, whose font
    // size and margins are measured in script units.
    if (script.info.empty()) {
        out += "PlayResX: " + std::to_string(kAssPlayResX) + "\r\n";
        out += "PlayResY: " + std::to_string(kAssPlayResY) + "\r\n";
        out += "ScaledBorderAndShadow: yes\r\n"
               "WrapStyle: 0\r\n"
               "Collisions: Normal\r\n"
               "PlayDepth: 0\r\n";
    } else {
        appendLines(out, script.info);
    }
    out += "\r\n[V4+ Styles]\r\n";
    if (script.styles.empty()) {
        out += kStyleFormat;
        out += kAssDefaultStyle;
        out += "\r\n";
    } else {
        appendLines(out, script.styles);
    }
    // This column order is fixed and has to match what appendAssDialogue() writes, whatever script
    // the styles came from.
    out += "\r\n"
           "[Events]\r\n"
           "Format: Layer, Start, End, Style, Actor, MarginL, MarginR, MarginV, Effect, Text\r\n";
}

void appendAssDialogue(std::string& out, const SubtitleEntry& entry, bool keepFields)
{
    std::string_view fields = keepFields && !entry.assFields.empty() ? std::string_view(entry.assFields)
                                                                     : kDefaultAssFields;
    // The times belong between the layer and the other fields, so the fields are split at the
    // first comma. The defaults "0,Default,,0,0,0," give "0,<start>,<end>,Default,,0,0,0,,<text>".
    size_t comma = fields.find(',');
    out += "Dialogue: ";
    out += fields.substr(0, comma); // the layer
    out += ',';
    entry.start.appendAssText(out);
    out += ',';
    entry.end.appendAssText(out);
    out += ',';
    if (comma != std::string_view::npos)
        out += fields.substr(comma + 1);
    out += ',';
    // Conversion comes before escaping: in a double-byte code page such as GBK the second byte of
    // a character can equal a brace, and escaping it would break the character. The text is the
    // last column, so its commas need no escape.
    appendAssText(out, AnsiToUtf8(entry.text));
    out += "\r\n";
}

int writeAss(const std::string& path, const SubtitleList& list, const std::string& title, std::string* errorText)
{
    return writeAss(path, list, title, AssScript {}, errorText);
}

int writeAss(const std::string& path, const SubtitleList& list, const std::string& title, const AssScript& script,
             std::string* errorText)
{
    // Settings alone are not enough, since the kept fields name styles that only the script's own
    // style lines define.
    const bool keepFields = !script.styles.empty();
    return detail::writeCueFile(
        path, list, [&](std::string& out) { appendAssHeader(out, title, script); },
        [keepFields](std::string& out, const SubtitleEntry& entry) { appendAssDialogue(out, entry, keepFields); },
        errorText);
}

} // namespace quillon::subtitle
