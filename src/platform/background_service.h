#pragma once
// Starting a long-running companion program (the embedded recognition service) that
// outlives the program that started it, and checking whether something accepts TCP
// connections at an address.

#include <string>
#include <vector>

namespace quillon::platform {

struct BackgroundStart {
    int pid = -1;      // the running program, when started
    std::string error; // one line saying why not
    bool started() const { return pid > 0; }
};

// Starts `program` (a path) with `arguments` in a session of its own, detached from this
// process (it is not our child, so it never lingers as a zombie and survives our exit).
// Standard input is /dev/null; standard output and error are appended to logPath.
BackgroundStart startBackgroundProgram(const std::string& program, const std::vector<std::string>& arguments,
                                       const std::string& logPath);

// True while a process with this id exists.
bool processExists(int pid);

// True when a TCP connection to ipv4Address:port is accepted within timeoutMs.
bool acceptsConnections(const std::string& ipv4Address, int port, int timeoutMs);

} // namespace quillon::platform
