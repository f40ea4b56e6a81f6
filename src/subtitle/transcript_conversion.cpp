#include "subtitle/transcript_conversion.h"

#include "platform/atomic_file.h"
#include "platform/code_page.h"
#include "platform/native_path.h"
#include "subtitle/text_encoding.h"
#include "subtitle/whole_file.h"

#include <new>
#include <string_view>

namespace quillon::subtitle {

int ConvertTranscriptToAnsi(const std::string& sourcePath, const std::string& targetPath)
{
    std::optional<std::string> source = detail::readWholeFile(sourcePath);
    if (!source)
        return kTranscriptNotConverted;

    // UTF-16, told by its byte-order mark, is read as the UTF-8 it stands for.
    std::string fromUtf16;
    std::string_view text = *source;
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
        const char* charset = text[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
        try {
            fromUtf16 = platform::convertEncoding(text.substr(2), charset, "UTF-8");
        } catch (const std::bad_alloc&) {
            return kTranscriptNotConverted;
        }
        text = fromUtf16;
    }
    switch (DetectUtf8(text)) {
    case kNotUtf8:
        return kTranscriptNotUtf8;
    case kUtf8WithMark:
        text.remove_prefix(3);
        break;
    default:
        break;
    }

    try {
        std::string converted = Utf8ToAnsi(text);
        platform::AtomicFile target(platform::toNativePath(targetPath));
        if (!target.open() || !target.write(converted) || !target.commit())
            return kTranscriptNotConverted;
    } catch (const std::bad_alloc&) {
        return kTranscriptNotConverted;
    }
    return kTranscriptConverted;
}

} // namespace quillon::subtitle
