/*
 * Reads an ASS header line by line, keeping the settings and style lines it wants, and converts
 * event text to plain text and back. Line breaks and braces survive the way from plain text to ASS
 * and back, but override blocks are lost for good and \h returns as an ordinary blank.
 */
#include "subtitle/ass_script.h"

#include <strings.h>

namespace quillon::subtitle {
namespace {

bool startsWithNoCase(std::string_view line, std::string_view prefix)
{
    // The size is tested first because a string_view need not end in a null, and strncasecmp()
    // could otherwise read past it.
    return line.size() >= prefix.size() && ::strncasecmp(line.data(), prefix.data(), prefix.size()) == 0;
}

} // namespace

AssScript assScriptFromHeader(std::string_view header)
{
    AssScript script;
    enum class Section { Other, Info, Styles } section = Section::Other;
    bool sawStyles = false;
    while (!header.empty()) {
        size_t lf = header.find('\n');
        std::string_view line = header.substr(0, lf);
        // Without a further LF this was the last line, and an empty header ends the loop.
        header = lf == std::string_view::npos ? std::string_view() : header.substr(lf + 1);
        // Removing the CR makes CR LF and LF headers give the same kept lines.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        if (line.front() == '[') {
            section = startsWithNoCase(line, "[Script Info]") ? Section::Info
                : startsWithNoCase(line, "[V4+ Styles]")      ? Section::Styles
                                                              : Section::Other;
            sawStyles = sawStyles || section == Section::Styles;
            continue;
        }
        if (section == Section::Info) {
            // The ASS writer puts out its own Title and ScriptType, so keeping these would double
            // them.
            if (line.front() == ';' || line.front() == '!' || startsWithNoCase(line, "Title:")
                || startsWithNoCase(line, "ScriptType:"))
                continue;
            script.info.append(line.data(), line.size()) += '\n';
        } else if (section == Section::Styles
                   && (startsWithNoCase(line, "Format:") || startsWithNoCase(line, "Style:"))) {
            script.styles.append(line.data(), line.size()) += '\n';
        }
    }
    // Without styles the settings go as well: a header holding just "PlayResX: 1280" gives an
    // empty script, so that foreign resolution is not combined with our default style.
    if (!sawStyles || script.styles.empty())
        return {};
    return script;
}

std::string assTextToPlain(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '{') {
            size_t close = text.find('}', i + 1);
            // "{\i1}Hi" becomes "Hi", while a brace that is never closed is kept as text: "{Hi"
            // stays "{Hi".
            if (close != std::string_view::npos) {
                i = close;
                continue;
            }
        } else if (c == '\\' && i + 1 < text.size()) {
            char next = text[i + 1];
            if (next == 'N' || next == 'n') {
                out += '\n';
                ++i;
                continue;
            }
            if (next == 'h') {
                out += ' ';
                ++i;
                continue;
            }
            // After another character the backslash itself is copied below, and that character is
            // looked at in the next round.
            if (next == '{' || next == '}') {
                out += next;
                ++i;
                continue;
            }
        } else if (c == '\r') {
            // CR LF counts as one break, a lone CR as one too; a lone LF is simply copied.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += '\n';
            continue;
        }
        out += c;
    }
    return out;
}

void appendAssText(std::string& out, std::string_view plain)
{
    for (char c : plain) {
        switch (c) {
        case '\n': out += "\\N"; break;
        // Dropping CR lets CR LF come out as a single \N.
        case '\r': break;
        case '{': out += "\\{"; break;
        case '}': out += "\\}"; break;
        default: out += c;
        }
    }
}

} // namespace quillon::subtitle
