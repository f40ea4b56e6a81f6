// varnokd under load, as a separate process on loopback:
//   balance requests with 50 concurrent clients, one connection per request as the
//   client library makes them (requests/s, p50 and p99 latency);
//   upload throughput of a 64 MiB recording (MB/s until the service has it all).

#include "server_test_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace quillon::server::test {
namespace {

using Clock = std::chrono::steady_clock;

// Extra varnokd options from VARNOKD_BENCH_OPTIONS (blank-separated), to compare settings.
std::vector<std::string> serviceOptions()
{
    // Splits on the space character alone, without quoting, so an option value cannot contain a
    // blank. "--a  1" gives --local, --a and 1.
    std::vector<std::string> options{"--local"};
    if (const char* extra = std::getenv("VARNOKD_BENCH_OPTIONS")) {
        std::string word;
        for (const char* p = extra;; ++p) {
            if (*p == ' ' || *p == '\0') {
                // Reached at each blank and at the terminating zero, so the last word is stored
                // before the loop ends. Repeated blanks leave word empty and add nothing.
                if (!word.empty())
                    options.push_back(word);
                word.clear();
                if (!*p)
                    break;
            } else {
                word += *p;
            }
        }
    }
    return options;
}

// Members are destroyed in reverse order, so process goes before the folder that holds its data.
struct Service {
    TempDir dir;
    VarnokdProcess process;
    std::string session;

    // False means that the process did not start or that the login gave no session; the benchmarks
    // then skip with an error.
    bool start()
    {
        if (!process.start(dir.file("data"), serviceOptions()))
            return false;
        session = registerAndLogin(process.port(), "bench");
        return !session.empty();
    }
};

// Each iteration makes up to 50 x 400 = 20,000 requests against one service, which is started
// once, outside the measured time.
void BM_BalanceWithFiftyClients(benchmark::State& state)
{
    constexpr int kClients = 50;
    constexpr int kRequestsPerClient = 400;
    Service service;
    if (!service.start()) {
        state.SkipWithError("varnokd did not start");
        return;
    }
    const std::string body = sessionBody(service.session);
    for (auto _ : state) {
        // One vector per client lets the threads record their times without a lock; they are
        // merged only after the joins.
        std::vector<std::vector<double>> latencies(kClients);
        std::atomic<int> failures{0};
        // Checked before each request, so a slow service ends the iteration with fewer requests
        // rather than holding it up for all 20,000.
        const auto giveUp = Clock::now() + std::chrono::seconds(60);
        const auto started = Clock::now();
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                latencies[c].reserve(kRequestsPerClient);
                for (int i = 0; i < kRequestsPerClient && Clock::now() < giveUp; ++i) {
                    const auto t0 = Clock::now();
                    const Reply reply = exchange(service.process.port(), RequestType::Balance, body);
                    const auto t1 = Clock::now();
                    // A failed request is counted here and its time is still recorded, so
                    // requests, the rate and the percentiles include failures.
                    if (!reply.received || reply.header.status != 0)
                        ++failures;
                    latencies[c].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                }
            });
        }
        for (auto& thread : clients)
            thread.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        std::vector<double> all;
        for (const auto& l : latencies)
            all.insert(all.end(), l.begin(), l.end());
        std::sort(all.begin(), all.end());
        // The wall time of the whole iteration, from before the first thread starts until the last
        // has joined, not the sum of the latencies.
        state.SetIterationTime(seconds);
        // The counters are assigned, not added up, so those reported come from the last iteration.
        state.counters["requests"] = double(all.size());
        state.counters["failures"] = failures.load();
        state.counters["req_per_s"] = double(all.size()) / seconds;
        state.counters["p50_ms"] = all.empty() ? 0 : all[all.size() / 2];
        // Of 20,000 sorted times this picks index 19,800. The check for an empty list comes first
        // because size() - 1 would wrap around at zero.
        state.counters["p99_ms"] = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
}
// The clients work in threads of their own, so the benchmark relies on the time set by hand.
BENCHMARK(BM_BalanceWithFiftyClients)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UploadThroughput(benchmark::State& state)
{
    // Turns MiB into seconds of audio at 32,000 bytes per second: 64 MiB is 67,108,864 bytes, or
    // about 2097 s.
    const double seconds = double(state.range(0)) * 1024 * 1024 / 32000;
    Service service;
    if (!service.start()) {
        state.SkipWithError("varnokd did not start");
        return;
    }
    const std::string transcript = "a line\n";
    std::uint32_t seed = 1;
    double bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new recording each time, so nothing is already held.
        const std::string audio = noiseWave(seconds, seed++);
        RawClient client(service.process.port());
        state.ResumeTiming();
        // Taken after the recording is generated and the client constructed, so neither counts
        // towards the upload time.
        const auto started = Clock::now();
        client.sendRequest(RequestType::Upload, uploadBody("bench", service.session, audio, transcript));
        const Reply resume = client.readReply();
        // A length other than 0 would mean resuming partway, and the byte count below would then
        // claim more than was sent.
        if (!resume.received || resume.header.status != 0 || resume.header.length != 0) {
            state.SkipWithError("upload refused");
            return;
        }
        client.sendBytes(audio);
        client.sendBytes(transcript);
        // The first progress reply comes once every byte is received.
        const Reply progress = client.readReply(std::chrono::seconds(120));
        // Status -1 marks progress. Any other status, or silence for 120 s, leaves no moment at
        // which the upload is known to be complete, so the run stops.
        if (!progress.received || progress.header.status != -1) {
            state.SkipWithError("no progress reply");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        // Counts the recording alone; the transcript and the request around it are left out of the
        // rate.
        bytes += double(audio.size());
    }
    state.SetBytesProcessed(std::int64_t(bytes));
}
BENCHMARK(BM_UploadThroughput)->Arg(64)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quillon::server::test

BENCHMARK_MAIN();
