/*
 * Starts a program through two forks, so that it belongs to neither this process nor its session,
 * and learns the outcome through a pipe. The short-lived child is reaped here, while the
 * grandchild sends its pid and then calls exec. A successful exec closes the pipe, so an end of
 * file after the pid means success and a further integer is the errno of the failure.
 */
#include "platform/process.h"

#include "platform/fd_io.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillon::platform {

DetachedStart startDetachedProgram(const std::string& program, const std::vector<std::string>& arguments,
                                       const std::string& logPath)
{
    DetachedStart result;
    // The argument list is built before fork, since allocating memory in the child of a threaded
    // process may deadlock. argv points into these strings, so argv0 must not change afterwards.
    std::vector<std::string> argv0 {program};
    argv0.insert(argv0.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argv0)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0) {
        result.error = "cannot open " + logPath + ": " + std::strerror(errno);
        return result;
    }
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The grandchild reports {pid} and then, only if exec fails, {errno}.
    int report[2];
    if (devNull < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        result.error = std::string("cannot start ") + program + ": " + std::strerror(errno);
        ::close(log);
        if (devNull >= 0)
            ::close(devNull);
        return result;
    }

    pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        pid_t grandchild = ::fork();
        // _exit skips the exit handlers and stdio buffers copied from the parent. If the second
        // fork failed, no pid is ever written and the parent reports a failed start.
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        // A blocked signal mask survives exec, so the program would otherwise inherit the
        // caller's.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(devNull, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        // Descriptors other threads opened without O_CLOEXEC must not live on in the
        // service: only the report pipe stays, as 3, until exec closes it.
        if (report[1] != 3) {
            ::dup3(report[1], 3, O_CLOEXEC);
            // Descriptor 3 may have been the log or /dev/null, so it is replaced only after both
            // have been copied to 0, 1 and 2.
            report[1] = 3;
        }
        ::close_range(4, ~0U, 0);
        ::chdir("/");
        pid_t self = ::getpid();
        writeFully(report[1], &self, sizeof self);
        ::execv(program.c_str(), argv.data());
        int err = errno;
        writeFully(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    ::close(log);
    ::close(devNull);
    if (child < 0) {
        result.error = std::string("cannot start ") + program + ": " + std::strerror(errno);
        ::close(report[0]);
        return result;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t started = -1;
    int execError = 0;
    bool gotPid = readFully(report[0], &started, sizeof started);
    // For a missing program the pipe holds the pid and then ENOENT, so this read succeeds and the
    // start counts as failed.
    bool execFailed = gotPid && readFully(report[0], &execError, sizeof execError);
    ::close(report[0]);
    if (!gotPid) {
        result.error = "cannot start " + program;
    } else if (execFailed) {
        result.error = "cannot start " + program + ": " + std::strerror(execError);
    } else {
        result.pid = started;
    }
    return result;
}

bool processExists(int pid)
{
    // Signal 0 only tests for existence; EPERM means the process exists but belongs to someone
    // else. Ids of 0 and below are refused because kill would address process groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace quillon::platform
