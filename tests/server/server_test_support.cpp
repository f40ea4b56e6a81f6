/*
 * Runs the real varnokd as a child process and talks to it over loopback TCP, so tests see what a
 * client would see. Starting it means forking, then polling a port file until the service has
 * written its port there; output goes to a log file beside the data folder, which tests read back.
 * A request is built as JSON, put behind a frame header, sent through a raw socket and decoded
 * into a Reply. Helpers report failure through their results, such as an empty string or a Reply
 * not received, and leave the verdict to the test; only the process destructor aborts.
 */
#include "server_test_support.h"

#include "server/digest.h"
#include "support/file_bytes.h"
#include "support/wave_bytes.h"

#include <cjson/cJSON.h>

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillon::server::test {

namespace {

using namespace std::chrono_literals;

// The pointers lead into the strings of args, so args must outlive the result and stay unchanged.
// execv needs the null pointer at the end.
std::vector<char*> argvOf(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// Forks and runs `args` with standard input, output and error on the given files.
int spawn(std::vector<std::string> args, const std::string& in, const std::string& out, const std::string& err,
          bool appendErr)
{
    // Built before the fork, because a child forked from a program with several threads should not
    // allocate memory before it calls exec.
    auto argv = argvOf(args);
    const pid_t pid = ::fork();
    // The parent returns here with the child's pid, or -1 when the fork failed.
    if (pid != 0)
        return pid;
    const int inFd = ::open(in.c_str(), O_RDONLY);
    // Output is always appended. When out and err name the same file, both must append, or the two
    // descriptors would overwrite each other's text.
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | (appendErr ? O_APPEND : O_TRUNC), 0600);
    // _exit leaves the parent's copied stdio buffers unflushed. Code 126 means a file could not be
    // opened, 127 that the program could not be run.
    if (inFd < 0 || outFd < 0 || errFd < 0)
        ::_exit(126);
    ::dup2(inFd, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Gives the exit code for a normal end, -1 for death by a signal, and -2 when patience ran out or
// there is no such child. After -2 the process may still be running.
int waitExit(int pid, std::chrono::milliseconds patience)
{
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    for (;;) {
        int status = 0;
        // With WNOHANG the call returns 0 while the child runs, which leads to the sleep and
        // another round.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 || std::chrono::steady_clock::now() > giveUp)
            return -2;
        std::this_thread::sleep_for(10ms);
    }
}

// Takes ownership of the object and deletes it, so callers must not touch it afterwards. If
// printing fails the result is an empty string.
std::string printJson(cJSON* object)
{
    char* printed = cJSON_Print(object);
    std::string text = printed ? printed : "";
    cJSON_free(printed);
    cJSON_Delete(object);
    return text;
}

// The service under test; VARNOKD_UNDER_TEST names another build of it (for comparisons).
std::string varnokdProgram()
{
    const char* other = std::getenv("VARNOKD_UNDER_TEST");
    // A variable that is set but empty counts as not set.
    return other && *other ? other : VARNOKD_PROGRAM;
}

bool run(const std::string& command)
{
    // Zero means the shell ended normally with code 0; a program that is not installed makes the
    // shell return 127, so this is false.
    return std::system(command.c_str()) == 0;
}

} // namespace

std::filesystem::path TempDir::write(const std::string& name, const std::string& bytes) const
{
    const auto written = file(name);
    quillon::test::writeFileBytes(written, bytes);
    return written;
}

std::string readFile(const std::filesystem::path& path)
{
    return quillon::test::readFileBytes(path);
}

VarnokdProcess::~VarnokdProcess()
{
    // Every service a test leaves running is stopped the way an operator would, so a
    // failed shutdown or a sanitizer's report (leaks are checked at exit) fails the test.
    const bool wasRunning = m_pid > 0;
    // A process that was killed or was already found dead counts as 0 here, so only a stop made by
    // this destructor is judged by its exit code.
    const int code = wasRunning ? terminate() : 0;
    // No log name means start() was never called, so there is nothing to look through.
    if (m_logFile.empty())
        return;
    const std::string text = log();
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
        // A bad exit code triggers this on the first round, whatever the log says.
        if (text.find(report) != std::string::npos || code != 0) {
            std::fprintf(stderr, "varnokd %s (exit %d); its log:\n%s\n",
                         code != 0 ? "did not stop cleanly" : "reported a fault", code, text.c_str());
            std::abort();
        }
    }
}

bool VarnokdProcess::start(const std::filesystem::path& dataDir, const std::vector<std::string>& extra)
{
    std::filesystem::create_directories(dataDir);
    const auto portFile = dataDir.parent_path() / (dataDir.filename().string() + ".port");
    // A port file left from an earlier run must go first: the loop below takes any text in it as
    // the sign of readiness and would use the old port.
    std::filesystem::remove(portFile);
    // The log sits beside the data folder, "data.log" for "data", and is appended to, so it covers
    // every start on that folder.
    m_logFile = dataDir.parent_path() / (dataDir.filename().string() + ".log");
    std::vector<std::string> args{varnokdProgram(), "--listen", "127.0.0.1:0", "--data", dataDir.string(),
                                  "--port-file", portFile.string()};
#ifdef QUILLON_ALIGN_WORKER
    args.insert(args.end(), {"--align-worker", QUILLON_ALIGN_WORKER});
#endif
    // The caller's options come last, after the defaults, so a test can give an option such as
    // --listen again.
    args.insert(args.end(), extra.begin(), extra.end());
    m_pid = spawn(args, "/dev/null", m_logFile.string(), m_logFile.string(), true);
    if (m_pid <= 0)
        return false;
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < giveUp) {
        const std::string text = readFile(portFile);
        if (!text.empty()) {
            m_port = std::atoi(text.c_str());
            return m_port > 0;
        }
        // A service that exits during startup ends the wait at once instead of after 60 seconds.
        if (!running())
            return false;
        std::this_thread::sleep_for(10ms);
    }
    // The process may still be alive here; m_pid is kept so that the destructor can stop it.
    return false;
}

int VarnokdProcess::terminate(std::chrono::seconds patience)
{
    // This guard is vital: kill() with pid -1 would signal every process the user may signal.
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, SIGTERM);
    const int code = waitExit(m_pid, patience);
    // Too slow to stop: kill it and collect it, but still return -2 so the caller learns of the
    // delay.
    if (code == -2)
        ::kill(m_pid, SIGKILL), waitExit(m_pid, 10s);
    // Once collected, the pid may be given to another process, so it must not be used again.
    m_pid = -1;
    return code;
}

// Ends the service with no chance to clean up, as a crash would. The destructor then finds no
// process and does not count this as a failed stop.
void VarnokdProcess::kill9()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    // Waiting here means the process is gone before a test starts the next one on the same data.
    waitExit(m_pid, 10s);
    m_pid = -1;
}

// Not a mere query: when the child has ended, this collects it and forgets the pid. Its exit code
// is lost, and a later terminate() returns -1.
bool VarnokdProcess::running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

std::string VarnokdProcess::log() const
{
    return readFile(m_logFile);
}

// Reads the whole log again each round, so text from an earlier run on the same folder matches
// too. With zero patience it returns false without looking.
bool VarnokdProcess::waitForLog(const std::string& text, std::chrono::milliseconds patience) const
{
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < giveUp) {
        if (log().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

AdminResult runAdmin(const std::filesystem::path& dataDir, const std::vector<std::string>& args,
                     const std::string& input)
{
    // Holds the command's input and output files, so it has to live until both outputs are read.
    TempDir io;
    // Even empty input becomes a file, so the command meets end of file and never waits on a
    // terminal.
    const auto in = io.write("in", input);
    std::vector<std::string> argv{varnokdProgram(), "user"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The full command reads, for example, varnokd user activate alice --data followed by the
    // folder.
    argv.insert(argv.end(), {"--data", dataDir.string()});
    AdminResult result;
    const int pid = spawn(argv, in.string(), io.file("out").string(), io.file("err").string(), false);
    // A command still running after 60 seconds shows up as exit code -2.
    result.exitCode = waitExit(pid, 60s);
    result.out = readFile(io.file("out"));
    result.err = readFile(io.file("err"));
    return result;
}

RawClient::RawClient(int port)
{
    // SOCK_CLOEXEC keeps the socket out of programs started later; a copy held there would stop
    // the service from seeing this side close.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // After a failed connect m_fd is -1, so connected() is false and later sends of data and reads
    // fail without touching a socket.
    if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        close();
}

RawClient::~RawClient()
{
    close();
}

// Can be called repeatedly: the descriptor is reset to -1, so the destructor does not close a
// number that has since been reused.
void RawClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool RawClient::sendBytes(const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0 && m_fd >= 0) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error instead of a SIGPIPE that would end the test program.
        const ssize_t sent = ::send(m_fd, p, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        p += sent;
        size -= std::size_t(sent);
    }
    return size == 0;
}

bool RawClient::sendRequest(RequestType type, const std::string& body)
{
    return sendBytes(requestFrame(type, body));
}

// The time-out covers all the bytes together, so a peer that sends one byte now and then cannot
// stretch it. On failure the buffer may be partly filled.
bool RawClient::readExactly(char* data, std::size_t size, std::chrono::milliseconds timeout)
{
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_fd < 0)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the deadline check, which decides whether
        // to give up.
        if (::poll(&p, 1, int(left.count())) <= 0)
            continue;
        const ssize_t got = ::recv(m_fd, data, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed the connection before all the bytes came.
        if (got <= 0)
            return false;
        data += got;
        size -= std::size_t(got);
    }
    return true;
}

// Header and body each get the full time-out, so a call with 5 seconds can take up to 10. If the
// body is cut short the header is filled in but received stays false, so check received first.
Reply RawClient::readReply(std::chrono::milliseconds timeout)
{
    Reply reply;
    std::array<std::uint8_t, kHeaderSize> raw{};
    if (!readExactly(reinterpret_cast<char*>(raw.data()), raw.size(), timeout))
        return reply;
    reply.header = decodeHeader(raw);
    if (reply.header.hasBody && reply.header.length > 0) {
        reply.body.resize(reply.header.length);
        if (!readExactly(reply.body.data(), reply.body.size(), timeout))
            return reply;
    }
    reply.received = true;
    return reply;
}

// Bytes that arrive meanwhile are thrown away, so read any expected reply before calling this.
bool RawClient::closedByPeer(std::chrono::milliseconds timeout)
{
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    char sink[4096];
    while (std::chrono::steady_clock::now() < giveUp && m_fd >= 0) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t got = ::recv(m_fd, sink, sizeof sink, 0);
        // Zero is an orderly close and other errors, such as a reset, count as closed too; EINTR
        // and EAGAIN only mean trying again.
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            return true;
    }
    return false;
}

// Does not compare the header with the body, so a test can build a frame whose length or type does
// not fit.
std::string frameBytes(const FrameHeader& header, const std::string& body)
{
    const auto bytes = encodeHeader(header);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()) + body;
}

std::string requestFrame(RequestType type, const std::string& body)
{
    // Only type, hasBody and length are set; the other fields keep FrameHeader's defaults.
    FrameHeader header;
    header.type = std::uint32_t(type);
    header.hasBody = 1;
    header.length = std::uint32_t(body.size());
    return frameBytes(header, body);
}

Reply exchange(int port, RequestType type, const std::string& body)
{
    RawClient client(port);
    // An empty Reply has received false, so a failed send looks to the caller like a missing
    // answer.
    if (!client.sendRequest(type, body))
        return {};
    return client.readReply();
}

std::string md5(const std::string& bytes)
{
    return md5Hex(bytes);
}

std::string registrationBody(const std::string& user, const std::string& password, const std::string& email)
{
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "username", user.c_str());
    // The password travels as its MD5 digest in hex, here and in the login and password change
    // bodies.
    cJSON_AddStringToObject(o, "password", md5(password).c_str());
    cJSON_AddStringToObject(o, "E-mail", email.c_str());
    return printJson(o);
}

std::string loginBody(const std::string& user, const std::string& password)
{
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "username", user.c_str());
    cJSON_AddStringToObject(o, "password", md5(password).c_str());
    return printJson(o);
}

std::string sessionBody(const std::string& session)
{
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "session", session.c_str());
    return printJson(o);
}

std::string rangeBody(const std::string& session, int start, int end)
{
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "session", session.c_str());
    cJSON_AddNumberToObject(o, "start", start);
    cJSON_AddNumberToObject(o, "end", end);
    return printJson(o);
}

// Money is sent as text, so a test can pass something like "abc", while duration is a JSON number.
std::string topUpBody(const std::string& session, const std::string& money, long long duration)
{
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "session", session.c_str());
    cJSON_AddStringToObject(o, "money", money.c_str());
    cJSON_AddNumberToObject(o, "duration", double(duration));
    return printJson(o);
}

std::string passwordChangeBody(const std::string& user, const std::string& oldPassword,
                               const std::string& newPassword)
{
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "username", user.c_str());
    cJSON_AddStringToObject(o, "password", md5(oldPassword).c_str());
    cJSON_AddStringToObject(o, "new_password", md5(newPassword).c_str());
    return printJson(o);
}

std::string uploadBody(const std::string& user, const std::string& session, const std::string& audio,
                       const std::string& transcript, const std::string& fileName)
{
    // One second of 16 kHz mono 16-bit sound takes 16000 * 2 = 32000 bytes. The division drops the
    // rest, so a small file header does not add a second.
    const int seconds = int(audio.size() / 32000);
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "username", user.c_str());
    cJSON_AddStringToObject(o, "session", session.c_str());
    cJSON_AddStringToObject(o, "filename", fileName.c_str());
    cJSON_AddNumberToObject(o, "audio_size", double(audio.size()));
    // The body carries only the size and digest of the audio and of the transcript, not their
    // contents.
    cJSON_AddStringToObject(o, "fingerprint", md5(audio).c_str());
    cJSON_AddStringToObject(o, "type", "film.mp4");
    cJSON_AddNumberToObject(o, "size", 123456);
    cJSON_AddStringToObject(o, "source_finger", "unknown");
    cJSON_AddStringToObject(o, "textname", "lines.txt");
    cJSON_AddStringToObject(o, "text_finger", md5(transcript).c_str());
    cJSON_AddNumberToObject(o, "text_size", double(transcript.size()));
    // The parts are not padded with zeros: 3725 seconds become "1:2:5", and the three number
    // fields below hold 1, 2 and 5.
    const std::string duration = std::to_string(seconds / 3600) + ":" + std::to_string(seconds % 3600 / 60) + ":"
        + std::to_string(seconds % 60);
    cJSON_AddStringToObject(o, "duration", duration.c_str());
    cJSON_AddNumberToObject(o, "hours", seconds / 3600);
    cJSON_AddNumberToObject(o, "minutes", seconds % 3600 / 60);
    cJSON_AddNumberToObject(o, "seconds", seconds % 60);
    return printJson(o);
}

std::string registerAndLogin(int port, const std::string& user, const std::string& password)
{
    const Reply registered = exchange(port, RequestType::Registration, registrationBody(user, password, user + "@example.cn"));
    if (!registered.received || registered.header.status != 0)
        return {};
    // Without --local the new account is not active yet, so this login fails and the result is
    // empty.
    const Reply login = exchange(port, RequestType::Login, loginBody(user, password));
    if (!login.received || login.header.status != 0)
        return {};
    cJSON* root = cJSON_ParseWithLength(login.body.data(), login.body.size());
    std::string session;
    // If parsing failed, root is null and cJSON finds no item, so session stays empty. The text is
    // copied before the tree that owns it is deleted.
    if (const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, "session"); cJSON_IsString(item))
        session = item->valuestring;
    cJSON_Delete(root);
    return session;
}

std::optional<SpeechFixture> makeSpeech(const TempDir& dir, const std::vector<std::string>& lines,
                                       const std::string& voice)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    SpeechFixture fixture;
    fixture.transcript = dir.write("speech.txt", text);
    const auto raw = dir.file("speech-raw.wav");
    fixture.wav = dir.file("speech.wav");
    // Returns nothing when the tool is missing or fails, so a test can tell that no speech could
    // be made.
    if (!run("espeak-ng -v " + voice + " -s 150 -w '" + raw.string() + "' -f '" + fixture.transcript.string() + "' 2>/dev/null"))
        return std::nullopt;
    // A second step brings the recording to the wanted rate and format; -nostdin keeps ffmpeg from
    // reading the test's own input.
    if (!run("ffmpeg -nostdin -loglevel error -y -i '" + raw.string() + "' -ar 16000 -ac 1 -sample_fmt s16 '"
             + fixture.wav.string() + "'"))
        return std::nullopt;
    return fixture;
}

std::string toGbk(const std::string& utf8)
{
    iconv_t convert = ::iconv_open("GBK", "UTF-8");
    if (convert == iconv_t(-1))
        return {};
    // GBK needs at most two bytes for a character and UTF-8 at least one, so twice the input is
    // always enough room.
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const bool ok = ::iconv(convert, &in, &inLeft, &outPtr, &outLeft) != std::size_t(-1);
    ::iconv_close(convert);
    if (!ok)
        return {};
    // iconv counts outLeft down as it writes. Two Chinese characters are 6 bytes of UTF-8: the
    // buffer has 16, 12 stay free, and 4 are kept.
    out.resize(out.size() - outLeft);
    return out;
}

std::string noiseWave(double seconds, std::uint32_t seed)
{
    // Half a second gives 8000 samples; a fraction of a sample is dropped.
    std::vector<std::int16_t> samples(std::size_t(seconds * 16000));
    std::uint32_t state = seed;
    for (std::int16_t& sample : samples) {
        // The arithmetic wraps at 32 bits, and the same seed always gives the same samples, so a
        // test can rebuild identical audio or change the seed for different audio.
        state = state * 1664525u + 1013904223u;
        // Takes the upper bits, because the low bits of such a generator repeat quickly. The
        // remainder 0 to 199 becomes a sample from -100 to 99.
        sample = std::int16_t(std::int16_t((state >> 16) % 200) - 100);
    }
    return quillon::test::pcmWaveBytes(samples);
}

} // namespace quillon::server::test
