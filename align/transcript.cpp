/*
 * Splits a transcript into lines, keeping each line's original bytes beside a UTF-8 copy. The
 * encoding is decided once for the whole input, before splitting, and then steers both the
 * byte-order mark and the conversion of each line.
 */
#include "align/transcript.h"

#include "text/code_page.h"
#include "text/utf8.h"

#include <cstdint>

namespace quillon::align {
namespace {

bool isBlank(std::string_view utf8)
{
    size_t pos = 0;
    while (pos < utf8.size()) {
        long cp = text::decodeUtf8(utf8, pos);
        // A malformed sequence counts as content, so such a line is kept rather than dropped as
        // blank.
        if (cp < 0)
            return false;
        bool space = cp == ' ' || cp == '\t' || cp == '\r' || cp == '\v' || cp == '\f'
                     || cp == 0xA0 || cp == 0x3000 || cp == 0xFEFF || (cp >= 0x2000 && cp <= 0x200B);
        if (!space)
            return false;
    }
    return true;
}

} // namespace

bool isValidUtf8(std::string_view bytes)
{
    size_t pos = 0;
    while (pos < bytes.size()) {
        if (text::decodeUtf8(bytes, pos) < 0)
            return false;
    }
    return true;
}

Transcript decodeTranscript(std::string_view bytes)
{
    Transcript transcript;
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    // One malformed sequence anywhere makes the whole transcript GBK; empty input counts as UTF-8.
    bool utf8 = isValidUtf8(bytes);
    if (utf8 && bytes.substr(0, bom.size()) == bom)
        bytes.remove_prefix(bom.size());
    transcript.encoding = utf8 ? "UTF-8" : "GBK";

    // GBK trail bytes are never CR or LF, so splitting the raw bytes is safe in both encodings.
    size_t begin = 0;
    // The test allows begin to equal the size, which happens after a final line feed; that last
    // slice is empty and adds no line.
    while (begin <= bytes.size()) {
        size_t end = bytes.find('\n', begin);
        if (end == std::string_view::npos)
            end = bytes.size();
        std::string_view line = bytes.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty()) {
            std::string text = utf8 ? std::string(line)
                                    : text::convertEncoding(line, "GBK", "UTF-8");
            // Blankness is judged on the UTF-8 form because isBlank compares code points, such as
            // the ideographic space U+3000.
            if (!isBlank(text))
                transcript.lines.push_back({std::string(line), std::move(text)});
        }
        if (end == bytes.size())
            break;
        begin = end + 1;
    }
    return transcript;
}

} // namespace quillon::align
