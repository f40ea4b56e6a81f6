#include "subtitle/ass_writer.h"

#include "subtitle/subtitle_file_writer.h"
#include "subtitle/text_encoding.h"

namespace quillon::subtitle {
namespace {

constexpr const char* kScriptInfoHead =
    "[Script Info]\r\n"
    "; This is an Advanced Sub Station Alpha v4+ script.\r\n"
    "Title: ";

constexpr const char* kHeaderTail =
    "\r\n"
    "ScriptType: v4.00+\r\n"
    "Collisions: Normal\r\n"
    "PlayDepth: 0\r\n"
    "\r\n"
    "[V4+ Styles]\r\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
    "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
    "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\r\n"
    "Style: Default, Arial, 20, &H00FFFFFF, &H0300FFFF, &H00000000, &H02000000, 0, 0, 0, 0, "
    "100, 100, 0, 0, 1, 2, 1, 2, 10, 10, 10, 1\r\n"
    "\r\n"
    "[Events]\r\n"
    "Format: Layer, Start, End, Style, Actor, MarginL, MarginR, MarginV, Effect, Text\r\n";

} // namespace

int writeAss(const std::string& path, const SubtitleList& list, const std::string& title,
             std::string* errorText)
{
    return detail::writeCueFile(
        path, list,
        [&title](std::string& out) {
            out += kScriptInfoHead;
            out += AnsiToUtf8(title);
            out += kHeaderTail;
        },
        [](std::string& out, const SubtitleEntry& entry) {
            out += "Dialogue: 0,";
            entry.start.appendAssText(out);
            out += ',';
            entry.end.appendAssText(out);
            out += ",Default,,0,0,0,,";
            out += AnsiToUtf8(entry.text);
            out += "\r\n";
        },
        errorText);
}

} // namespace quillon::subtitle
