/*
 * Stops the programs running from an installation and starts its main program again. Stopping goes
 * from a polite request over the instance socket, through a wait, to ending what is left by
 * process id. Starting clears the old start report, launches the program and polls until a report
 * or the socket shows it running. Both waits are bounded by the times given to the constructor.
 */
#include "update/program_control.h"

#include "platform/process.h"
#include "platform/process_list.h"
#include "platform/running_instance.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace quillon::update {
namespace {

using Clock = std::chrono::steady_clock;

// Programs to stop: everything of ours in the installation but updaters.
std::vector<int> runningPrograms(const Installation& installation)
{
    std::vector<int> pids;
    // Linux adds " (deleted)" to the path of a running executable whose file was removed, so an
    // updater that has been replaced is still recognised. Something like "bin/update-helper" is
    // not exempt.
    std::string updater = installation.path("bin/update");
    for (int pid : platform::processesRunningFrom(installation.prefix)) {
        std::string exe = platform::processExecutable(pid);
        if (exe.compare(0, updater.size(), updater) == 0
            && (exe.size() == updater.size() || exe.compare(updater.size(), 10, " (deleted)") == 0))
            continue;
        pids.push_back(pid);
    }
    return pids;
}

bool runsMainProgram(const Installation& installation, int pid)
{
    return pid > 0 && platform::processAlive(pid) && platform::processExecutable(pid) == installation.mainProgram();
}

} // namespace

ProgramControl::ProgramControl(Installation installation, ProgramControlTimes times)
    : m_installation(std::move(installation))
    , m_times(times)
{
}

bool ProgramControl::anyRunning() const
{
    return !runningPrograms(m_installation).empty();
}

bool ProgramControl::stopAll(std::string& error)
{
    if (runningPrograms(m_installation).empty())
        return true;
    int owner = platform::instanceSocketOwner();
    // The socket's owner may run from another installation, which must not be asked to quit. The
    // added "/" keeps "/opt/quillon2" from matching "/opt/quillon".
    if (owner > 0 && platform::processExecutable(owner).rfind(m_installation.prefix + "/", 0) == 0)
        platform::sendInstanceMessage("quit\n", 1000);
    auto deadline = Clock::now() + std::chrono::milliseconds(m_times.quitMs);
    std::vector<int> left = runningPrograms(m_installation);
    while (!left.empty() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = runningPrograms(m_installation);
    }
    // With the default of 10000 ms the forced stop gets 3000 ms; a shorter quitMs shortens it as
    // well.
    if (left.empty() || platform::stopProcesses(left, std::min(m_times.quitMs, 3000)))
        return true;
    error = "cannot stop the programs running from " + m_installation.prefix;
    return false;
}

bool ProgramControl::startAndConfirm(std::string& error)
{
    // Must happen before the start, or a report left by an earlier run could be read as the new
    // one.
    std::remove(platform::startReportPath().c_str());
    platform::DetachedStart started = platform::startDetachedProgram(m_installation.mainProgram(), {}, "/dev/null");
    if (!started.started()) {
        error = started.error;
        return false;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(m_times.startMs);
    for (;;) {
        if (startReported())
            return true;
        // Asked a second time because the report may have arrived between the first check and the
        // end of the process.
        if (!platform::processAlive(started.pid) && !startReported()) {
            error = m_installation.mainProgram() + " ended before it reported its start";
            return false;
        }
        if (Clock::now() >= deadline) {
            error = m_installation.mainProgram() + " did not report its start within "
                + (m_times.startMs % 1000 == 0 ? std::to_string(m_times.startMs / 1000) + " s"
                                               : std::to_string(m_times.startMs) + " ms");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Either sign is enough, the report or owning the socket, but the process it names must be alive
// and be this installation's main program. A leftover report with a dead process id therefore does
// not count.
bool ProgramControl::startReported() const
{
    if (auto reported = platform::readStartReport(); reported && runsMainProgram(m_installation, *reported))
        return true;
    return runsMainProgram(m_installation, platform::instanceSocketOwner());
}

} // namespace quillon::update
