// Any bytes through DetectUtf8 (checked against a plain reading of its rules) and the
// code page conversions, in GBK and in UTF-8.

#include "text/code_page.h"
#include "subtitle/text_encoding.h"

#include <cstdlib>

using namespace quillon::subtitle;

namespace {

int plainDetect(const uint8_t* b, size_t n)
{
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return 2;
    size_t i = 0;
    while (i < n) {
        size_t need = b[i] < 0x80 ? 1 : b[i] < 0xC0 ? 0 : b[i] < 0xE0 ? 2 : b[i] < 0xF0 ? 3 : 0;
        if (need == 0)
            return 0;
        if (i + need > n)
            return 1;
        for (size_t k = 1; k < need; ++k)
            if (b[i + k] < 0x80 || b[i + k] > 0xBF)
                return 0;
        i += need;
    }
    return 1;
}

// Strict UTF-8 of the forms a converter may produce (up to four bytes).
bool validUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t need = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (need == 0 || i + need > s.size())
            return false;
        for (size_t k = 1; k < need; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += need;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (DetectUtf8(data, size) != plainDetect(data, size))
        std::abort();

    // The conversions cost far more per byte; a short prefix reaches all their paths.
    bytes = bytes.substr(0, 4096);
    for (const char* page : {"GBK", "UTF-8"}) {
        quillon::text::setCodePage(page);
        std::string utf8 = AnsiToUtf8(bytes);
        if (!validUtf8(utf8))
            std::abort();
        (void)Utf8ToAnsi(bytes);
        // With a UTF-8 code page, valid text passes through both ways unchanged.
        if (std::string_view(page) == "UTF-8" && AnsiToUtf8(Utf8ToAnsi(utf8)) != utf8)
            std::abort();
    }
    return 0;
}
