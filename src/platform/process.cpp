/*
 * Runs a program and turns its end into a ProcessResult. runProcess checks the request, spawns the
 * program with both output streams on one pipe, and drains that pipe in collectOutput. How the
 * draining ended decides what follows: a plain wait when the output closed, or ending the whole
 * process group on a stop or time limit. Draining has to come before the plain wait, because a
 * program blocked on a full pipe would never exit. findOnPath is a separate search through PATH.
 */
#include "platform/process.h"

#include "platform/spawn_program.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


namespace quillon::platform {
namespace {

// Keeps the last limit bytes seen so far. With limit 5, a tail "abcd" and new data "ef" give
// "bcdef"; data at least as long as the limit replaces the tail outright.
void keepTail(std::string& tail, const char* data, size_t size, size_t limit)
{
    if (limit == 0)
        return;
    if (size >= limit) {
        tail.assign(data + size - limit, limit);
        return;
    }
    tail.append(data, size);
    if (tail.size() > limit)
        tail.erase(0, tail.size() - limit);
}

bool isExecutableFile(const std::string& path)
{
    // For a folder X_OK means it may be searched, so access alone would accept folders; the
    // regular file test rules them out.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string ProcessResult::lastOutputLine() const
{
    size_t end = output.size();
    while (end > 0) {
        // Walks backwards from the end. In "a\nb\r\n" the pieces after '\n' and '\r' are empty and
        // are skipped, and the third step returns "b".
        size_t start = output.find_last_of("\r\n", end - 1);
        size_t from = start == std::string::npos ? 0 : start + 1;
        std::string line = output.substr(from, end - from);
        if (line.find_first_not_of(" \t") != std::string::npos)
            return line;
        if (start == std::string::npos)
            break;
        end = start;
    }
    return {};
}

std::string ProcessResult::describe(const std::string& program) const
{
    // Our own reasons are tested first: a program we ended may also show a signal, and a run
    // cancelled before its start has stopped set with started false.
    if (stopped)
        return program + " was stopped";
    if (timedOut)
        return program + " took too long and was stopped";
    if (!started)
        return "cannot start " + program + ": " + std::strerror(startError);
    if (!exited)
        return program + " was killed by signal " + std::to_string(signal);
    return program + " ended with exit code " + std::to_string(exitCode);
}

std::string findOnPath(const std::string& name)
{
    if (name.empty())
        return {};
    if (name.find('/') != std::string::npos)
        return isExecutableFile(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t pos = 0;
    // The <= lets a trailing colon count as a last, empty entry: for "/bin:" the second pass
    // starts at 5, the string's length, and searches the current folder.
    while (pos <= dirs.size()) {
        size_t colon = dirs.find(':', pos);
        if (colon == std::string::npos)
            colon = dirs.size();
        std::string dir = dirs.substr(pos, colon - pos);
        if (dir.empty())
            dir = ".";
        std::string candidate = dir + "/" + name;
        if (isExecutableFile(candidate))
            return candidate;
        pos = colon + 1;
    }
    return {};
}

namespace {

bool hasNulByte(const std::string& program, const std::vector<std::string>& arguments)
{
    bool hasNul = program.find('\0') != std::string::npos;
    for (const std::string& a : arguments)
        hasNul = hasNul || a.find('\0') != std::string::npos;
    return hasNul;
}

// Why the output loop ended early, if it did.
enum class EndRequest { None, Stop, TimeLimit };

constexpr int kStopCheckMilliseconds = 50;

// Keeps the tail of the output until the program closes it, a stop is requested or the
// time limit passes.
EndRequest collectOutput(int fd, const ProcessOptions& options, std::string& tail)
{
    using Clock = std::chrono::steady_clock;
    const bool limited = options.timeLimit.count() > 0;
    const Clock::time_point deadline = Clock::now() + options.timeLimit;
    // With neither a limit nor a usable stop token, poll can sleep until output arrives instead of
    // waking every 50 ms.
    const bool watching = limited || options.stop.stop_possible();
    char buffer[8192];
    for (;;) {
        if (options.stop.stop_requested())
            return EndRequest::Stop;
        if (limited && Clock::now() >= deadline)
            return EndRequest::TimeLimit;
        pollfd entry {fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, watching ? kStopCheckMilliseconds : -1);
        if (ready < 0 && errno != EINTR)
            return EndRequest::None;
        if (ready <= 0)
            continue;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            keepTail(tail, buffer, static_cast<size_t>(n), options.outputTail);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A read of 0 means that every copy of the write end is closed, including those inherited
        // by the program's own children. Until then the loop goes on, even if the program itself
        // has exited.
        return EndRequest::None;
    }
}

// Waits for the child; with a deadline, gives up at it (false).
bool reap(pid_t pid, int& status, std::chrono::steady_clock::time_point deadline, bool untilDeadline)
{
    for (;;) {
        // With WNOHANG, waitpid returns 0 while the child still runs, which leads to the deadline
        // check and a 5 ms pause. Without it the call blocks and the deadline is not used.
        pid_t waited = ::waitpid(pid, &status, untilDeadline ? WNOHANG : 0);
        if (waited == pid)
            return true;
        if (waited < 0 && errno != EINTR)
            return false; // someone else reaped it (SIGCHLD ignored)
        if (waited == 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            ::usleep(5000);
        }
    }
}

// Ends the child's process group: SIGTERM, then SIGKILL when it does not go at once.
void endProcessGroup(pid_t pid, int& status, bool& reaped)
{
    ::kill(-pid, SIGTERM);
    auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // The result does not decide whether SIGKILL is sent: the program may leave on SIGTERM while
    // others in its group ignore it, so the group gets both signals.
    reaped = reap(pid, status, grace, true);
    ::kill(-pid, SIGKILL);
    if (!reaped)
        reaped = reap(pid, status, {}, false);
}

} // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments, size_t outputTail)
{
    ProcessOptions options;
    options.outputTail = outputTail;
    return runProcess(program, arguments, options);
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options)
{
    ProcessResult result;
    // exec would end an argument at a NUL, silently passing something else.
    if (hasNulByte(program, arguments)) {
        result.startError = EINVAL;
        return result;
    }
    // Nothing is spawned when the stop came first; started stays false and the result still counts
    // as stopped.
    if (options.stop.stop_requested()) {
        result.startError = ECANCELED;
        result.stopped = true;
        return result;
    }
    int pipeFds[2];
    // Close-on-exec keeps the pipe out of programs that other threads start meanwhile; a write end
    // held there would delay the end of the output.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.startError = errno;
        return result;
    }
    pid_t pid = -1;
    SpawnIo io;
    io.output = pipeFds[1];
    io.error = pipeFds[1];
    // endProcessGroup signals -pid, which reaches the program and its children only if the program
    // leads a group of its own.
    io.ownGroup = true;
    // Our write end is closed right after this, whether or not the start succeeded: while we held
    // it, collectOutput would never see the output end.
    int rc = spawnProgram(program, arguments, io, pid);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        result.startError = rc;
        return result;
    }
    result.started = true;

    EndRequest end = collectOutput(pipeFds[0], options, result.output);
    ::close(pipeFds[0]);

    int status = 0;
    bool reaped = false;
    if (end == EndRequest::None) {
        reaped = reap(pid, status, {}, false);
        // The program closed its output but a process it left behind keeps the group.
    } else {
        endProcessGroup(pid, status, reaped);
        result.stopped = end == EndRequest::Stop;
        result.timedOut = end == EndRequest::TimeLimit;
    }
    // Without a reaped child, status is still 0, which would decode as a clean exit with code 0;
    // returning here keeps succeeded() false.
    if (!reaped) {
        result.exited = false;
        return result;
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

} // namespace quillon::platform
