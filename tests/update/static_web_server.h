#pragma once
// A small static web server on loopback for the updater's tests: it serves the files of
// one folder over HTTP/1.1, one connection at a time, and can be told to answer a path
// with another status or to cut a body short.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace quillon::test {

class StaticWebServer {
public:
    explicit StaticWebServer(std::string folder);
    ~StaticWebServer();

    int port() const { return m_port; }
    std::string url(const std::string& path) const;

    // "/name" answers with this status and a short text body.
    void answerStatus(const std::string& path, int status);
    // "/name" announces its full length but sends only `bytes` of it, then closes.
    void truncate(const std::string& path, size_t bytes);
    int requests() const { return m_requests.load(); }

private:
    void serve();
    void handle(int fd);

    std::string m_folder;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop {false};
    std::atomic<int> m_requests {0};
    std::mutex m_mutex;
    std::map<std::string, int> m_statuses;
    std::map<std::string, size_t> m_truncations;
    std::thread m_thread;
};

} // namespace quillon::test
