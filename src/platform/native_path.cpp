/*
 * Converts path text between the process's code page and the locale's charset, one function for
 * each direction. Both encoding names are fetched on each call, so nothing is cached here.
 */
#include "platform/native_path.h"

#include "text/code_page.h"

namespace quillon::platform {

std::string toNativePath(std::string_view codePagePath)
{
    std::string from = text::codePage();
    std::string to = text::localeCodePage();
    if (from == to)
        return std::string(codePagePath);
    return text::convertEncoding(codePagePath, from.c_str(), to.c_str());
}

std::string fromNativePath(std::string_view nativePath)
{
    std::string from = text::localeCodePage();
    std::string to = text::codePage();
    if (from == to)
        return std::string(nativePath);
    return text::convertEncoding(nativePath, from.c_str(), to.c_str());
}

} // namespace quillon::platform
