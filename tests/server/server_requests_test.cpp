// Every account request against a real varnokd over raw sockets: each status the
// client maps, reply headers, and the --local differences.

#include "server_test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

namespace quillon::server::test {
namespace {

// Shared setup for the tests below: one scratch data folder and one service process per test. Most
// requests go through send(), which checks the frame around the answer, so a test only has to
// judge status and body.
class ServiceTest : public ::testing::Test {
protected:
    // ASSERT_TRUE returns from this helper alone, so after a failed start the calling test still
    // runs on and its requests fail as well.
    void startService(const std::vector<std::string>& options = {})
    {
        ASSERT_TRUE(service.start(data, options)) << service.log();
    }

    // Opens a fresh connection for every request, so no state carries over between calls except
    // through the session token. The checks are EXPECT because an ASSERT cannot be used in a
    // function that returns a value.
    Reply send(RequestType type, const std::string& body)
    {
        Reply reply = exchange(service.port(), type, body);
        EXPECT_TRUE(reply.received) << requestTypeName(type);
        // A reply's type is the request's type plus 100.
        EXPECT_EQ(reply.header.type, std::uint32_t(type) + 100);
        return reply;
    }

    std::int32_t status(RequestType type, const std::string& body) { return send(type, body).header.status; }

    // Returns the 64-character token, or an empty string when the body has another length; callers
    // must check the result before using it.
    std::string login(const std::string& user, const std::string& password)
    {
        const Reply reply = send(RequestType::Login, loginBody(user, password));
        EXPECT_EQ(reply.header.status, 0) << service.log();
        EXPECT_EQ(reply.header.hasBody, 1u);
        const std::string prefix = "{\"session\":\"";
        EXPECT_EQ(reply.body.rfind(prefix, 0), 0u) << reply.body;
        // The prefix has 12 characters and the token is followed by a quote and a brace, so a good
        // body is 12 + 64 + 2 = 78 characters long.
        return reply.body.size() == prefix.size() + 66 ? reply.body.substr(prefix.size(), 64) : std::string();
    }

    // The declaration order matters: data is built from dir, and service is destroyed first, so
    // the process has stopped before its folder goes away.
    TempDir dir;
    std::filesystem::path data = dir.file("data");
    VarnokdProcess service;
};

TEST_F(ServiceTest, AccountLifecycleWithEveryStatus)
{
    startService();
    EXPECT_EQ(status(RequestType::Registration, registrationBody("alice", "pw", "alice@example.cn")), 0);
    EXPECT_EQ(status(RequestType::Registration, registrationBody("alice", "pw2", "other@example.cn")), 1);
    EXPECT_EQ(status(RequestType::Registration, registrationBody("al ice", "pw", "a@example.cn")), 5);
    EXPECT_EQ(status(RequestType::Login, loginBody("nobody", "pw")), 3);
    // The account is not active yet, but a wrong password gives 1 and not 4: the inactive state is
    // told only to someone who knows the password.
    EXPECT_EQ(status(RequestType::Login, loginBody("alice", "wrong")), 1);
    EXPECT_EQ(status(RequestType::Login, loginBody("alice", "pw")), 4);

    // The admin command runs as a second process on the same data folder, so the running service
    // has to pick up the change without a restart.
    ASSERT_EQ(runAdmin(data, {"activate", "alice"}).exitCode, 0);
    const std::string session = login("alice", "pw");
    ASSERT_EQ(session.size(), 64u);

    EXPECT_EQ(status(RequestType::SessionCheck, sessionBody(session)), 0);
    // A token of the right length that was not issued is refused like an ended one.
    EXPECT_EQ(status(RequestType::SessionCheck, sessionBody(std::string(64, 'a'))), 1);

    const Reply balance = send(RequestType::Balance, sessionBody(session));
    EXPECT_EQ(balance.header.status, 0);
    EXPECT_EQ(balance.body, "0");
    // Without --local the client's word is not payment.
    EXPECT_EQ(status(RequestType::TopUp, topUpBody(session, "25", 3600)), 1);
    ASSERT_EQ(runAdmin(data, {"credit", "alice", "3600"}).exitCode, 0);
    EXPECT_EQ(send(RequestType::Balance, sessionBody(session)).body, "3600");

    const Reply log = send(RequestType::ConsumptionLog, rangeBody(session, 0, 100));
    EXPECT_EQ(log.header.status, 0);
    // The admin named only the 3600 seconds, yet the log line also carries the amount 25.00. What
    // comes before ",+," is left open.
    EXPECT_NE(log.body.find(",+,25.00,3600\n"), std::string::npos) << log.body;
    const Reply history = send(RequestType::UploadRecords, rangeBody(session, 0, 100));
    EXPECT_EQ(history.header.status, 0);
    EXPECT_TRUE(history.body.empty());

    // The failed attempt comes first, so the success on the next line also shows that it left the
    // old password in force.
    EXPECT_EQ(status(RequestType::PasswordChange, passwordChangeBody("alice", "wrong", "new")), 1);
    EXPECT_EQ(status(RequestType::PasswordChange, passwordChangeBody("alice", "pw", "new")), 0);
    EXPECT_EQ(status(RequestType::Login, loginBody("alice", "pw")), 1);
    const std::string second = login("alice", "new");

    // The change ended the session opened before it; the one opened after works.
    EXPECT_EQ(status(RequestType::Logout, sessionBody(session)), 1);
    // TopUp needs money and duration besides the session, hence the choice of body inside the
    // loop.
    for (RequestType type : {RequestType::SessionCheck, RequestType::Balance, RequestType::TopUp})
        EXPECT_EQ(status(type, type == RequestType::TopUp ? topUpBody(session, "1", 144) : sessionBody(session)), 1);
    for (RequestType type : {RequestType::UploadRecords, RequestType::ConsumptionLog})
        EXPECT_EQ(status(type, rangeBody(session, 0, 100)), 1);
    EXPECT_EQ(status(RequestType::Balance, sessionBody(second)), 0);

    // One log line per request, and no secret in any of them.
    EXPECT_TRUE(service.waitForLog("login user=alice status=4")) << service.log();
    const std::string text = service.log();
    // The digests count as secrets because they are what the requests carry as passwords. The
    // plain password is searched for with its quotes, since two bare letters could turn up inside
    // other text.
    for (const std::string& secret : {session, second, md5("pw"), md5("new"), std::string("\"pw\"")})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(service.terminate(), 0);
}

TEST_F(ServiceTest, ANameWithANulOrInAnotherLetterCaseIsNotTheAccount)
{
    startService({"--local"});
    const std::string session = registerAndLogin(service.port(), "alice", "pw");
    ASSERT_FALSE(session.empty()) << service.log();
    const std::string digest = md5("pw");
    // The digest is the right one for alice, so a name cut short at the escaped NUL would log in.
    for (const std::string& body : {R"({"username":"alice\u0000anything","password":")" + digest + R"("})",
                                    std::string("{\"username\":\"alice\0x\",\"password\":\"") + digest + "\"}"}) {
        // send() expects a reply, so these requests use a client of their own. A closed connection
        // and five seconds of silence both count as no reply.
        RawClient client(service.port());
        client.sendRequest(RequestType::Login, body);
        EXPECT_FALSE(client.readReply(std::chrono::seconds(5)).received) << "no session for " << body;
    }
    // The same for a token: the real one followed by an escaped NUL and more text must not open
    // the session.
    RawClient balance(service.port());
    balance.sendRequest(RequestType::Balance, R"({"session":")" + session + R"(\u0000junk"})");
    EXPECT_FALSE(balance.readReply(std::chrono::seconds(5)).received);
    EXPECT_TRUE(service.waitForLog("a text holds a NUL byte")) << service.log();

    // Registration treats names that differ only in case as taken, while login wants the exact
    // spelling: "Alice" gives 3, unknown, and not 1, wrong password.
    for (const char* name : {"Alice", "ALICE"})
        EXPECT_EQ(status(RequestType::Registration, registrationBody(name, "other", "x@example.cn")), 1) << name;
    EXPECT_EQ(status(RequestType::Login, loginBody("Alice", "other")), 3);
}

TEST_F(ServiceTest, LocalModeActivatesAndCreditsTopUps)
{
    startService({"--local", "--starting-balance", "7200"});
    const std::string session = registerAndLogin(service.port(), "alice");
    ASSERT_FALSE(session.empty()) << service.log();
    EXPECT_EQ(send(RequestType::Balance, sessionBody(session)).body, "7200");
    EXPECT_EQ(status(RequestType::TopUp, topUpBody(session, "25", 3600)), 0);
    // 7200 to start with plus the 3600 just bought.
    EXPECT_EQ(send(RequestType::Balance, sessionBody(session)).body, "10800");
    EXPECT_EQ(status(RequestType::TopUp, topUpBody(session, "abc", 0)), 1);
}

TEST_F(ServiceTest, LocalModeServesOnlyTheUserWhoRunsIt)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    startService({"--local"});
    const std::string session = registerAndLogin(service.port(), "alice");
    ASSERT_FALSE(session.empty()) << service.log();
    // Another user's program on the same machine.
    const pid_t child = ::fork();
    // The child must leave through _exit: a normal return would run the fixture's destructors and
    // stop the service the parent still uses. Its exit code is 0 for no reply, 1 for a reply and 2
    // when it could not change user.
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        RawClient client(service.port());
        client.sendRequest(RequestType::Registration, registrationBody("mallory", "pw", "m@example.cn"));
        ::_exit(client.readReply(std::chrono::seconds(5)).received ? 1 : 0);
    }
    int ended = -1;
    ASSERT_EQ(::waitpid(child, &ended, 0), child);
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "served another user";
    EXPECT_TRUE(service.waitForLog("another user's program (uid 65534)")) << service.log();
    EXPECT_EQ(status(RequestType::Balance, sessionBody(session)), 0);
}

TEST_F(ServiceTest, LocalModeRefusesToListenBeyondLoopback)
{
    VarnokdProcess wide;
    // start() puts these options after its own loopback --listen. The service is expected to exit
    // at once, which start() notices without waiting out its deadline.
    EXPECT_FALSE(wide.start(data, {"--local", "--listen", "0.0.0.0:0"}));
    EXPECT_NE(wide.log().find("loopback"), std::string::npos) << wide.log();
}

TEST_F(ServiceTest, StoreFailureIsStatusTwoAndLeavesNoHalfAccount)
{
    startService({"--local"});
    const std::string session = registerAndLogin(service.port(), "alice");
    ASSERT_FALSE(session.empty());
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((data / "varnokd.db").c_str(), &other), SQLITE_OK);
    // The open transaction keeps the write lock until the ROLLBACK below, so the service's own
    // writes cannot go through.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(status(RequestType::Registration, registrationBody("bob", "pw", "bob@example.cn")), 2);
    EXPECT_EQ(status(RequestType::TopUp, topUpBody(session, "25", 3600)), 2);
    // Reads still work while another writer holds the store.
    EXPECT_EQ(send(RequestType::Balance, sessionBody(session)).body, "360000");
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    // Status 3 means no trace of bob is left; a half-made account would give another status here
    // and make the registration below fail with 1.
    EXPECT_EQ(status(RequestType::Login, loginBody("bob", "pw")), 3);
    // The failed top-up added nothing, or this would read 363600.
    EXPECT_EQ(send(RequestType::Balance, sessionBody(session)).body, "360000");
    EXPECT_EQ(status(RequestType::Registration, registrationBody("bob", "pw", "bob@example.cn")), 0);
    EXPECT_TRUE(service.running());
}

TEST_F(ServiceTest, ReplyHeadersAndSeveralRequestsOnOneConnection)
{
    startService({"--local"});
    const std::string session = registerAndLogin(service.port(), "alice");
    // One client serves all three rounds, so the service has to keep the connection open after
    // each reply.
    RawClient client(service.port());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.sendRequest(RequestType::Balance, sessionBody(session)));
        const Reply reply = client.readReply();
        ASSERT_TRUE(reply.received);
        EXPECT_EQ(reply.header.magic, kMagic);
        EXPECT_EQ(reply.header.version, kVersion);
        EXPECT_EQ(reply.header.type, 110u);
        EXPECT_EQ(reply.header.status, 0);
        EXPECT_EQ(reply.header.hasBody, 1u);
        // The length counts the six digits of "360000", with no terminator.
        EXPECT_EQ(reply.header.length, 6u);
        EXPECT_EQ(reply.body, "360000");
    }
}

TEST_F(ServiceTest, RestartKeepsAccountsAndSessions)
{
    startService({"--local"});
    const std::string session = registerAndLogin(service.port(), "alice");
    ASSERT_EQ(service.terminate(), 0);
    // The new process gets a new port; send() asks for it on every call, so the old token can be
    // tried unchanged.
    startService({"--local"});
    EXPECT_EQ(status(RequestType::SessionCheck, sessionBody(session)), 0);
    EXPECT_EQ(status(RequestType::Registration, registrationBody("alice", "pw", "a@example.cn")), 1);
}

} // namespace
} // namespace quillon::server::test
