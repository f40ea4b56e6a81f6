#include "platform/native_path.h"

#include "platform/code_page.h"

namespace quillon::platform {

std::string toNativePath(std::string_view codePagePath)
{
    std::string from = codePage();
    std::string to = localeCodePage();
    if (from == to)
        return std::string(codePagePath);
    return convertEncoding(codePagePath, from.c_str(), to.c_str());
}

std::string fromNativePath(std::string_view nativePath)
{
    std::string from = localeCodePage();
    std::string to = codePage();
    if (from == to)
        return std::string(nativePath);
    return convertEncoding(nativePath, from.c_str(), to.c_str());
}

} // namespace quillon::platform
