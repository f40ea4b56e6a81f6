#pragma once
// The process-wide "ANSI code page": the narrow encoding in which cue text, paths and
// everything sent to the recognition service travel. Linux has no such notion, so we keep
// one setting for the process, defaulting to the locale's charset (UTF-8 when the locale
// names none), and convert with iconv.

#include <string>
#include <string_view>

namespace quillon::text {

// The current code page as an iconv name ("UTF-8", "GBK", ...).
std::string codePage();

// Selects the code page for the whole process. Returns false (and keeps the old one)
// when iconv does not know the name, or while a CodePageInUse lives and the name is
// another page.
bool setCodePage(std::string_view name);

// Held by work that converts texts and paths over time (a recognition job): while any
// is held, the code page cannot change, so one job never mixes two encodings.
class CodePageInUse {
public:
    CodePageInUse();
    ~CodePageInUse();
    CodePageInUse(const CodePageInUse&) = delete;
    CodePageInUse& operator=(const CodePageInUse&) = delete;
};

// The charset the locale environment (LC_ALL, LC_CTYPE, LANG) names, or "UTF-8".
std::string localeCodePage();

// True when the current code page is UTF-8, so conversions to and from it are copies.
bool codePageIsUtf8();

// Converts between two encodings the way the Windows two-step conversion does:
// invalid input bytes become U+FFFD, characters the target lacks become '?'.
// Never fails; an unknown encoding name gives the input back unchanged.
std::string convertEncoding(std::string_view text, const char* from, const char* to);

// Shorthands between the code page and UTF-8.
std::string codePageToUtf8(std::string_view text);
std::string utf8ToCodePage(std::string_view text);

} // namespace quillon::text
