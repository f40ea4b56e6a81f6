// Stands in for quillon in the updater's tests. What it does comes from the file
// "<own path>.behaviour" beside it, so that a package can change it:
//   normal    listens on the single-instance socket, reports its start, ends on "quit\n"
//   silent    neither listens nor reports (a version that does not come up)
//   stubborn  like normal, but ignores "quit\n" and SIGTERM, so only SIGKILL ends it
// It never runs longer than 60 s.

#include "platform/running_instance.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace quillon::platform;

int main(int, char** argv)
{
    std::string self = argv[0];
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0)
        self.assign(exe, static_cast<size_t>(n));
    std::string behaviour = "normal";
    std::ifstream(self + ".behaviour") >> behaviour;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    if (behaviour == "silent") {
        while (std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return 0;
    }
    bool stubborn = behaviour == "stubborn";
    if (stubborn)
        std::signal(SIGTERM, SIG_IGN);

    std::string path = instanceSocketPath();
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::unlink(path.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0)
        return 1;
    writeStartReport();
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p {listener, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1)
            continue;
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        char line[64] = {};
        pollfd c {client, POLLIN, 0};
        ssize_t got = ::poll(&c, 1, 500) == 1 ? ::recv(client, line, sizeof line - 1, 0) : 0;
        bool quit = got > 0 && std::string(line, static_cast<size_t>(got)) == "quit\n";
        if (quit && !stubborn) {
            ::send(client, "bye\n", 4, MSG_NOSIGNAL);
            ::close(client);
            break;
        }
        ::close(client);
    }
    ::unlink(path.c_str());
    return 0;
}
