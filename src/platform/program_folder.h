#pragma once
// Where the running executable lives: companions such as the transcoder, the local
// service and the aligner's worker are looked for beside it.

#include <string>

namespace quillon::platform {

// The folder of the running executable (resolved through /proc/self/exe), without a
// trailing '/'; "" when it cannot be found.
std::string programFolder();

// True when the running executable lies inside the tree this code was built in.
bool runningFromBuildTree();

// Our companion program `name`: the executable file of that name beside the running
// program; else, only for a program run from the build tree (where each program has a
// folder of its own), `buildTreePath` when executable. "" when neither is there.
// Installed programs never use build-tree paths.
std::string companionProgram(const std::string& name, const std::string& buildTreePath = {});

} // namespace quillon::platform
