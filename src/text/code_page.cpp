/*
 * Keeps one encoding name for the process behind a mutex and converts text with iconv, going
 * through UTF-32LE in the middle. The name is taken from the locale on first use, whether the
 * getter, the setter or a holder object comes first. Splitting a conversion into two passes tells
 * undecodable input apart from characters the target lacks, so the two get different replacements.
 */
#include "text/code_page.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace quillon::text {
namespace {

// Guards the two variables below. It is not recursive, so codePage() must not be called while it
// is held; localeCodePage() and iconvKnows() take no lock and may be.
std::mutex g_mutex;
std::string g_codePage; // empty until first use: then the locale's
int g_holders = 0;      // CodePageInUse objects alive

// codePageIsUtf8() compares with exactly "UTF-8", so both spellings must end up there; other names
// are only upper-cased, "gbk" to "GBK".
std::string normalisedName(std::string_view name)
{
    std::string lower;
    for (char c : name)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "utf8" || lower == "utf-8")
        return "UTF-8";
    std::string upper;
    for (char c : name)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

bool iconvKnows(const std::string& name)
{
    iconv_t cd = iconv_open("UTF-32LE", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
}

// Runs one iconv pass. On a byte sequence the converter refuses, `onFailure`
// writes a replacement and says how many input bytes to skip.
template <typename OnFailure>
bool runIconv(iconv_t cd, std::string_view in, std::string& out, OnFailure onFailure)
{
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buffer[4096];
    while (srcLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buffer, dst - buffer);
        if (rc != static_cast<size_t>(-1))
            continue;
        // The buffer is full, not the input bad: its bytes are already appended and src has moved
        // on, so the next round continues from there.
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL (sequence cut off at the end): replace and move on.
        size_t skip = onFailure(src, srcLeft, out);
        // Skipping nothing would loop forever, and skipping more than is left would wrap srcLeft
        // around.
        if (skip == 0 || skip > srcLeft)
            skip = srcLeft;
        src += skip;
        srcLeft -= skip;
    }
    // A null input makes iconv write whatever returns a stateful encoding to its initial state.
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, dst - buffer);
    return true;
}

} // namespace

// The first variable that is set and not empty decides alone: LC_ALL=C gives UTF-8 even when LANG
// names GBK. "de_DE.iso-8859-15@euro" yields "ISO-8859-15".
std::string localeCodePage()
{
    const char* vars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* var : vars) {
        const char* value = std::getenv(var);
        if (!value || !*value)
            continue;
        std::string_view locale(value);
        auto dot = locale.find('.');
        if (dot == std::string_view::npos)
            return "UTF-8"; // "C", "POSIX", "zh_CN" without a charset
        auto charset = locale.substr(dot + 1);
        charset = charset.substr(0, charset.find('@'));
        std::string name = normalisedName(charset);
        return iconvKnows(name) ? name : "UTF-8";
    }
    return "UTF-8";
}

std::string codePage()
{
    std::lock_guard lock(g_mutex);
    if (g_codePage.empty())
        g_codePage = localeCodePage();
    return g_codePage;
}

bool setCodePage(std::string_view name)
{
    std::string normal = normalisedName(name);
    if (normal.empty() || !iconvKnows(normal))
        return false;
    std::lock_guard lock(g_mutex);
    if (g_codePage.empty())
        g_codePage = localeCodePage();
    // Choosing the page already in use succeeds even while it is held.
    if (g_holders > 0 && normal != g_codePage)
        return false;
    g_codePage = normal;
    return true;
}

CodePageInUse::CodePageInUse()
{
    std::lock_guard lock(g_mutex);
    if (g_codePage.empty())
        g_codePage = localeCodePage();
    ++g_holders;
}

CodePageInUse::~CodePageInUse()
{
    std::lock_guard lock(g_mutex);
    --g_holders;
}

bool codePageIsUtf8()
{
    return codePage() == "UTF-8";
}

std::string convertEncoding(std::string_view text, const char* from, const char* to)
{
    if (text.empty())
        return {};
    iconv_t toWide = iconv_open("UTF-32LE", from);
    if (toWide == reinterpret_cast<iconv_t>(-1))
        return std::string(text);
    iconv_t fromWide = iconv_open(to, "UTF-32LE");
    if (fromWide == reinterpret_cast<iconv_t>(-1)) {
        iconv_close(toWide);
        return std::string(text);
    }

    std::string wide;
    // One byte is skipped per failure, so a three-byte character cut after two bytes at the end
    // becomes two U+FFFD.
    runIconv(toWide, text, wide, [](const char*, size_t, std::string& out) -> size_t {
        static const char replacement[4] = {'\xFD', '\xFF', 0, 0}; // U+FFFD
        out.append(replacement, 4);
        return 1;
    });

    std::string result;
    // In UTF-32LE each character is four bytes, so skipping four drops exactly the one the target
    // lacks.
    runIconv(fromWide, wide, result, [](const char*, size_t, std::string& out) -> size_t {
        out += '?';
        return 4;
    });
    iconv_close(toWide);
    iconv_close(fromWide);
    return result;
}

std::string codePageToUtf8(std::string_view text)
{
    std::string page = codePage();
    return convertEncoding(text, page.c_str(), "UTF-8");
}

std::string utf8ToCodePage(std::string_view text)
{
    std::string page = codePage();
    return convertEncoding(text, "UTF-8", page.c_str());
}

} // namespace quillon::text
