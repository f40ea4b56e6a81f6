/*
 * Answers HTTP requests on a loopback port from the files of one folder. The constructor binds and
 * listens before it starts the thread, so a client can connect as soon as it returns. The thread
 * runs serve, which passes each accepted connection to handle and closes it after one reply. Tests
 * set statuses and truncations from their own thread in maps guarded by m_mutex, and handle looks
 * them up anew for each request.
 */
#include "static_web_server.h"

#include "support/file_bytes.h"

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon::test {
namespace {

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that hangs up
// early into a failed send instead of a SIGPIPE that would end the test process.
void sendAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

StaticWebServer::StaticWebServer(std::string folder)
    : m_folder(std::move(folder))
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The port was left at 0, so the kernel picked a free one; getsockname reads it back for
    // url().
    socklen_t length = sizeof address;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    ::listen(m_listen, 16);
    m_thread = std::thread([this] { serve(); });
}

StaticWebServer::~StaticWebServer()
{
    // serve sees the flag after its current poll or request. The socket is closed only after the
    // join, so the thread never polls a closed descriptor.
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
}

std::string StaticWebServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void StaticWebServer::answerStatus(const std::string& path, int status)
{
    std::lock_guard lock(m_mutex);
    m_statuses[path] = status;
}

void StaticWebServer::truncate(const std::string& path, size_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_truncations[path] = bytes;
}

void StaticWebServer::serve()
{
    while (!m_stop) {
        pollfd p {m_listen, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1)
            continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        handle(fd);
        ::close(fd);
    }
}

void StaticWebServer::handle(int fd)
{
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1)
            return;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        request.append(buffer, static_cast<size_t>(n));
    }
    ++m_requests;
    size_t space = request.find(' ');
    size_t end = request.find(' ', space + 1);
    // For "GET /version.ini HTTP/1.1" space is 3 and end is 16, which gives the 12 characters
    // "/version.ini".
    std::string path = request.substr(space + 1, end - space - 1);
    int status = 200;
    size_t cut = std::string::npos;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_statuses.find(path); it != m_statuses.end())
            status = it->second;
        if (auto it = m_truncations.find(path); it != m_truncations.end())
            cut = it->second;
    }
    std::string file = m_folder + path;
    std::error_code ec;
    if (status == 200 && (path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file, ec)))
        status = 404;
    std::string body = status == 200 ? readFileBytes(file) : "status " + std::to_string(status) + "\n";
    std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error")
        + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    sendAll(fd, head + body.substr(0, cut));
}

} // namespace quillon::test
