#pragma once
// Runs another program and waits for it. The program gets an argument vector, never a
// shell command line, so blanks, quotes and semicolons in arguments stay literal. Its
// standard output and error are captured (not shown); the tail is kept for messages.

#include <cstddef>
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

    bool succeeded() const { return started && exited && exitCode == 0; }
    // The last non-blank line of the output (progress lines ending in '\r' count as
    // lines), or "" when there is none.
    std::string lastOutputLine() const;
    // One line saying how it went for a message: "exit code 1", "killed by signal 9",
    // "cannot start /x/ffmpeg: No such file or directory".
    std::string describe(const std::string& program) const;
};

// Starts `program` (a path; a name without '/' is looked up on PATH) with `arguments`
// after argv[0], standard input from /dev/null, and waits without a time limit.
// Keeps at most `outputTail` bytes of its output. An argument containing a NUL byte is
// refused (startError EINVAL) rather than cut short.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         size_t outputTail = 16384);

// The full path of an executable file named `name` in one of PATH's folders, or "".
std::string findOnPath(const std::string& name);

} // namespace quillon::platform
