#include "align/transcript.h"

#include "platform/code_page.h"

#include <cstdint>

namespace quillon::align {
namespace {

// Next code point of valid UTF-8 at `pos`, or -1 (and pos unchanged) for a bad sequence.
long nextCodePoint(std::string_view s, size_t& pos)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int length;
    long value;
    long minimum;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return -1;
    }
    if (pos + length > s.size())
        return -1;
    for (int i = 1; i < length; ++i) {
        unsigned char c = byte(pos + i);
        if ((c & 0xC0) != 0x80)
            return -1;
        value = (value << 6) | (c & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return -1;
    pos += length;
    return value;
}

bool isBlank(std::string_view utf8)
{
    size_t pos = 0;
    while (pos < utf8.size()) {
        long cp = nextCodePoint(utf8, pos);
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
        if (nextCodePoint(bytes, pos) < 0)
            return false;
    }
    return true;
}

Transcript decodeTranscript(std::string_view bytes)
{
    Transcript transcript;
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    bool utf8 = isValidUtf8(bytes);
    if (utf8 && bytes.substr(0, bom.size()) == bom)
        bytes.remove_prefix(bom.size());
    transcript.encoding = utf8 ? "UTF-8" : "GBK";

    // GBK trail bytes are never CR or LF, so splitting the raw bytes is safe in both encodings.
    size_t begin = 0;
    while (begin <= bytes.size()) {
        size_t end = bytes.find('\n', begin);
        if (end == std::string_view::npos)
            end = bytes.size();
        std::string_view line = bytes.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty()) {
            std::string text = utf8 ? std::string(line)
                                    : platform::convertEncoding(line, "GBK", "UTF-8");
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
