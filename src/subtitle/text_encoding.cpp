#include "subtitle/text_encoding.h"

#include "text/code_page.h"

namespace quillon::subtitle {

std::string AnsiToUtf8(std::string_view text)
{
    return text::codePageToUtf8(text);
}

std::string Utf8ToAnsi(std::string_view text)
{
    return text::utf8ToCodePage(text);
}

int DetectUtf8(const void* buffer, size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return kUtf8WithMark;

    size_t i = 0;
    while (i < length) {
        unsigned char lead = bytes[i];
        size_t continuations;
        if (lead < 0x80)
            continuations = 0;
        else if (lead < 0xC0)
            return kNotUtf8;
        else if (lead < 0xE0)
            continuations = 1;
        else if (lead < 0xF0)
            continuations = 2;
        else
            return kNotUtf8;
        ++i;
        // A sequence the buffer cuts short ends the walk as UTF-8 before its bytes are
        // looked at: E9 41 counts, E9 41 41 does not.
        if (length - i < continuations)
            return kUtf8;
        for (size_t k = 0; k < continuations; ++k, ++i) {
            if ((bytes[i] & 0xC0) != 0x80)
                return kNotUtf8;
        }
    }
    return kUtf8;
}

} // namespace quillon::subtitle
