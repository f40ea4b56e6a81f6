// Transcript decoding and splitting, and what each line is turned into for synthesis, on
// arbitrary bytes: no crash, and the documented shape of the result.
#include "align/speech_plan.h"
#include "align/transcript.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace quillon::align;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Transcript transcript = decodeTranscript(bytes);
    if (transcript.encoding != "UTF-8" && transcript.encoding != "GBK")
        std::abort();
    size_t rawBytes = 0;
    for (const TranscriptLine& line : transcript.lines) {
        if (line.raw.empty() || line.raw.find('\n') != std::string::npos || !isValidUtf8(line.utf8))
            std::abort();
        if (transcript.encoding == "UTF-8" && line.raw != line.utf8)
            std::abort();
        rawBytes += line.raw.size();
        for (Language language : {Language::Auto, Language::Mandarin, Language::English}) {
            for (const SpeechRun& run : planSpeech(line.utf8, language)) {
                if (run.text.empty() || !isValidUtf8(run.text))
                    std::abort();
            }
        }
    }
    if (rawBytes > size)
        std::abort();
    return 0;
}
