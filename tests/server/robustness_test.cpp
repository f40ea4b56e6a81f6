// Bad input on the wire closes that connection only: garbage, wrong headers,
// oversize and truncated frames, silence; plus many clients at once and shutdown.

#include "server_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quillon::server::test {
namespace {

using namespace std::chrono_literals;

// Runs the real service as a child process and talks to it over loopback sockets, with both
// well-formed and broken traffic. Each test calls start first, which launches the service and
// leaves a logged-in session for later requests. The tests then watch three things: what the
// client receives, whether its connection is closed, and what the service logs. Those that send
// bad input or many clients finish with expectServing, which shows that the trouble stayed with
// its own connections. The data directory belongs to the fixture, so a second launch within a test
// sees the same accounts and files.
class RobustnessTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> options = {})
    {
        // Put in front, so a test passes just the options it adds.
        options.insert(options.begin(), "--local");
        ASSERT_TRUE(service.start(data, options)) << service.log();
        session = registerAndLogin(service.port(), "alice");
        ASSERT_FALSE(session.empty()) << service.log();
    }

    // The service still answers a well-formed request on a fresh connection.
    void expectServing()
    {
        const Reply reply = exchange(service.port(), RequestType::Balance, sessionBody(session));
        ASSERT_TRUE(reply.received) << service.log();
        // A new account's balance in seconds, 100 hours of 3600; it also shows that nothing the
        // test did was charged.
        EXPECT_EQ(reply.body, "360000");
    }

    TempDir dir;
    std::filesystem::path data = dir.file("data");
    // Declared after dir, so it is destroyed before the directory it works in.
    VarnokdProcess service;
    std::string session;
};

// Magic and version keep their defaults, which lets a test break one field at a time. The length
// is merely what the header announces; the bytes sent after it are chosen separately.
FrameHeader header(std::uint32_t type, std::uint32_t length)
{
    FrameHeader h;
    h.type = type;
    h.hasBody = 1;
    h.length = length;
    return h;
}

TEST_F(RobustnessTest, BadFramesCloseTheirConnectionWithoutAReply)
{
    start();
    FrameHeader wrongMagic = header(10, 10);
    // One above the real magic, 0x1BBB.
    wrongMagic.magic = 0x1BBC;
    FrameHeader wrongVersion = header(10, 10);
    wrongVersion.version = 0;
    FrameHeader noBody = header(10, 10);
    noBody.hasBody = 0;
    const std::string json = sessionBody(session);
    struct Case {
        const char* name;
        std::string bytes;
        const char* logged;
    };
    std::string garbage(4096, '\0');
    // A fixed formula instead of random bytes keeps failures repeatable. The first byte is 13,
    // which already differs from the 0xBB that opens a valid header.
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919 + 13) & 0xff);
    // Each row pairs the bytes sent with a piece of the log line expected for them. The 4 GiB row
    // sends a header and nothing more, so the service has to refuse on the announced length
    // without waiting for a body. The last row is a well-formed frame whose audio_size is one
    // above the limit of 2147483647.
    const Case cases[] = {
        {"garbage", garbage, "wrong magic"},
        {"HTTP", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", "wrong magic"},
        {"wrong magic", frameBytes(wrongMagic, json), "wrong magic"},
        {"wrong version", frameBytes(wrongVersion, json), "wrong version"},
        {"type 0", frameBytes(header(0, 10), json), "unknown request type"},
        {"type 11", frameBytes(header(11, 10), json), "unknown request type"},
        {"no body", frameBytes(noBody, json), "request without body"},
        {"oversize body", frameBytes(header(10, 64 * 1024 + 1), std::string(70000, '{')), "too large"},
        {"4 GiB body", frameBytes(header(6, 0xffffffff), ""), "too large"},
        {"not JSON", requestFrame(RequestType::Balance, "session=abc"), "body is not JSON"},
        {"JSON array", requestFrame(RequestType::Login, "[1,2,3]"), "not a JSON object"},
        {"missing member", requestFrame(RequestType::Login, "{\"username\":\"alice\"}"), "missing \"password\""},
        {"recording of 2 GiB",
         requestFrame(RequestType::Upload, "{\"username\":\"alice\",\"session\":\"" + session
                                               + "\",\"audio_size\":2147483648,\"fingerprint\":\"" + md5("a")
                                               + "\",\"text_finger\":\"" + md5("b") + "\",\"text_size\":1}"),
         "audio_size"},
    };
    for (const Case& c : cases) {
        RawClient client(service.port());
        client.sendBytes(c.bytes);
        const Reply reply = client.readReply(5s);
        EXPECT_FALSE(reply.received) << c.name;
        EXPECT_TRUE(client.closedByPeer()) << c.name;
        // The log is polled because the client may see the close before the line has reached the
        // test.
        EXPECT_TRUE(service.waitForLog(c.logged, 5s)) << c.name << "\n" << service.log();
    }
    expectServing();
}

TEST_F(RobustnessTest, TruncatedAndStalledFramesTimeOut)
{
    // Two-second limits keep the test short, while the ten-second waits below leave room for a
    // slow machine.
    start({"--idle-timeout", "2", "--stall-timeout", "2"});
    {
        RawClient idle(service.port());
        EXPECT_TRUE(idle.closedByPeer(10s));
    }
    {
        RawClient halfHeader(service.port());
        // Ten of the header's 24 bytes, so the service cannot yet know the type or the length.
        halfHeader.sendBytes(requestFrame(RequestType::Balance, sessionBody(session)).substr(0, 10));
        EXPECT_TRUE(halfHeader.closedByPeer(10s));
    }
    {
        RawClient halfBody(service.port());
        const std::string frame = requestFrame(RequestType::Balance, sessionBody(session));
        // Five bytes short with the connection left open: the service has to give up by its own
        // timer, logged as stalled.
        halfBody.sendBytes(frame.substr(0, frame.size() - 5));
        EXPECT_TRUE(halfBody.closedByPeer(10s));
    }
    {
        // A header and part of its body, then the client goes away.
        RawClient gone(service.port());
        const std::string frame = requestFrame(RequestType::Login, loginBody("alice", "pw"));
        // The 24 header bytes and 6 of the body. Leaving the scope closes the socket, so this is
        // logged as truncated and not as stalled.
        gone.sendBytes(frame.substr(0, 30));
    }
    EXPECT_TRUE(service.waitForLog("closed: idle")) << service.log();
    EXPECT_TRUE(service.waitForLog("closed: stalled balance body")) << service.log();
    EXPECT_TRUE(service.waitForLog("closed: truncated login body")) << service.log();
    expectServing();
}

TEST_F(RobustnessTest, TwoHundredClientsAtOnce)
{
    start();
    constexpr int kClients = 200;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(service.port()));
        ASSERT_TRUE(clients.back()->connected()) << i;
    }
    // Every connection is open before any of them asks.
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        // The index is captured by value because the loop changes it while threads start. Each
        // thread uses its own client, so just the counter is shared and has to be atomic.
        threads.emplace_back([&, i] {
            // Three rounds on one connection show that it stays open after a reply.
            for (int round = 0; round < 3; ++round) {
                if (!clients[i]->sendRequest(RequestType::Balance, sessionBody(session)))
                    return;
                const Reply reply = clients[i]->readReply(30s);
                if (reply.received && reply.header.status == 0 && reply.body == "360000")
                    ++answered;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 200 clients with 3 answers each make 600; a failed send or a wrong reply leaves the count
    // short.
    EXPECT_EQ(answered.load(), kClients * 3);
    clients.clear();
    expectServing();
}

TEST_F(RobustnessTest, SigtermStopsCleanlyAndKeepsAPartialUpload)
{
    start();
    const std::string audio = noiseWave(2.0);
    RawClient uploading(service.port());
    ASSERT_TRUE(uploading.sendRequest(RequestType::Upload, uploadBody("alice", session, audio, "line\n")));
    // The service accepts the upload before any audio is sent; the recording's bytes then follow
    // without a frame header.
    ASSERT_EQ(uploading.readReply().header.status, 0);
    ASSERT_TRUE(uploading.sendBytes(audio.substr(0, 5000)));
    RawClient idle(service.port());
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    // Size of the first file in the partial directory. With the error code overload, a directory
    // that does not exist yet gives no entries and so zero, not an exception.
    auto held = [&] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(data / "partial", ec))
            return std::filesystem::file_size(entry.path(), ec);
        return std::uintmax_t(0);
    };
    // Wait until the 5000 bytes are on disk. Stopping earlier could lose those still in flight,
    // and the resume offset below would be smaller.
    while (held() < 5000 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(10ms);

    const auto started = std::chrono::steady_clock::now();
    // Shutdown must not wait for clients: one is in the middle of an upload and the other has sent
    // nothing.
    EXPECT_EQ(service.terminate(), 0) << service.log();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(uploading.closedByPeer(1s));
    EXPECT_TRUE(idle.closedByPeer(1s));
    EXPECT_NE(service.log().find("stopped"), std::string::npos);

    // Launched directly and not through start, which would register alice a second time. The old
    // session is used again below, so it has to survive the restart.
    ASSERT_TRUE(service.start(data, {"--local"})) << service.log();
    RawClient resumed(service.port());
    ASSERT_TRUE(resumed.sendRequest(RequestType::Upload, uploadBody("alice", session, audio, "line\n")));
    // With status 0, an upload reply carries the resume offset in length, here the 5000 bytes kept
    // from before the stop.
    EXPECT_EQ(resumed.readReply().header.length, 5000u);
}

} // namespace
} // namespace quillon::server::test
