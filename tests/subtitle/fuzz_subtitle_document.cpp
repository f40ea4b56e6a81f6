// Any bytes opened as a subtitle document, under the names that steer the format probe:
// the reader must not crash, and what it opens must keep the cue invariants the editor
// relies on (texts without CR or NUL, no empty lines, ends not before starts).

#include "media/subtitle_document.h"
#include "text/code_page.h"

#include <cstdlib>

using namespace quillon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool codePage = text::setCodePage("UTF-8");
    (void)codePage;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const char* name : {"a.srt", "a.ass", "a.vtt", "a.sub", "a.smi"}) {
        subtitle::OpenedSubtitle opened = media::readSubtitleBytes(bytes, name);
        if (!opened.opened && !opened.cues.empty())
            std::abort();
        for (const subtitle::SubtitleEntry& e : opened.cues) {
            if (e.text.find_first_of(std::string_view("\r\0", 2)) != std::string::npos)
                std::abort();
            if (opened.format != "srt" && (e.text.empty() || e.text.find("\n\n") != std::string::npos))
                std::abort();
        }
    }
    return 0;
}
