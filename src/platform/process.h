#pragma once
// Running other programs. A program always gets an argument vector, never a shell
// command line, so blanks, quotes and semicolons in arguments stay literal, and starts
// with default signal handling and none of our descriptors beyond those it is given.
// runProcess: run one and wait, its output captured (the tail kept for messages), with a
// stop token and a time limit. startDetachedProgram: a service that outlives us.
// ConnectedProcess: a worker that talks with us over a socket.

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <vector>

namespace quillon::platform {

struct ProcessResult {
    bool started = false;  // false: the program could not be started (see startError)
    int startError = 0;    // errno from the start attempt
    bool exited = false;   // ended by exit() rather than by a signal
    int exitCode = -1;     // valid when exited
    int signal = 0;        // the ending signal when !exited
    std::string output;    // the last bytes of stdout and stderr, interleaved as written
    bool stopped = false;  // ended by us: the stop token was triggered
    bool timedOut = false; // ended by us: the time limit passed

    bool succeeded() const { return started && exited && exitCode == 0 && !stopped && !timedOut; }
    // The last non-blank line of the output (progress lines ending in '\r' count as
    // lines), or "" when there is none.
    std::string lastOutputLine() const;
    // One line saying how it went for a message: "exit code 1", "killed by signal 9",
    // "cannot start /x/ffmpeg: No such file or directory".
    std::string describe(const std::string& program) const;
};

struct ProcessOptions {
    size_t outputTail = 16384;             // bytes of output kept
    std::stop_token stop;                  // when triggered, the program is ended
    std::chrono::milliseconds timeLimit{0}; // 0: none; else the program is ended after it
};

// Starts `program` (a path; a name without '/' is looked up on PATH) with `arguments`
// after argv[0], standard input from /dev/null, in a process group of its own, and
// waits for it. A stop request or the time limit ends the whole group (SIGTERM, then
// SIGKILL after half a second) within a tenth of a second; the program is always
// reaped before this returns. An argument containing a NUL byte is refused
// (startError EINVAL) rather than cut short.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options);
// The same without a stop token or time limit, keeping `outputTail` bytes of output.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         size_t outputTail = 16384);

struct DetachedStart {
    int pid = -1;      // the running program, when started
    std::string error; // one line saying why not
    bool started() const { return pid > 0; }
};

// Starts a long-running companion program (the local recognition service) that outlives
// us: in a session of its own, detached (it is not our child, so it never lingers as a
// zombie), standard input /dev/null, standard output and error appended to logPath,
// and no other descriptor of ours.
DetachedStart startDetachedProgram(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::string& logPath);

// True while a process with this id exists.
bool processExists(int pid);

// A worker program that runs beside us: one end of a socket pair is its standard input
// and output (standard error stays ours). Dropping it closes our end, which tells the
// worker to leave, and ends and reaps it.
class ConnectedProcess {
public:
    ConnectedProcess() = default;
    ~ConnectedProcess() { stop(true); }
    ConnectedProcess(const ConnectedProcess&) = delete;
    ConnectedProcess& operator=(const ConnectedProcess&) = delete;

    // False with startError() set when the program cannot be started.
    bool start(const std::string& program, const std::vector<std::string>& arguments = {});
    int socket() const { return m_socket; }
    int pid() const { return m_pid; }
    int startError() const { return m_startError; }
    // Closes our end and waits for the worker to leave; with `kill`, ends it first.
    void stop(bool kill);

private:
    int m_socket = -1;
    int m_pid = -1;
    int m_startError = 0;
};

// The full path of an executable file named `name` in one of PATH's folders, or "".
std::string findOnPath(const std::string& name);

} // namespace quillon::platform
