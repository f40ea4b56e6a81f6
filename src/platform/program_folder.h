#pragma once
// Where the running executable lives: companions such as the transcoder are looked for
// beside it.

#include <string>

namespace quillon::platform {

// The folder of the running executable (resolved through /proc/self/exe), without a
// trailing '/'; "" when it cannot be found.
std::string programFolder();

} // namespace quillon::platform
