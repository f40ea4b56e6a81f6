#pragma once
// Paths travel through the program as narrow text in the process's code page (see
// code_page.h); the file system takes bytes in the locale's charset. These convert at
// the boundary and are plain copies in the usual case where both are the same.

#include <string>
#include <string_view>

namespace quillon::platform {

// A code-page path as bytes for open(), exec() and friends.
std::string toNativePath(std::string_view codePagePath);
// A path from the file system (argv, readdir) as code-page text.
std::string fromNativePath(std::string_view nativePath);

} // namespace quillon::platform
