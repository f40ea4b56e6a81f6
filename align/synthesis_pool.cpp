#include "align/synthesis_pool.h"

#include "align/acoustic_features.h"
#include "platform/fd_io.h"
#include "platform/process.h"
#include "platform/program_folder.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>


namespace quillon::align {
namespace {

constexpr uint32_t kHello = 0x32574151; // "QAW2": bump when the wire form changes
constexpr uint32_t kMaxMessage = 256u << 20;
constexpr int kReplyTimeoutMs = 120000;
// Lines dealt to each synthesis stream, at most this many streams.
constexpr size_t kLinesPerStream = 32;
constexpr size_t kMostStreams = 8;

std::string planKey(const std::vector<SpeechRun>& runs)
{
    std::string key;
    for (const SpeechRun& run : runs) {
        key += static_cast<char>(run.voice);
        uint32_t size = static_cast<uint32_t>(run.text.size());
        key.append(reinterpret_cast<const char*>(&size), 4);
        key += run.text;
    }
    return key;
}

std::vector<SpeechRun> parsePlan(const std::string& key, bool& ok)
{
    std::vector<SpeechRun> runs;
    ok = true;
    size_t at = 0;
    while (at < key.size()) {
        if (key.size() - at < 5) {
            ok = false;
            break;
        }
        SpeechRun run;
        run.voice = key[at] == 0 ? Voice::Mandarin : Voice::English;
        uint32_t size;
        std::memcpy(&size, key.data() + at + 1, 4);
        at += 5;
        if (size > key.size() - at) {
            ok = false;
            break;
        }
        run.text.assign(key.data() + at, size);
        at += size;
        runs.push_back(std::move(run));
    }
    return runs;
}

bool writeAll(int fd, const void* data, size_t size, bool socket)
{
    return socket ? platform::sendFully(fd, data, size) : platform::writeFully(fd, data, size);
}

bool sendMessage(int fd, const std::string& body, bool socket)
{
    uint32_t size = static_cast<uint32_t>(body.size());
    return writeAll(fd, &size, 4, socket) && writeAll(fd, body.data(), body.size(), socket);
}

bool receiveMessage(int fd, std::string& body, int timeoutMs)
{
    uint32_t size;
    if (!platform::readFully(fd, &size, 4, timeoutMs) || size > kMaxMessage)
        return false;
    body.resize(size);
    return platform::readFully(fd, body.data(), size, timeoutMs);
}

// Installed, the worker sits beside the program; a program run from the build tree
// (varnokd, the tests) finds the one built beside quillon-align.
std::string defaultWorkerProgram()
{
    return platform::companionProgram("quillon-align-worker", QUILLON_BUILD_TREE_ALIGN_WORKER);
}

class Worker {
public:
    bool start(const std::string& program)
    {
        if (!m_process.start(program))
            return false;
        uint32_t hello[2] = {0, 0};
        if (!platform::readFully(m_process.socket(), hello, sizeof hello, 10000) || hello[0] != kHello
            || hello[1] != kCepstra) {
            stop(true);
            return false;
        }
        return true;
    }

    bool run(const std::string& request, SyntheticLine& line)
    {
        std::string reply;
        int fd = m_process.socket();
        return sendMessage(fd, request, true) && receiveMessage(fd, reply, kReplyTimeoutMs) && parseLine(reply, line);
    }

    // Closing our end tells the worker to leave; `kill` does not wait for that.
    void stop(bool kill) { m_process.stop(kill); }

private:
    platform::ConnectedProcess m_process;
};

} // namespace

int synthesisStreams(size_t uniqueLines)
{
    return static_cast<int>(std::clamp<size_t>((uniqueLines + kLinesPerStream - 1) / kLinesPerStream, 1, kMostStreams));
}

std::vector<SyntheticLine> synthesizeAll(const std::vector<std::vector<SpeechRun>>& plans,
                                         const SynthesisSettings& settings,
                                         const std::function<bool(int)>& onProgress)
{
    // Identical lines are spoken once.
    std::vector<std::string> keys;
    std::vector<int> uniqueOf(plans.size());
    std::map<std::string, int> seen;
    for (size_t i = 0; i < plans.size(); ++i) {
        std::string key = planKey(plans[i]);
        auto [it, added] = seen.emplace(key, static_cast<int>(keys.size()));
        if (added)
            keys.push_back(std::move(key));
        uniqueOf[i] = it->second;
    }

    std::vector<SyntheticLine> unique(keys.size());
    std::vector<uint8_t> done(keys.size(), 0);
    std::atomic<int> finished{0};
    std::atomic<bool> cancelled{false};
    std::mutex progressMutex;
    auto report = [&]() {
        int count = ++finished;
        if (!onProgress)
            return;
        std::lock_guard lock(progressMutex);
        if (!cancelled && !onProgress(count))
            cancelled = true;
    };

    // espeak-ng's output depends a little on what it spoke before, and the same input should
    // give the same cues however many workers speak it: the lines are dealt to a number of
    // streams that depends on the transcript alone, each spoken in order by a fresh worker
    // process, as many at a time as there are workers.
    std::string program = settings.workerProgram.empty() ? defaultWorkerProgram() : settings.workerProgram;
    const int streams = synthesisStreams(keys.size());
    if (!keys.empty() && !platform::findOnPath(program).empty()) {
        std::atomic<int> nextStream{0};
        auto speakStreams = [&]() {
            for (int s; (s = nextStream++) < streams && !cancelled;) {
                Worker worker;
                if (!worker.start(program))
                    return;
                for (size_t i = static_cast<size_t>(s); i < keys.size() && !cancelled; i += static_cast<size_t>(streams)) {
                    if (!worker.run(keys[i], unique[i])) {
                        unique[i] = SyntheticLine{};
                        break; // the rest of this stream is spoken below
                    }
                    done[i] = 1;
                    report();
                }
                worker.stop(cancelled);
            }
        };
        std::vector<std::jthread> threads;
        for (int w = 1; w < std::min(settings.workers, streams); ++w)
            threads.emplace_back(speakStreams);
        speakStreams();
    }
    // Without a worker program (or where one failed) the lines are spoken here.
    for (size_t i = 0; i < keys.size() && !cancelled; ++i) {
        if (done[i])
            continue;
        bool ok;
        unique[i] = synthesizeLine(parsePlan(keys[i], ok));
        done[i] = 1;
        report();
    }
    if (cancelled)
        return {};

    // Copies only for repeated lines; the last user of each takes it.
    std::vector<int> usesLeft(keys.size(), 0);
    for (int u : uniqueOf)
        ++usesLeft[u];
    std::vector<SyntheticLine> lines(plans.size());
    for (size_t i = 0; i < plans.size(); ++i) {
        int u = uniqueOf[i];
        lines[i] = --usesLeft[u] == 0 ? std::move(unique[u]) : unique[u];
    }
    return lines;
}

int serveSynthesisRequests(int in, int out)
{
    uint32_t hello[2] = {kHello, static_cast<uint32_t>(kCepstra)};
    if (!writeAll(out, hello, sizeof hello, false))
        return 1;
    std::string request;
    while (receiveMessage(in, request, -1)) {
        bool ok;
        std::vector<SpeechRun> runs = parsePlan(request, ok);
        SyntheticLine line;
        if (!ok)
            line.error = "malformed synthesis request";
        else
            line = synthesizeLine(runs);
        if (!sendMessage(out, serialiseLine(line), false))
            return 1;
    }
    return 0;
}

} // namespace quillon::align
