// Pieces the service's tests share: scratch folders, a varnokd process on a free
// loopback port, a raw-socket client for the frame protocol, and speech fixtures.
#pragma once

#include "server/frame.h"
#include "support/temp_folder.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillon::server::test {

// The shared scratch folder, with paths as paths and a shorthand for writing a file.
class TempDir : public quillon::test::TempDir {
public:
    TempDir()
        : quillon::test::TempDir("varnokd-test")
    {
    }
    std::filesystem::path file(const std::string& name) const { return path() / name; }
    std::filesystem::path write(const std::string& name, const std::string& bytes) const;
};

std::string readFile(const std::filesystem::path& path);

// varnokd as a child process, on 127.0.0.1 with a port the kernel picks.
class VarnokdProcess {
public:
    VarnokdProcess() = default;
    ~VarnokdProcess();
    VarnokdProcess(const VarnokdProcess&) = delete;
    VarnokdProcess& operator=(const VarnokdProcess&) = delete;

    // Starts varnokd on `dataDir` with `extra` options; waits until it listens.
    bool start(const std::filesystem::path& dataDir, const std::vector<std::string>& extra = {});
    int port() const { return m_port; }
    int pid() const { return m_pid; }
    // SIGTERM, then the exit status (-1 when it did not end in time or died of a signal).
    int terminate(std::chrono::seconds patience = std::chrono::seconds(30));
    void kill9();
    bool running();
    std::string log() const;  // what it wrote to standard error
    // Waits until the log holds `text`; false after `patience`.
    bool waitForLog(const std::string& text, std::chrono::milliseconds patience = std::chrono::seconds(20)) const;

private:
    int m_pid = -1;
    int m_port = 0;
    std::filesystem::path m_logFile;
};

struct AdminResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs `varnokd user ...` (args after "user") on `dataDir`, feeding `input` to its stdin.
AdminResult runAdmin(const std::filesystem::path& dataDir, const std::vector<std::string>& args,
                     const std::string& input = {});

struct Reply {
    bool received = false;  // a whole header (and its body) arrived
    FrameHeader header;
    std::string body;
};

// One TCP connection speaking the frame protocol, with blocking I/O and time-outs.
class RawClient {
public:
    explicit RawClient(int port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    bool sendBytes(const void* data, std::size_t size);
    bool sendBytes(const std::string& bytes) { return sendBytes(bytes.data(), bytes.size()); }
    bool sendRequest(RequestType type, const std::string& body);
    Reply readReply(std::chrono::milliseconds timeout = std::chrono::seconds(40));
    // True when the server closed the connection (EOF or reset) within `timeout`.
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void close();

private:
    bool readExactly(char* data, std::size_t size, std::chrono::milliseconds timeout);
    int m_fd = -1;
};

std::string frameBytes(const FrameHeader& header, const std::string& body);
std::string requestFrame(RequestType type, const std::string& body);

// One request on its own connection, as the client library makes it.
Reply exchange(int port, RequestType type, const std::string& body);

std::string md5(const std::string& bytes);

// JSON bodies of the requests, members in the client's order.
std::string registrationBody(const std::string& user, const std::string& password, const std::string& email);
std::string loginBody(const std::string& user, const std::string& password);
std::string sessionBody(const std::string& session);
std::string rangeBody(const std::string& session, int start, int end);
std::string topUpBody(const std::string& session, const std::string& money, long long duration);
std::string passwordChangeBody(const std::string& user, const std::string& oldPassword,
                               const std::string& newPassword);
std::string uploadBody(const std::string& user, const std::string& session, const std::string& audio,
                       const std::string& transcript, const std::string& fileName = "speech.wav");

// Registers (on a --local server) and logs in; the session token, or "" on failure.
std::string registerAndLogin(int port, const std::string& user, const std::string& password = "secret");

// A spoken recording of `lines` (espeak-ng, then 16 kHz mono 16-bit by ffmpeg).
struct SpeechFixture {
    std::filesystem::path wav;
    std::filesystem::path transcript;
};
std::optional<SpeechFixture> makeSpeech(const TempDir& dir, const std::vector<std::string>& lines,
                                       const std::string& voice = "en");

// UTF-8 text in GBK (iconv); empty when it cannot be converted.
std::string toGbk(const std::string& utf8);

// A 16 kHz mono WAV of `seconds` of quiet noise, built in memory.
std::string noiseWave(double seconds, std::uint32_t seed = 1);

} // namespace quillon::server::test
