// Cue text of any bytes, in both index forms: the parser must not crash, must keep its
// invariants, and must agree with the literal scanf reading.

#include "reference_cue_parser.h"
#include "subtitle/cue_text_parser.h"

#include <cstdlib>

using namespace quillon::subtitle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (CueIndexForm form : {CueIndexForm::Single, CueIndexForm::Pair}) {
        SubtitleList fast;
        if (!parseCueText(text, fast, form))
            std::abort();
        for (const SubtitleEntry& e : fast) {
            // Lines joined by LF (file cues only), none of them empty, no CR or NUL.
            if (e.text.empty() || e.text.find_first_of(std::string_view("\r\0", 2)) != std::string::npos)
                std::abort();
            if (e.text.front() == '\n' || e.text.back() == '\n' || e.text.find("\n\n") != std::string::npos)
                std::abort();
            if (form == CueIndexForm::Pair && e.text.find('\n') != std::string::npos)
                std::abort();
            if (form == CueIndexForm::Single && e.status != 0)
                std::abort();
        }
        SubtitleList reference;
        quillon::test::referenceParseCueText(text, reference, form);
        if (fast != reference)
            std::abort();
    }
    return 0;
}
