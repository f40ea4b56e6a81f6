/*
 * Runs a program with one end of a socket pair as both its input and its output, while this side
 * keeps the other end. start() first ends any earlier program, and stop() closes the socket before
 * it waits for the exit.
 */
#include "platform/process.h"

#include "platform/spawn_program.h"

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillon::platform {

bool ConnectedProcess::start(const std::string& program, const std::vector<std::string>& arguments)
{
    stop(true);
    m_startError = 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        m_startError = errno;
        return false;
    }
    SpawnIo io;
    io.input = fds[1];
    io.output = fds[1];
    pid_t pid = -1;
    int rc = spawnProgram(program, arguments, io, pid);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        m_startError = rc;
        return false;
    }
    m_socket = fds[0];
    m_pid = pid;
    return true;
}

void ConnectedProcess::stop(bool kill)
{
    if (m_socket >= 0)
        ::close(m_socket); // the worker sees the end of its input and leaves
    m_socket = -1;
    if (m_pid > 0) {
        if (kill)
            ::kill(m_pid, SIGKILL);
        // Reaping avoids a zombie. With `kill` false this waits as long as the program takes to
        // leave.
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
}

} // namespace quillon::platform
