// The service stays up and fair under faults and abuse: an aligner that crashes, slow
// and abandoned clients, bursts of logins, uploads that never finish, a vanished data folder.

#include "server_test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

namespace quillon::server::test {
namespace {

using namespace std::chrono_literals;

// Sends a whole upload on `client` and reads to its final reply.
Reply upload(RawClient& client, const std::string& body, const std::string& audio, const std::string& text)
{
    if (!client.sendRequest(RequestType::Upload, body))
        return {};
    const Reply resume = client.readReply();
    if (!resume.received || resume.header.status != 0)
        return resume;
    client.sendBytes(audio.substr(resume.header.length));
    client.sendBytes(text);
    for (;;) {
        Reply reply = client.readReply();
        if (!reply.received || reply.header.status != -1)
            return reply;
    }
}

// A stand-in for "varnokd align-job": a shell script, written with mode 0700.
std::string writeRunner(const TempDir& dir, const std::string& name, const std::string& script)
{
    const auto path = dir.write(name, "#!/bin/sh\n" + script);
    ::chmod(path.c_str(), 0700);
    return path.string();
}

class AvailabilityTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> options = {})
    {
        options.insert(options.begin(), "--local");
        ASSERT_TRUE(service.start(data, options)) << service.log();
        session = registerAndLogin(service.port(), "alice");
        ASSERT_FALSE(session.empty()) << service.log();
    }

    std::string balance(const std::string& who)
    {
        return exchange(service.port(), RequestType::Balance, sessionBody(who)).body;
    }

    TempDir dir;
    std::filesystem::path data = dir.file("data");
    VarnokdProcess service;
    std::string session;
};

TEST_F(AvailabilityTest, AnAlignerThatCrashesFailsOnlyItsUpload)
{
    const std::string audio = noiseWave(2.0);
    {
        start({"--align-runner", writeRunner(dir, "crash.sh", "kill -SEGV $$\n")});
        RawClient client(service.port());
        const Reply result = upload(client, uploadBody("alice", session, audio, "one\n"), audio, "one\n");
        ASSERT_TRUE(result.received) << service.log();
        EXPECT_EQ(result.header.status, -2);
        EXPECT_TRUE(service.waitForLog("aligner crashed (signal 11)")) << service.log();
        EXPECT_EQ(balance(session), "360000") << "a failed job is not billed";
        ASSERT_EQ(service.terminate(), 0) << service.log();
    }
    // The real aligner on one line of 256 KiB: whatever it makes of it, the service goes on.
    ASSERT_TRUE(service.start(data, {"--local"})) << service.log();
    const std::string line(256 * 1024 - 1, 'a');
    RawClient client(service.port());
    const Reply result = upload(client, uploadBody("alice", session, audio, line + "\n"), audio, line + "\n");
    ASSERT_TRUE(result.received) << service.log();
    EXPECT_TRUE(result.header.status == 0 || result.header.status == -2) << result.header.status;
    EXPECT_TRUE(service.running());
    EXPECT_FALSE(balance(session).empty()) << service.log();
}

TEST_F(AvailabilityTest, SlowClientsCannotHoldEverySlot)
{
    start({"--max-connections", "16", "--max-per-address", "8", "--frame-timeout", "2"});
    const std::string frame = requestFrame(RequestType::Balance, sessionBody(session));
    // More connections than there are slots, each dripping a header byte every 300 ms.
    std::vector<std::unique_ptr<RawClient>> drippers;
    for (int i = 0; i < 20; ++i) {
        drippers.push_back(std::make_unique<RawClient>(service.port()));
        drippers.back()->sendBytes(frame.data(), 1);
    }
    std::atomic<bool> done{false};
    std::thread dripping([&] {
        for (std::size_t byte = 1; byte < kHeaderSize && !done; ++byte) {
            std::this_thread::sleep_for(300ms);
            for (auto& client : drippers)
                client->sendBytes(frame.data() + byte, 1);
        }
    });
    // A request that moves is answered while they drip...
    const Reply reply = exchange(service.port(), RequestType::Balance, sessionBody(session));
    EXPECT_TRUE(reply.received) << service.log();
    EXPECT_EQ(reply.body, "360000");
    // ...and none of them keeps its slot past the frame's deadline, however steadily it drips.
    int closed = 0;
    for (auto& client : drippers)
        closed += client->closedByPeer(6s) ? 1 : 0;
    done = true;
    dripping.join();
    EXPECT_EQ(closed, 20) << service.log();
    EXPECT_TRUE(service.waitForLog("closed: header too slow")) << service.log();
    EXPECT_TRUE(service.waitForLog("closed: made room for a request that moves")) << service.log();
}

TEST_F(AvailabilityTest, AbandonedLoginsAreNotCheckedAndGuessesSlowDown)
{
    start();
    auto logCount = [&](const std::string& text) {
        const std::string log = service.log();
        int count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    };
    // A burst of wrong logins whose clients close at once: only the few that got a place
    // in the hashing queue before their clients left are checked.
    for (int i = 0; i < 60; ++i) {
        RawClient client(service.port());
        client.sendRequest(RequestType::Login, loginBody("alice", "wrong" + std::to_string(i)));
    }
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (logCount("client gone before its password was checked") + logCount("wrong password") < 60
           && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(50ms);
    EXPECT_LE(logCount("wrong password"), 20) << service.log();
    EXPECT_EQ(exchange(service.port(), RequestType::Login, loginBody("alice", "secret")).header.status, 0);

    // Guessing one password after another: past the first few, each guess waits longer.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(exchange(service.port(), RequestType::Login, loginBody("alice", "guess")).header.status, 1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(service.port(), RequestType::Login, loginBody("alice", "guess")).header.status, 1);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
    // The right password still gets in, and clears the count.
    EXPECT_EQ(exchange(service.port(), RequestType::Login, loginBody("alice", "secret")).header.status, 0);
}

// A stand-in aligner that answers at once with one cue.
constexpr const char* kQuickRunner = "cat >/dev/null\nprintf 'outcome 0 1000 4 0\\nabcd' >&3\n";

TEST_F(AvailabilityTest, TranscriptsOnTheirWayAreCappedPerAccount)
{
    start({"--align-runner", writeRunner(dir, "quick.sh", kQuickRunner)});
    // Uploads announcing 1 MiB transcripts that never come: eight of them may wait at once.
    const std::string text(1024 * 1024, 'a');
    std::vector<std::unique_ptr<RawClient>> waiting;
    std::vector<std::int32_t> statuses;
    for (std::uint32_t i = 0; i < 9; ++i) {
        const std::string audio = noiseWave(0.1, i + 1);
        waiting.push_back(std::make_unique<RawClient>(service.port()));
        waiting.back()->sendRequest(RequestType::Upload, uploadBody("alice", session, audio, text));
        const Reply resume = waiting.back()->readReply();
        statuses.push_back(resume.header.status);
        if (resume.header.status == 0)
            waiting.back()->sendBytes(audio);
    }
    EXPECT_EQ(statuses, (std::vector<std::int32_t>{0, 0, 0, 0, 0, 0, 0, 0, 2})) << service.log();
    EXPECT_TRUE(service.waitForLog("too many transcripts")) << service.log();
    waiting.clear();
    // Their connections gone, the account uploads again.
    const std::string audio = noiseWave(0.5, 77);
    bool accepted = false;
    for (int attempt = 0; attempt < 50 && !accepted; ++attempt) {
        RawClient client(service.port());
        accepted = upload(client, uploadBody("alice", session, audio, "one\n"), audio, "one\n").header.status == 0;
        if (!accepted)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(accepted) << service.log();
}

TEST_F(AvailabilityTest, FarMoreLinesThanTheRecordingCouldHoldAreRefused)
{
    start({"--align-runner", writeRunner(dir, "quick.sh", kQuickRunner)});
    const std::string audio = noiseWave(2.0);
    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += "a\n";
    RawClient client(service.port());
    const Reply result = upload(client, uploadBody("alice", session, audio, lines), audio, lines);
    EXPECT_EQ(result.header.status, -2) << service.log();
    EXPECT_TRUE(service.waitForLog("1000 lines for 2 s")) << service.log();
    EXPECT_EQ(balance(session), "360000");
    // A transcript of a sensible size on the same recording goes through.
    RawClient again(service.port());
    EXPECT_EQ(upload(again, uploadBody("alice", session, audio, "a\nb\n"), audio, "a\nb\n").header.status, 0);
}

TEST_F(AvailabilityTest, AFailedWriteRemovesThePartialAndLeavesTheAccountsWorking)
{
    start({"--align-runner", writeRunner(dir, "quick.sh", kQuickRunner)});
    // The service's files may grow to 1 MiB: a recording of 2 MiB cannot be stored.
    const rlimit small{1 << 20, 1 << 20};
    ASSERT_EQ(::prlimit(service.pid(), RLIMIT_FSIZE, &small, nullptr), 0);
    const std::string audio = noiseWave(64.0);
    RawClient client(service.port());
    const Reply result = upload(client, uploadBody("alice", session, audio, "one\n"), audio, "one\n");
    // The reply may be lost to the reset of a connection whose bytes were still coming.
    EXPECT_TRUE(!result.received || result.header.status == -3) << service.log();
    EXPECT_TRUE(service.waitForLog("its partial file is removed")) << service.log();
    EXPECT_TRUE(std::filesystem::is_empty(data / "partial"));
    EXPECT_FALSE(registerAndLogin(service.port(), "bob").empty()) << service.log();
}

TEST_F(AvailabilityTest, DiskRoomIsKeptForTheAccountStore)
{
    // Less free than the service keeps: no upload starts, accounts go on working.
    start({"--min-free-mb", "1073741824"});
    const std::string audio = noiseWave(1.0);
    RawClient client(service.port());
    client.sendRequest(RequestType::Upload, uploadBody("alice", session, audio, "one\n"));
    EXPECT_EQ(client.readReply().header.status, 2);
    EXPECT_TRUE(service.waitForLog("disk is nearly full")) << service.log();
    EXPECT_FALSE(registerAndLogin(service.port(), "bob").empty()) << service.log();
}

TEST_F(AvailabilityTest, AnAccountsRecordingsStayWithinItsQuota)
{
    start({"--user-storage-mb", "1", "--align-runner", writeRunner(dir, "quick.sh", kQuickRunner)});
    const auto held = [&] {
        std::uintmax_t total = 0;
        for (const char* folder : {"recordings", "partial"})
            for (const auto& entry : std::filesystem::directory_iterator(data / folder))
                total += entry.file_size();
        return total;
    };
    // Finished recordings make room for newer ones.
    for (std::uint32_t i = 0; i < 3; ++i) {
        const std::string audio = noiseWave(19.0, i + 1);  // 0.6 MB
        RawClient client(service.port());
        EXPECT_EQ(upload(client, uploadBody("alice", session, audio, "one\n"), audio, "one\n").header.status, 0)
            << i << service.log();
        EXPECT_LE(held(), 1u << 20);
    }
    // An unfinished one is not evicted: with it, a bigger one does not fit.
    const std::string half = noiseWave(19.0, 50);
    {
        RawClient client(service.port());
        client.sendRequest(RequestType::Upload, uploadBody("alice", session, half, "one\n"));
        ASSERT_EQ(client.readReply().header.status, 0);
        client.sendBytes(half.substr(0, half.size() / 2));
    }
    ASSERT_TRUE(service.waitForLog("dropped at")) << service.log();
    const std::string big = noiseWave(25.0, 51);  // 0.8 MB
    RawClient client(service.port());
    client.sendRequest(RequestType::Upload, uploadBody("alice", session, big, "one\n"));
    EXPECT_EQ(client.readReply().header.status, 2);
    EXPECT_TRUE(service.waitForLog("storage quota")) << service.log();
    // Another account has its own.
    const std::string bob = registerAndLogin(service.port(), "bob");
    RawClient other(service.port());
    EXPECT_EQ(upload(other, uploadBody("bob", bob, big, "one\n"), big, "one\n").header.status, 0) << service.log();
}

TEST_F(AvailabilityTest, AlignmentsTakeTurnsBetweenAccounts)
{
    // One alignment at a time, each taking a second.
    start({"--align-jobs", "1", "--align-runner",
           writeRunner(dir, "slow.sh", "cat >/dev/null\nsleep 1\nprintf 'outcome 0 1000 4 0\\nabcd' >&3\n")});
    const std::string bob = registerAndLogin(service.port(), "bob");
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> aliceDone(3);
    Clock::time_point bobDone;
    std::vector<std::thread> uploads;
    for (std::uint32_t i = 0; i < 3; ++i) {
        uploads.emplace_back([&, i] {
            const std::string audio = noiseWave(0.5, i + 1);
            RawClient client(service.port());
            EXPECT_EQ(upload(client, uploadBody("alice", session, audio, "one\n"), audio, "one\n").header.status, 0);
            aliceDone[i] = Clock::now();
        });
    }
    // Bob comes while Alice's three are queued.
    std::this_thread::sleep_for(400ms);
    const std::string audio = noiseWave(0.5, 9);
    RawClient client(service.port());
    EXPECT_EQ(upload(client, uploadBody("bob", bob, audio, "one\n"), audio, "one\n").header.status, 0);
    bobDone = Clock::now();
    for (auto& thread : uploads)
        thread.join();
    EXPECT_LT(bobDone, *std::max_element(aliceDone.begin(), aliceDone.end())) << "Bob waited for all of Alice's";
}

TEST_F(AvailabilityTest, AbandonedPartialsAreSweptWhileTheServiceRuns)
{
    start({"--sweep-interval", "1"});
    const auto old = dir.write("u1-" + std::string(32, 'a') + ".part", "abandoned");
    std::filesystem::rename(old, data / "partial" / old.filename());
    std::filesystem::last_write_time(data / "partial" / old.filename(),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(25));
    const auto fresh = data / "partial" / ("u1-" + std::string(32, 'b') + ".part");
    std::ofstream(fresh) << "still coming";
    EXPECT_TRUE(service.waitForLog("removed 1 abandoned partial uploads", 10s)) << service.log();
    EXPECT_FALSE(std::filesystem::exists(data / "partial" / old.filename()));
    EXPECT_TRUE(std::filesystem::exists(fresh));
}

TEST_F(AvailabilityTest, StopsWhenIdleOrWhenItsDataFolderIsGone)
{
    {
        start({"--exit-when-idle", "2"});
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (service.running() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(service.running()) << service.log();
        EXPECT_NE(service.log().find("stopping: idle"), std::string::npos) << service.log();
    }
    TempDir other;
    const auto folder = other.file("data");
    VarnokdProcess second;
    ASSERT_TRUE(second.start(folder, {"--local"})) << second.log();
    std::filesystem::remove_all(folder);
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (second.running() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(second.running());
    EXPECT_NE(second.log().find("stopping: the data folder is gone"), std::string::npos) << second.log();
}

} // namespace
} // namespace quillon::server::test
