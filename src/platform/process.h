#pragma once
// Runs another program and waits for it. The program gets an argument vector, never a
// shell command line, so blanks, quotes and semicolons in arguments stay literal. Its
// standard output and error are captured (not shown); the tail is kept for messages.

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

// The full path of an executable file named `name` in one of PATH's folders, or "".
std::string findOnPath(const std::string& name);

} // namespace quillon::platform
