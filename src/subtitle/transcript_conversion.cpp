/*
 * Turns a transcript of unknown encoding into code-page text in a new file, or tells the caller
 * why it did not. The source is read whole, brought to UTF-8 by byte-order mark, UTF-8 check or
 * GB18030, in that order, and then converted and written through AtomicFile. Text already valid in
 * a code page other than UTF-8 ends the work early, with nothing written. The result starts as
 * kTranscriptNotConverted and changes only where an outcome is certain, so the plain early returns
 * report a failed read, write or allocation.
 */
#include "subtitle/transcript_conversion.h"

#include "platform/atomic_file.h"
#include "platform/native_path.h"
#include "platform/whole_file.h"
#include "subtitle/opened_subtitle.h"
#include "subtitle/text_encoding.h"
#include "text/code_page.h"
#include "text/decoding.h"

#include <new>
#include <string_view>

namespace quillon::subtitle {
namespace {

// True when the bytes survive a trip through UTF-8 unchanged in `encoding`.
bool validIn(std::string_view bytes, const std::string& encoding, std::string* utf8 = nullptr)
{
    // Replaced or dropped bytes do not come back the same, so the comparison reveals them without
    // an error report from the converter.
    std::string wide = text::convertEncoding(bytes, encoding.c_str(), "UTF-8");
    bool clean = text::convertEncoding(wide, "UTF-8", encoding.c_str()) == bytes;
    if (utf8)
        *utf8 = std::move(wide);
    return clean;
}

// "line N": the first line valid neither as UTF-8 nor in `encoding`.
std::string firstBadLine(std::string_view text, const std::string& encoding)
{
    size_t number = 1;
    while (!text.empty()) {
        size_t lf = text.find('\n');
        // Without a further line feed, find gives npos and substr takes the rest, so a last line
        // without an ending is checked too.
        std::string_view line = text.substr(0, lf);
        if (!text::isValidUtf8(line) && !validIn(line, encoding))
            break;
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        ++number;
    }
    return "line " + std::to_string(number) + " is neither UTF-8 nor " + encoding
        + " text: save the transcript as UTF-8 and try again";
}

} // namespace

TranscriptConversion convertTranscript(const std::string& sourcePath, const std::string& targetPath)
{
    TranscriptConversion out;
    std::optional<std::string> source = platform::readWholeFile(platform::toNativePath(sourcePath), kMaxSubtitleFileBytes);
    if (!source)
        return out;

    try {
        // UTF-16, told by its byte-order mark, is read as the UTF-8 it stands for.
        std::string decoded;
        // A view of `source` or `decoded`, so both must stay alive and unchanged while it is in
        // use.
        std::string_view text = *source;
        out.encoding = "UTF-8";
        if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
            // The first byte alone tells the two marks apart. The mark itself is skipped and does
            // not reach the decoded text.
            out.encoding = text[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
            decoded = text::convertEncoding(text.substr(2), out.encoding.c_str(), "UTF-8");
            text = decoded;
        }
        // Must come after the UTF-16 step: there a plain "A" is the bytes 41 00, and ordinary text
        // would seem to hold NULs.
        out.holdsNul = text.find('\0') != std::string_view::npos;
        const int utf8 = DetectUtf8(text);
        if (utf8 == kUtf8WithMark)
            text.remove_prefix(3);
        // Four-byte forms (emoji, rare hanzi) are UTF-8 too, though DetectUtf8 says no.
        if (utf8 == kNotUtf8 && !text::isValidUtf8(text)) {
            const std::string page = text::codePage();
            // With UTF-8 as the code page the test would be pointless, since the text has just
            // failed as UTF-8. The code page goes before GB18030 so that text the upload can take
            // as it is stays unconverted.
            if (!text::codePageIsUtf8() && validIn(text, page)) {
                out.encoding = page;
                out.result = kTranscriptNotUtf8;
                return out;
            }
            if (!validIn(text, "GB18030", &decoded)) {
                // No encoding fitted, so none is named.
                out.encoding.clear();
                out.result = kTranscriptUndecodable;
                out.error = firstBadLine(text, "GB18030");
                return out;
            }
            out.encoding = "GB18030";
            text = decoded;
        }

        std::string converted = Utf8ToAnsi(text);
        platform::AtomicFile target(platform::toNativePath(targetPath));
        // The order matters: the new content replaces the target only at commit, so stopping at a
        // failed open or write leaves an earlier file in place.
        if (!target.open() || !target.write(converted) || !target.commit())
            return out;
    } catch (const std::bad_alloc&) {
        return out;
    }
    out.result = kTranscriptConverted;
    return out;
}

int ConvertTranscriptToAnsi(const std::string& sourcePath, const std::string& targetPath)
{
    return convertTranscript(sourcePath, targetPath).result;
}

} // namespace quillon::subtitle
