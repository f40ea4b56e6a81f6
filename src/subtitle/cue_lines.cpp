/*
 * Tidies a cue's text in one pass, cutting line by line from the front of the view and copying
 * what is left.
 */
#include "subtitle/cue_lines.h"

namespace quillon::subtitle {

std::string cueLines(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos)
            continue;
        // The length counts both ends: "  ab " has first 2 and last 3, so 2 bytes.
        line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
        if (!out.empty())
            out += '\n';
        out.append(line.data(), line.size());
    }
    return out;
}

} // namespace quillon::subtitle
