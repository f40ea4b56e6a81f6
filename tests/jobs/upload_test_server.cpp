/*
 * Plays the recognition service for one client at a time on a loopback port. The constructor opens
 * the socket and starts a thread; serve accepts connections and handle reads one upload, records
 * it and replies as the script says. The uploads, the connection count and the stop flag are
 * shared with the test's thread and guarded by m_mutex.
 */
#include "upload_test_server.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// recv may return fewer bytes than asked for, so it is repeated until all are there. False means
// the client closed, failed or timed out.
bool readExactly(int fd, void* out, size_t size)
{
    auto* p = static_cast<char*>(out);
    while (size > 0) {
        ssize_t n = ::recv(fd, p, size, 0);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void sendReply(int fd, int status, const std::string& body, bool hasBody, uint32_t length)
{
    // Six 32-bit words; the last three are status, body flag and body length. A status of -1
    // travels as 0xFFFFFFFF.
    uint32_t header[6] = {7099, 1, 106, static_cast<uint32_t>(status), hasBody ? 1u : 0u, length};
    std::string frame(reinterpret_cast<const char*>(header), sizeof header); // little-endian host
    frame += body;
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

} // namespace

UploadTestServer::UploadTestServer(UploadScript script)
    : m_script(std::move(script))
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one, and getsockname then tells which.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listen, 8);
    socklen_t length = sizeof address;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, because serve uses the listening socket at once.
    m_thread = std::thread([this] { serve(); });
}

UploadTestServer::~UploadTestServer()
{
    {
        // The lock must be released before the join: serve takes it to read the flag.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_thread.join();
    ::close(m_listen);
}

std::vector<ReceivedUpload> UploadTestServer::uploads()
{
    std::lock_guard lock(m_mutex);
    return m_uploads;
}

int UploadTestServer::connections()
{
    std::lock_guard lock(m_mutex);
    return m_connections;
}

void UploadTestServer::serve()
{
    for (int rounds = 0; rounds < 100000; ++rounds) { // bounded: about 10 minutes at most
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
        }
        pollfd p {m_listen, POLLIN, 0};
        // Waits only 5 ms, so a stop is noticed soon.
        if (::poll(&p, 1, 5) != 1)
            continue;
        int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            continue;
        {
            std::lock_guard lock(m_mutex);
            ++m_connections;
        }
        handle(fd);
        ::close(fd);
    }
}

void UploadTestServer::handle(int fd)
{
    // Keeps a client that goes quiet from blocking the thread, and with it the destructor,
    // forever.
    timeval timeout {10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    uint32_t header[6];
    if (!readExactly(fd, header, sizeof header) || header[2] != 6 || header[5] > 65536)
        return;
    std::string body(header[5], '\0');
    if (!readExactly(fd, body.data(), body.size()))
        return;
    ReceivedUpload upload;
    if (cJSON* json = cJSON_Parse(body.c_str())) {
        for (cJSON* item = json->child; item; item = item->next) {
            if (cJSON_IsString(item))
                upload.fields[item->string] = item->valuestring;
            else if (cJSON_IsNumber(item))
                upload.fields[item->string] = std::to_string(static_cast<long long>(item->valuedouble));
        }
        cJSON_Delete(json);
    }
    auto record = [&] {
        std::lock_guard lock(m_mutex);
        m_uploads.push_back(upload);
    };
    if (m_script.resumeStatus != 0) {
        sendReply(fd, m_script.resumeStatus, "", false, 0);
        record();
        return;
    }
    sendReply(fd, 0, "", false, 0); // resume at 0
    // Both sizes come from the request; the audio and then the transcript follow without any
    // separator.
    upload.audio.resize(std::stoul(upload.fields["audio_size"]));
    upload.transcript.resize(std::stoul(upload.fields["text_size"]));
    bool received = readExactly(fd, upload.audio.data(), upload.audio.size())
        && readExactly(fd, upload.transcript.data(), upload.transcript.size());
    // Recorded before the final reply, so a test sees the upload once its job has ended. An
    // incomplete one is kept too, with zeros where bytes are missing.
    record();
    if (!received)
        return;
    for (const std::string& progress : m_script.progressBodies)
        sendReply(fd, -1, progress, true, static_cast<uint32_t>(progress.size()));
    // An empty result is sent with the body flag at 0.
    if (m_script.finalStatus == 0)
        sendReply(fd, 0, m_script.result, !m_script.result.empty(), static_cast<uint32_t>(m_script.result.size()));
    else
        sendReply(fd, m_script.finalStatus, "", false, 0);
}
