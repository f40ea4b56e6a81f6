#pragma once
// This user's running processes, found by the file they run rather than by a name, and
// stopped by process id.

#include <string>
#include <vector>

namespace quillon::platform {

// The executable a process runs ("/opt/q/bin/quillon", with " (deleted)" when the file was
// replaced since), or "" when it is gone or not ours to see.
std::string processExecutable(int pid);

// Processes of this user, other than this one, whose executable lies inside `folder`.
// Zombies are not counted.
std::vector<int> processesRunningFrom(const std::string& folder);

// True while the process exists and is not a zombie.
bool processAlive(int pid);

// Sends SIGTERM to each, waits up to graceMs for them to end, then SIGKILL to those left
// and waits once more. True when all are gone.
bool stopProcesses(const std::vector<int>& pids, int graceMs);

} // namespace quillon::platform
