// varnokd against abusive and unlucky clients, as a separate process on loopback. Each
// scenario is bounded in connections and time and prints what it measured:
//   drip     1030 connections dripping header bytes; how long a good request waits
//   burst    400 wrong logins whose sockets close at once; how long a good login takes
//   guess    20 wrong passwords in a row; how long the last one took
//   memory   500 uploads announcing a 1 MiB transcript that never comes; the service's RSS
//   lines    100 000 one-letter lines on 2 s of audio; peak RSS of the service and its children
//   billing  8 concurrent uploads of 69 s against a 70 s balance; the balance afterwards
// Usage: abuse_bench [SCENARIO...]   (all when none). VARNOKD_UNDER_TEST picks another varnokd.

#include "server_test_support.h"

#include <cjson/cJSON.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace quillon::server::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/PID/status in KiB, or 0.
long statusKiB(int pid, const std::string& field)
{
    // A line counts only when it starts with the field name and a colon, so "VmRSS:    5120 kB"
    // yields 5120: atol skips the blanks and stops at the unit. If the process has already gone,
    // the file does not open, the loop never runs and the result is 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return 0;
}

// RSS of `pid` and of every process below it, in KiB.
long treeRssKiB(int pid)
{
    // Each process found below pid is summed by a call of its own, and each call scans /proc
    // again. Pages shared between processes are counted once for each process that maps them.
    long total = statusKiB(pid, "VmRSS");
    // With ec, a failure to open /proc gives an empty range instead of an exception, and the total
    // is then that of pid alone.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only entries whose names are all digits are processes; the rest of /proc is passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The command name stands in parentheses and may itself hold blanks or a ')', so the
        // fields are counted from the last one. "42 (a) b) S 7" leaves "S 7", which gives state S
        // and parent 7.
        const auto close = text.rfind(')');
        // A process that ended during the scan reads as empty text and is left out.
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        if (parent == pid)
            total += treeRssKiB(std::atoi(name.c_str()));
    }
    return total;
}

// Each scenario makes its own, so balances and failed logins do not carry over from one to the
// next. Members are destroyed in reverse order, so process goes before the folder that holds its
// data.
struct Service {
    TempDir dir;
    VarnokdProcess process;
    std::string session;

    // False means that the process did not start or that no session came back; scenarios then
    // print a line and return.
    bool start(std::vector<std::string> options = {})
    {
        options.insert(options.begin(), "--local");
        if (!process.start(dir.file("data"), options))
            return false;
        session = registerAndLogin(process.port(), "alice", "right");
        return !session.empty();
    }
    int port() const { return process.port(); }
};

// A good balance request, retried on a refused or dropped connection; seconds until answered.
double timeGoodRequest(const Service& service, std::chrono::seconds limit)
{
    // The time runs from the first attempt, so refused attempts and the pauses between them are
    // part of the result. The limit is checked only between attempts, and one reply may itself be
    // awaited for the full limit. A result of -1 means that no good answer came.
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
        RawClient client(service.port());
        if (client.sendRequest(RequestType::Balance, sessionBody(service.session))) {
            const Reply reply = client.readReply(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
            if (reply.received && reply.header.status == 0)
                return secondsSince(start);
        }
        std::this_thread::sleep_for(100ms);
    }
    return -1;
}

void drip()
{
    Service service;
    // puts returns an int; the comma expression turns it into void, so that a void function can
    // print and return in one statement.
    if (!service.start())
        return std::puts("drip: service did not start"), void();
    constexpr int kDrippers = 1030;
    // This is a complete, valid request; only the pace at which its bytes are sent differs from a
    // normal client.
    const std::string frame = requestFrame(RequestType::Balance, sessionBody(service.session));
    std::vector<std::unique_ptr<RawClient>> drippers;
    for (int i = 0; i < kDrippers; ++i) {
        drippers.push_back(std::make_unique<RawClient>(service.port()));
        drippers.back()->sendBytes(frame.data(), 1);
    }
    std::atomic<bool> done{false};
    std::thread dripping([&] {
        // Byte 0 went out above, so bytes 1 to 23 follow, one to each connection about every 2 s
        // (20 waits of 100 ms), or roughly 46 s in all. The short waits let the thread notice done
        // quickly.
        for (std::size_t byte = 1; byte < 24 && !done; ++byte) {
            for (int wait = 0; wait < 20 && !done; ++wait)
                std::this_thread::sleep_for(100ms);
            for (auto& client : drippers)
                client->sendBytes(frame.data() + byte, 1);
        }
    });
    std::this_thread::sleep_for(1s);
    const double waited = timeGoodRequest(service, 90s);
    // Set before the join, which would otherwise last until the drip had run its course. The
    // thread uses frame and drippers by reference, so it must end before they are destroyed.
    done = true;
    dripping.join();
    std::printf("drip: %d dripping connections; a good request was answered after %.1f s%s\n", kDrippers,
                waited < 0 ? 90.0 : waited, waited < 0 ? " (never, gave up)" : "");
}

// Makes one attempt, without retrying. A refused login is timed like a good one, since only the
// arrival of a reply matters; without a reply, both the time and the status are -1.
double timeLogin(const Service& service, const std::string& password, std::chrono::seconds limit, int* status)
{
    const auto start = Clock::now();
    RawClient client(service.port());
    client.sendRequest(RequestType::Login, loginBody("alice", password));
    const Reply reply = client.readReply(limit);
    *status = reply.received ? reply.header.status : -1;
    return reply.received ? secondsSince(start) : -1;
}

void burst()
{
    Service service;
    if (!service.start())
        return std::puts("burst: service did not start"), void();
    const auto start = Clock::now();
    // The client goes out of scope on each pass without reading its reply, so nothing here waits
    // for a password to be checked.
    for (int i = 0; i < 400; ++i) {
        RawClient client(service.port());
        client.sendRequest(RequestType::Login, loginBody("alice", "wrong" + std::to_string(i)));
    }
    const double sent = secondsSince(start);
    int status = 0;
    // Starts only once the last wrong login is sent, so it measures the wait behind whatever the
    // service still has to do for them.
    const double took = timeLogin(service, "right", 120s, &status);
    std::printf("burst: 400 wrong logins sent in %.0f ms and dropped; the good login took %.1f s (status %d)\n",
                sent * 1000, took, status);
}

void guess()
{
    Service service;
    if (!service.start())
        return std::puts("guess: service did not start"), void();
    const auto start = Clock::now();
    double last = 0;
    int status = 0;
    // Each attempt waits for its reply before the next begins, so they never overlap. last and
    // status are overwritten each time and end up describing the final attempt. The 120 s bound is
    // checked before an attempt, not during one.
    for (int i = 0; i < 20 && secondsSince(start) < 120; ++i)
        last = timeLogin(service, "guess" + std::to_string(i), 60s, &status);
    std::printf("guess: 20 wrong passwords in a row took %.1f s, the last one %.1f s (status %d)\n",
                secondsSince(start), last, status);
}

void memory()
{
    Service service;
    if (!service.start())
        return std::puts("memory: service did not start"), void();
    // Read before the first upload, as the baseline for the growth. Only the service process
    // itself is measured here, not its children.
    const long before = statusKiB(service.process.pid(), "VmRSS");
    std::vector<std::unique_ptr<RawClient>> clients;
    int accepted = 0;
    const std::string text(1024 * 1024, 'a');
    for (int i = 0; i < 500; ++i) {
        // A different seed for each upload gives each its own recording.
        const std::string audio = noiseWave(0.1, std::uint32_t(i + 1));
        auto client = std::make_unique<RawClient>(service.port());
        client->sendRequest(RequestType::Upload, uploadBody("alice", service.session, audio, text));
        const Reply resume = client->readReply(10s);
        if (resume.received && resume.header.status == 0) {
            client->sendBytes(audio);
            // Only 10 of the 1,048,576 announced transcript bytes are sent, which leaves the
            // upload unfinished.
            client->sendBytes(text.data(), 10);
            ++accepted;
        }
        // Keeps the connection open until the second RSS reading; a client destroyed here would
        // end its upload too early to be measured.
        clients.push_back(std::move(client));
    }
    std::this_thread::sleep_for(3s);
    std::printf("memory: 500 uploads announcing 1 MiB transcripts (%d accepted): RSS %ld -> %ld MiB\n", accepted,
                before / 1024, statusKiB(service.process.pid(), "VmRSS") / 1024);
}

void lines()
{
    Service service;
    if (!service.start())
        return std::puts("lines: service did not start"), void();
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "a\n";
    const std::string audio = noiseWave(2.0);
    const int pid = service.process.pid();
    std::atomic<bool> done{false};
    // Written by the sampler alone while it runs and read only after the join, so it needs no
    // atomic.
    long peak = 0;
    // Samples are 50 ms apart plus the time of a /proc scan, so a shorter peak can fall between
    // two of them.
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak, treeRssKiB(pid));
            std::this_thread::sleep_for(50ms);
        }
    });
    const auto start = Clock::now();
    RawClient client(service.port());
    client.sendRequest(RequestType::Upload, uploadBody("alice", service.session, audio, text));
    Reply reply = client.readReply(10s);
    if (reply.received && reply.header.status == 0) {
        client.sendBytes(audio);
        client.sendBytes(text);
        // Status -1 marks a progress reply. The loop ends at the first other status, or when 120 s
        // pass without a reply.
        do
            reply = client.readReply(120s);
        while (reply.received && reply.header.status == -1);
    }
    done = true;
    sampler.join();
    // 999 stands for no reply. An upload refused at the start shows the status of its refusal.
    std::printf("lines: 100000 one-letter lines on 2 s: final status %d after %.1f s, peak RSS %ld MiB\n",
                reply.received ? reply.header.status : 999, secondsSince(start), peak / 1024);
}

void billing()
{
    Service service;
    // One recording of 69 s fits into 70 s and would leave 1 s; two would need 138 s. The eight
    // together ask for 552 s.
    if (!service.start({"--starting-balance", "70", "--align-jobs", "4"}))
        return std::puts("billing: service did not start"), void();
    std::atomic<int> succeeded{0};
    std::vector<std::thread> uploads;
    for (int i = 0; i < 8; ++i) {
        // i is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives them through the joins below.
        uploads.emplace_back([&, i] {
            const std::string audio = noiseWave(69.0, std::uint32_t(100 + i));
            RawClient client(service.port());
            client.sendRequest(RequestType::Upload, uploadBody("alice", service.session, audio, "one line\n"));
            Reply reply = client.readReply(30s);
            if (!reply.received || reply.header.status != 0)
                return;
            // The reply's length is the offset to resume from: 0 sends the whole recording, a
            // larger value skips that many bytes.
            client.sendBytes(audio.substr(reply.header.length));
            client.sendBytes("one line\n");
            do
                reply = client.readReply(200s);
            while (reply.received && reply.header.status == -1);
            if (reply.received && reply.header.status == 0)
                ++succeeded;
        });
    }
    for (auto& upload : uploads)
        upload.join();
    // Asked only after all upload threads have ended, so no client is still waiting for a result.
    const Reply balance = exchange(service.port(), RequestType::Balance, sessionBody(service.session));
    std::printf("billing: 8 uploads of 69 s against 70 s: %d delivered, balance afterwards %s s\n",
                succeeded.load(), balance.body.c_str());
}

} // namespace
} // namespace quillon::server::test

int main(int argc, char** argv)
{
    using namespace quillon::server::test;
    // Room for the drip scenario's connections, here and in the service it starts.
    rlimit files{};
    // Raises the soft limit to 8192, or to the hard limit if that is lower. This must come before
    // a scenario starts its service, because a child process inherits the limit. The 1030
    // connections alone would exceed the common soft limit of 1024.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    const std::vector<std::pair<std::string, void (*)()>> scenarios{
        {"drip", drip}, {"burst", burst}, {"guess", guess},
        {"memory", memory}, {"lines", lines}, {"billing", billing}};
    // Scenarios run in the order of this table, whatever the order of the arguments. A name that
    // matches none of them selects nothing.
    for (const auto& [name, run] : scenarios) {
        bool wanted = argc < 2;
        for (int i = 1; i < argc; ++i)
            wanted = wanted || name == argv[i];
        if (wanted)
            run();
        // Shows each result as soon as it is measured, even when the output goes to a pipe and is
        // buffered.
        std::fflush(stdout);
    }
    return 0;
}
