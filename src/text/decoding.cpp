/*
 * Picks an encoding for raw bytes, then decodes them into the code page or into UTF-8.
 * chooseEncoding settles the encoding and strips the mark, and toUtf8 decodes what is left and
 * reports damage; both public decoders run them in that order. Candidates other than UTF-8 are
 * tested by decoding, encoding again and comparing.
 */
#include "text/decoding.h"

#include "text/code_page.h"
#include "text/utf8.h"

#include <cctype>

namespace quillon::text {

namespace {

// Gives UTF-8 the same spelling codePage() uses, so that names can be compared as plain strings.
std::string upper(std::string_view name)
{
    std::string out;
    for (char c : name)
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out == "UTF8" ? "UTF-8" : out;
}

// True when the bytes survive a trip through UTF-8 unchanged, so none was replaced.
bool decodesCleanly(std::string_view bytes, const std::string& encoding, std::string& utf8)
{
    // Filled even when the answer is false: toUtf8 then keeps this text with its replacements.
    utf8 = convertEncoding(bytes, encoding.c_str(), "UTF-8");
    return convertEncoding(utf8, "UTF-8", encoding.c_str()) == bytes;
}

// The UTF-8 form of `body` read as out.encoding; sets `damaged`.
std::string toUtf8(DecodedText& out, std::string_view body)
{
    std::string utf8;
    if (out.encoding == "UTF-8") {
        // Valid UTF-8 is copied as it is; the conversion to itself runs only to replace the bad
        // bytes.
        out.damaged = !isValidUtf8(body);
        utf8 = out.damaged ? convertEncoding(body, "UTF-8", "UTF-8") : std::string(body);
    } else {
        out.damaged = !decodesCleanly(body, out.encoding, utf8);
    }
    return utf8;
}

// Decides the encoding as decodeText documents it; returns the bytes after any mark.
std::string_view chooseEncoding(DecodedText& out, std::string_view bytes, std::string_view encoding)
{
    // substr stops at the end of the input, so bytes shorter than the mark simply compare unequal.
    auto startsWith = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    const std::string_view utf8Mark("\xEF\xBB\xBF", 3);
    const std::string_view le("\xFF\xFE", 2);
    const std::string_view be("\xFE\xFF", 2);

    std::string_view body = bytes;
    if (!encoding.empty()) {
        out.encoding = upper(encoding);
        std::string_view mark = out.encoding == "UTF-8" ? utf8Mark
            : out.encoding == "UTF-16LE"                 ? le
            : out.encoding == "UTF-16BE"                 ? be
                                                         : std::string_view();
        // Only the mark of the given encoding is dropped; a UTF-8 mark in bytes to be read as GBK
        // stays in the body.
        if (!mark.empty() && startsWith(mark)) {
            out.byteOrderMark = true;
            body.remove_prefix(mark.size());
        }
    } else if (startsWith(utf8Mark)) {
        out.encoding = "UTF-8";
        out.byteOrderMark = true;
        body.remove_prefix(3);
    } else if (startsWith(le)) {
        out.encoding = "UTF-16LE";
        out.byteOrderMark = true;
        body.remove_prefix(2);
    } else if (startsWith(be)) {
        out.encoding = "UTF-16BE";
        out.byteOrderMark = true;
        body.remove_prefix(2);
    } else if (isValidUtf8(bytes)) {
        // Empty input and plain ASCII end up here too, whatever the code page is.
        out.encoding = "UTF-8";
    } else {
        // This name stands when neither candidate below fits. With a UTF-8 page, the bytes D6 D0
        // fail as UTF-8 (D0 is no continuation byte) but survive the GBK round trip, so GBK is
        // chosen.
        out.encoding = upper(codePage());
        std::string utf8;
        // GBK when it holds the text, so that saving back writes what GBK readers read.
        if (out.encoding == "UTF-8" || !decodesCleanly(bytes, out.encoding, utf8)) {
            for (const char* chinese : {"GBK", "GB18030"}) {
                if (decodesCleanly(bytes, chinese, utf8)) {
                    out.encoding = chinese;
                    break;
                }
            }
        }
    }
    return body;
}

} // namespace

bool isValidUtf8(std::string_view bytes)
{
    size_t pos = 0;
    while (pos < bytes.size()) {
        if (decodeUtf8(bytes, pos) < 0)
            return false;
    }
    return true;
}

DecodedText decodeText(std::string_view bytes, std::string_view encoding)
{
    DecodedText out;
    std::string_view body = chooseEncoding(out, bytes, encoding);
    std::string utf8 = toUtf8(out, body);
    if (codePageIsUtf8()) {
        out.text = std::move(utf8);
        return out;
    }
    // The bytes are already undamaged code-page text, so they are kept without a further
    // conversion.
    if (out.encoding == upper(codePage()) && !out.damaged) {
        out.text = std::string(body);
        return out;
    }
    out.text = utf8ToCodePage(utf8);
    // A character the page lacks comes back as '?' and no longer matches, as an emoji does with a
    // GBK page.
    out.lossy = codePageToUtf8(out.text) != utf8;
    return out;
}

DecodedText decodeTextToUtf8(std::string_view bytes, std::string_view encoding)
{
    DecodedText out;
    std::string_view body = chooseEncoding(out, bytes, encoding);
    out.text = toUtf8(out, body);
    return out;
}

} // namespace quillon::text
