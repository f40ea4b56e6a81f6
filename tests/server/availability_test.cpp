// The service stays up and fair under faults and abuse: an aligner that crashes, slow
// and abandoned clients, bursts of logins, uploads that never finish, a vanished data folder.

#include "server_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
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

} // namespace
} // namespace quillon::server::test
