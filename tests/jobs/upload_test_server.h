#pragma once
// A loopback stand-in for the recognition service that takes uploads: it answers each
// upload with a scripted resume status, receives the recording and the transcript,
// sends the scripted progress bodies and then the scripted final reply. It records what
// it received so tests can check what the job sent.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ReceivedUpload {
    std::map<std::string, std::string> fields; // JSON members as text ("duration" -> "0:0:59")
    std::string audio;
    std::string transcript;
};

struct UploadScript {
    int resumeStatus = 0;                    // 300: balance exhausted
    std::vector<std::string> progressBodies; // each sent as a status -1 reply
    int finalStatus = 0;
    std::string result = "1,0\n00:00:01,000 --> 00:00:02,000\nhello\n\n";

    static UploadScript refusing(int status)
    {
        UploadScript s;
        s.resumeStatus = status;
        return s;
    }
    static UploadScript failing(int status)
    {
        UploadScript s;
        s.finalStatus = status;
        return s;
    }
    static UploadScript answering(std::string text, std::vector<std::string> progress = {})
    {
        UploadScript s;
        s.result = std::move(text);
        s.progressBodies = std::move(progress);
        return s;
    }
};

class UploadTestServer {
public:
    explicit UploadTestServer(UploadScript script);
    ~UploadTestServer();
    int port() const { return m_port; }
    std::vector<ReceivedUpload> uploads();
    int connections();

private:
    void serve();
    void handle(int fd);

    UploadScript m_script;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<ReceivedUpload> m_uploads;
    int m_connections = 0;
    bool m_stop = false;
};
