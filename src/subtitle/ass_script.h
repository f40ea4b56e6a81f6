#pragma once
// What an ASS script holds besides its cues' times and texts: the script's settings and
// styles, and each event's placement. The FFmpeg reader fills them from a file and the
// ASS writer writes them back, so a script opened and saved again keeps its look.

#include <string>
#include <string_view>

namespace quillon::subtitle {

struct AssScript {
    // The [Script Info] lines other than comments, Title and ScriptType ("PlayResX: 1280",
    // "WrapStyle: 0", ...), UTF-8, each ending in LF.
    std::string info;
    // The [V4+ Styles] section's Format and Style lines, UTF-8, each ending in LF.
    std::string styles;

    bool empty() const { return info.empty() && styles.empty(); }
    friend bool operator==(const AssScript&, const AssScript&) = default;
};

// Takes the settings and styles out of an ASS script header (the text before [Events]).
// A header without a [V4+ Styles] section (SSA's [V4 Styles] has other fields) gives an
// empty script: its cues are then written with our own style.
AssScript assScriptFromHeader(std::string_view header);

// An event's fields other than its times and text, as a Dialogue line orders them:
// "Layer,Style,Name,MarginL,MarginR,MarginV,Effect". Empty means our own defaults.
inline constexpr std::string_view kDefaultAssFields = "0,Default,,0,0,0,";

// ASS event text as plain text: override blocks ({...}) go, \N and \n become line
// breaks (LF), \h a blank, and the escaped braces \{ \} plain braces. Line ends (CR,
// LF) in the event text itself become line breaks too.
std::string assTextToPlain(std::string_view text);
// Plain text as ASS event text: LF becomes \N, braces are escaped.
void appendAssText(std::string& out, std::string_view plain);

} // namespace quillon::subtitle
