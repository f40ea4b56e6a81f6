#pragma once
// The one place programs are started with posix_spawn (internal to src/platform).

#include <string>
#include <sys/types.h>
#include <vector>

namespace quillon::platform {

struct SpawnIo {
    int input = -1;  // becomes standard input; -1: /dev/null
    int output = -1; // becomes standard output; -1: ours
    int error = -1;  // becomes standard error; -1: ours
    bool ownGroup = false; // a process group of its own, so a stop reaches all it starts
};

// Starts `program` (a name without '/' is looked up on PATH) with `arguments` after
// argv[0], default signal handling, nothing blocked, and no descriptor of ours beyond
// 0-2. 0 with `pid` set, or the errno of the failure.
int spawnProgram(const std::string& program, const std::vector<std::string>& arguments, const SpawnIo& io,
                 pid_t& pid);

} // namespace quillon::platform
