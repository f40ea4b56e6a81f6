/*
 * Finds this user's processes by the executable behind them and ends them by id. The scan walks
 * /proc, drops entries it can rule out cheaply, then resolves the executable link and checks that
 * the process still lives. Stopping signals the given ids and polls the same liveness check until
 * a deadline, so scan and stop agree on what counts as gone.
 */
#include "platform/process_list.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quillon::platform {
namespace {

bool allGone(const std::vector<int>& pids, int waitMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        bool any = false;
        for (int pid : pids)
            any = any || processAlive(pid);
        if (!any)
            return true;
        // The deadline is tested after the check, so a wait of 0 ms still looks at every id once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

std::string processExecutable(int pid)
{
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buffer[4096];
    ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    // readlink adds no terminator and cuts silently, so a completely filled buffer is treated as a
    // truncated path.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer)
        return {};
    return std::string(buffer, static_cast<size_t>(n));
}

bool processAlive(int pid)
{
    // kill gives 0 and negative ids a process-group meaning, so they are refused first. EPERM
    // means the process exists under another user.
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM))
        return false;
    // A process that ended but was not reaped yet still answers kill(0).
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    if (!std::getline(stat, content))
        return false;
    // The program name stands in parentheses and may itself contain ')', so the last one is
    // sought. In "42 (a) b) Z 1" the state letter is two places after it.
    size_t close = content.rfind(')');
    return close == std::string::npos || close + 2 >= content.size() || content[close + 2] != 'Z';
}

std::vector<int> processesRunningFrom(const std::string& folder)
{
    std::vector<int> found;
    std::string prefix = folder;
    if (prefix.empty())
        return found;
    // With the slash, "/opt/q" matches "/opt/q/bin/x" but not "/opt/qq/x".
    if (prefix.back() != '/')
        prefix += '/';
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    const int self = ::getpid();
    const uid_t me = ::getuid();
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        struct stat st {};
        std::string dir = std::string("/proc/") + entry->d_name;
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != me)
            continue;
        std::string exe = processExecutable(static_cast<int>(pid));
        if (exe.compare(0, prefix.size(), prefix) == 0 && processAlive(static_cast<int>(pid)))
            found.push_back(static_cast<int>(pid));
    }
    ::closedir(proc);
    return found;
}

bool stopProcesses(const std::vector<int>& pids, int graceMs)
{
    for (int pid : pids)
        ::kill(pid, SIGTERM);
    if (allGone(pids, graceMs))
        return true;
    for (int pid : pids)
        if (processAlive(pid))
            ::kill(pid, SIGKILL);
    return allGone(pids, 2000);
}

} // namespace quillon::platform
