// Billing over the wire: uploads under way reserve their seconds so that together they
// never spend more than the balance, and a repeated upload gets its result again unbilled.

#include "server_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillon::server::test {
namespace {

using namespace std::chrono_literals;

class BillingTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> options)
    {
        options.insert(options.begin(), "--local");
        ASSERT_TRUE(service.start(data, options)) << service.log();
        session = registerAndLogin(service.port(), "alice");
        ASSERT_FALSE(session.empty()) << service.log();
    }

    // Sends the rest of the recording and the transcript, then reads to the final reply.
    Reply finish(RawClient& client, std::uint32_t offset, const std::string& audio, const std::string& text)
    {
        client.sendBytes(audio.substr(offset));
        client.sendBytes(text);
        for (;;) {
            Reply reply = client.readReply();
            if (!reply.received || reply.header.status != -1)
                return reply;
        }
    }

    std::string balance() { return exchange(service.port(), RequestType::Balance, sessionBody(session)).body; }

    std::size_t historyRows()
    {
        const std::string body = exchange(service.port(), RequestType::UploadRecords, rangeBody(session, 0, 100)).body;
        return std::size_t(std::count(body.begin(), body.end(), '\n'));
    }

    TempDir dir;
    std::filesystem::path data = dir.file("data");
    VarnokdProcess service;
    std::string session;
};

TEST_F(BillingTest, UploadsUnderWayNeverSpendMoreThanTheBalance)
{
    start({"--starting-balance", "10"});
    // Four recordings of 3 s against 10 s: each passes a check of the balance on its own.
    std::vector<std::string> audio;
    std::vector<std::unique_ptr<RawClient>> clients;
    std::vector<std::int32_t> statuses;
    for (std::uint32_t i = 0; i < 4; ++i) {
        audio.push_back(noiseWave(3.0, i + 1));
        clients.push_back(std::make_unique<RawClient>(service.port()));
        clients.back()->sendRequest(RequestType::Upload, uploadBody("alice", session, audio.back(), "one\n"));
        statuses.push_back(clients.back()->readReply().header.status);
    }
    EXPECT_EQ(statuses, (std::vector<std::int32_t>{0, 0, 0, 300})) << service.log();
    EXPECT_TRUE(service.waitForLog("held by uploads under way")) << service.log();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(finish(*clients[i], 0, audio[i], "one\n").header.status, 0) << service.log();
    EXPECT_EQ(balance(), "1");

    // Once they are settled, what is left can be spent, and no more.
    RawClient next(service.port());
    const std::string second = noiseWave(2.0, 9);
    next.sendRequest(RequestType::Upload, uploadBody("alice", session, second, "one\n"));
    EXPECT_EQ(next.readReply().header.status, 300);
    EXPECT_EQ(balance(), "1");
}

TEST_F(BillingTest, ARepeatedUploadGetsItsResultAgainWithoutASecondBill)
{
    start({});
    const std::string audio = noiseWave(2.0);
    const std::string text = "one line\n";
    std::string first;
    {
        RawClient client(service.port());
        client.sendRequest(RequestType::Upload, uploadBody("alice", session, audio, text));
        ASSERT_EQ(client.readReply().header.status, 0);
        const Reply result = finish(client, 0, audio, text);
        ASSERT_EQ(result.header.status, 0) << service.log();
        first = result.body;
    }
    EXPECT_EQ(balance(), "359998");

    // The reply was lost, or the run that made it was cut short: the client tries again,
    // after a restart of the service too.
    ASSERT_EQ(service.terminate(), 0);
    ASSERT_TRUE(service.start(data, {"--local"})) << service.log();
    for (int round = 0; round < 2; ++round) {
        RawClient client(service.port());
        client.sendRequest(RequestType::Upload, uploadBody("alice", session, audio, text));
        const Reply resume = client.readReply();
        ASSERT_EQ(resume.header.status, 0);
        EXPECT_EQ(resume.header.length, audio.size()) << "nothing of the recording is sent again";
        const Reply again = finish(client, resume.header.length, audio, text);
        EXPECT_EQ(again.header.status, 0);
        EXPECT_EQ(again.body, first);
    }
    EXPECT_EQ(balance(), "359998");
    EXPECT_EQ(historyRows(), 1u);
    EXPECT_TRUE(service.waitForLog("not billed")) << service.log();

    // Another transcript of the same recording is a new job, billed on its own.
    RawClient client(service.port());
    client.sendRequest(RequestType::Upload, uploadBody("alice", session, audio, "another line\n"));
    const Reply resume = client.readReply();
    ASSERT_EQ(resume.header.status, 0);
    EXPECT_EQ(finish(client, resume.header.length, audio, "another line\n").header.status, 0);
    EXPECT_EQ(balance(), "359996");
}

} // namespace
} // namespace quillon::server::test
