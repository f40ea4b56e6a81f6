#include "jobs/embedded_service.h"

#include "platform/connection_probe.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "platform/program_folder.h"
#include "platform/temp_folder.h"
#include "platform/user_dirs.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace quillon::jobs {
namespace {

std::string lastLogLine(const std::string& logPath)
{
    std::ifstream in(logPath, std::ios::binary);
    std::string line, last;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            last = line;
    }
    return last;
}

// The id in the pid file the service writes once it listens; 0 when there is none yet.
int pidInFile(const std::string& path)
{
    std::ifstream in(path);
    int pid = 0;
    return in >> pid && pid > 0 ? pid : 0;
}

// A start the user called off: the service we started goes (it may be half set up, and
// no child of ours stays behind a stopped job), and so does its pid file.
void abandonStart(int pid, const std::string& pidPath)
{
    platform::stopProcesses({pid}, 300);
    if (pidInFile(pidPath) == pid)
        platform::removeTree(pidPath);
}

} // namespace

std::string embeddedServiceProgram()
{
    return platform::companionProgram("varnokd", QUILLON_BUILD_TREE_SERVICE);
}

std::string embeddedServiceDataDir()
{
    return platform::userDataDir() + "/service";
}

ServiceCheck ensureServiceRunning(const ServiceEndpoint& endpoint, std::chrono::milliseconds patience,
                                  std::stop_token stop)
{
    ServiceCheck check;
    if (!endpoint.isLoopback()) {
        check.state = ServiceState::Remote;
        return check;
    }
    if (platform::acceptsConnections(endpoint.address, endpoint.port, 1000)) {
        check.state = ServiceState::AlreadyRunning;
        return check;
    }
    std::string program = embeddedServiceProgram();
    if (program.empty()) {
        check.error = "no recognition service answers at " + endpoint.text()
            + " and varnokd, the local service, is not installed beside this program";
        return check;
    }
    std::string dataDir = embeddedServiceDataDir();
    if (!platform::makeDirectories(dataDir)) {
        check.error = "cannot create the local service's data folder " + dataDir;
        return check;
    }
    // Programs started at the same moment take turns: the first starts the service, the
    // others find it answering once they hold the lock.
    platform::FileLock starting;
    if (!starting.lock(dataDir + "/start.lock", patience, stop)) {
        if (stop.stop_requested()) {
            check.state = ServiceState::Cancelled;
            return check;
        }
        check.error = "another program is starting the local service and has not finished (" + dataDir + ")";
        return check;
    }
    if (platform::acceptsConnections(endpoint.address, endpoint.port, 1000)) {
        check.state = ServiceState::AlreadyRunning;
        return check;
    }
    std::string logPath = dataDir + "/varnokd.log";
    std::string pidPath = dataDir + "/varnokd.pid";
    platform::DetachedStart start = platform::startDetachedProgram(program,
        {"--local", "--listen", endpoint.text(), "--data", dataDir, "--exit-when-idle", "900", "--pid-file", pidPath},
        logPath);
    if (!start.started()) {
        check.error = start.error;
        return check;
    }

    auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (stop.stop_requested()) {
            abandonStart(start.pid, pidPath);
            check.state = ServiceState::Cancelled;
            return check;
        }
        // The service writes its id once it listens: then it is ready.
        if (pidInFile(pidPath) == start.pid && platform::acceptsConnections(endpoint.address, endpoint.port, 100)) {
            check.state = ServiceState::Started;
            check.pid = start.pid;
            return check;
        }
        // Another program may have started a service at the same moment; ours then
        // gives up the address and theirs answers above.
        if (!platform::processExists(start.pid)) {
            if (platform::acceptsConnections(endpoint.address, endpoint.port, 200)) {
                check.state = ServiceState::AlreadyRunning;
                return check;
            }
            std::string reason = lastLogLine(logPath);
            check.error = "the local service (" + program + ") stopped at start"
                + (reason.empty() ? std::string() : ": " + reason) + " (log: " + logPath + ")";
            return check;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            check.error = "the local service started but does not answer at " + endpoint.text() + " (log: "
                + logPath + ")";
            return check;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace quillon::jobs
