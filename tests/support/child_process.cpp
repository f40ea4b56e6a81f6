/*
 * Starts a program, waits for it to end and returns its exit code with everything it printed.
 * Output goes to two files rather than pipes, so a child that prints a lot cannot block on a full
 * pipe while the parent sits in waitpid.
 */
#include "support/child_process.h"

#include "support/file_bytes.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillon::test {

ChildResult runChild(const std::vector<std::string>& argv, const std::filesystem::path& scratch)
{
    ChildResult result;
    static std::atomic<int> counter {0};
    // The process id and the counter keep names apart when several processes or threads share one
    // scratch folder.
    std::string tag = std::to_string(getpid()) + "-" + std::to_string(++counter);
    std::string outPath = (scratch / ("child-" + tag + ".out")).string();
    std::string errPath = (scratch / ("child-" + tag + ".err")).string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end in a null pointer.
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return result;
    result.started = true;
    int status = 0;
    // A signal may interrupt the wait, which is then simply repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal keeps exitCode at -1 although started is true.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.out = readFileBytes(outPath);
    result.err = readFileBytes(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return result;
}

} // namespace quillon::test
