#pragma once
// Names inside an update package are paths relative to the installation's root
// ("bin/quillon", "share/quillon/update.ini"). Only plain relative paths are accepted.

#include <string>
#include <string_view>

namespace quillon::update {

// "" when `path` is a plain relative path: "/"-separated, no empty, "." or ".." part, no
// leading "/", no backslash or control character, at most 1024 bytes and 32 levels deep.
// Otherwise why not.
std::string relativePathProblem(std::string_view path);

// The folder the updater keeps its own work in, relative to the installation's root;
// no package may touch it.
constexpr std::string_view kWorkFolder = "share/quillon/.update";

// True when `path` is the work folder or lies inside it.
bool isInWorkFolder(std::string_view path);

} // namespace quillon::update
