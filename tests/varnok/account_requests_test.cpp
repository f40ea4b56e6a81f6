/*
 * Pins down the account requests at the byte level: what each call sends, how a reply becomes a
 * return value and errnum, and who owns the returned texts. Each test scripts a loopback server,
 * starts a context on its port, makes calls and compares the outcome. Requests and replies share a
 * header of six 32-bit words, and a good reply's type is the request's type plus 100. The failure
 * tests cover broken replies, stalled sending and the receive wait, mostly with shortened waits.
 */
#include "varnok.h"
#include "varnok/scripted_server.h"
#include "varnok_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

using namespace quillon::testing;
using namespace std::chrono_literals;

namespace {

// A server that reads one request frame and answers with `reply`.
Script answer(std::string reply)
{
    // The reply is captured by value because the script runs after this function has returned.
    return [reply](ServerConnection& connection) {
        if (connection.readFrame())
            connection.send(reply);
    };
}

// Builds the exact bytes a request should have. Only the type and the body length vary; the fifth
// word, 1, says that a body follows.
std::string frame(uint32_t type, const std::string& body)
{
    return encodeHeader({7099, 1, type, 0, 1, static_cast<uint32_t>(body.size())}) + body;
}

using Call = std::function<int(subtitle_context*)>;

int login(subtitle_context* context)
{
    char* session = nullptr;
    const int result = subtitle_login(context, "alice", "secret", &session);
    // The session text belongs to the caller, even when the test has no use for it. It starts as
    // null, so freeing it is harmless if the call sets nothing.
    std::free(session);
    return result;
}

struct RequestKind {
    const char* name;
    uint32_t type;
    // The errnum value for reply status 0; failure numbers count up from it, so balance with 54
    // gives 55 for status 1.
    int successNumber;
    Call call;
};

const RequestKind kRequestKinds[] = {
    {"registration", 1, 42, [](subtitle_context* c) { return subtitle_regist(c, "alice", "secret", "a@example.com"); }},
    {"login", 2, 20, login},
    {"top-up", 3, 38, [](subtitle_context* c) { return subtitle_recharge(c, "s-1", "25"); }},
    {"password change", 4, 26, [](subtitle_context* c) { return subtitle_update(c, "alice", "old-pass", "new-pass"); }},
    {"session check", 5, 30, [](subtitle_context* c) { return subtitle_session(c, "s-1"); }},
    {"upload records", 7, 46, [](subtitle_context* c) { const char* t; return subtitle_query(c, "s-1", 0, 100, &t); }},
    {"logout", 8, 34, [](subtitle_context* c) { return subtitle_logout(c, "s-1"); }},
    {"consumption log", 9, 50, [](subtitle_context* c) { const char* t; return subtitle_costlog(c, "s-1", 0, 100, &t); }},
    {"balance", 10, 54, [](subtitle_context* c) { const char* t; return subtitle_balance(c, "s-1", &t); }},
};

TEST(VarnokAccountRequests, FramesCarryTheHeaderWordsAndTheFormattedJsonBody)
{
    // The top-up durations are 144 per unit of money: 25 gives 3600 and 1 gives 144. Text that
    // isn't a number counts as 0. The huge amount is held to 2147483647 before multiplying, which
    // gives 309237645168, while the money member keeps the text as typed. The logout case shows
    // that quotes and backslashes in a session are escaped.
    const struct {
        const char* name;
        Call call;
        uint32_t type;
        // Compared byte for byte, so the line breaks, the tabs and the order of the members are
        // all part of the expectation.
        std::string body;
    } cases[] = {
        {"registration", [](subtitle_context* c) { return subtitle_regist(c, "alice", "secret", "a@example.com"); }, 1,
         "{\n\t\"username\":\t\"alice\",\n\t\"password\":\t\"5ebe2294ecd0e0f08eab7690d2a6ee69\",\n"
         "\t\"E-mail\":\t\"a@example.com\"\n}"},
        // GBK user name and password bytes go out (and into the digest) unchanged.
        {"login", [](subtitle_context* c) { char* s = nullptr; int r = subtitle_login(c, "\xD5\xC5\xC8\xFD", "\xC3\xDC\xC2\xEB", &s); std::free(s); return r; }, 2,
         "{\n\t\"username\":\t\"\xD5\xC5\xC8\xFD\",\n\t\"password\":\t\"d2293e30f0c964c5f6242486aa8a483c\"\n}"},
        {"login with empty password", [](subtitle_context* c) { char* s = nullptr; int r = subtitle_login(c, "bob", "", &s); std::free(s); return r; }, 2,
         "{\n\t\"username\":\t\"bob\",\n\t\"password\":\t\"d41d8cd98f00b204e9800998ecf8427e\"\n}"},
        {"top-up of 25", [](subtitle_context* c) { return subtitle_recharge(c, "s-1", "25"); }, 3,
         "{\n\t\"session\":\t\"s-1\",\n\t\"money\":\t\"25\",\n\t\"duration\":\t3600\n}"},
        {"top-up of 1", [](subtitle_context* c) { return subtitle_recharge(c, "s-1", "1"); }, 3,
         "{\n\t\"session\":\t\"s-1\",\n\t\"money\":\t\"1\",\n\t\"duration\":\t144\n}"},
        {"top-up of no number", [](subtitle_context* c) { return subtitle_recharge(c, "s-1", "abc"); }, 3,
         "{\n\t\"session\":\t\"s-1\",\n\t\"money\":\t\"abc\",\n\t\"duration\":\t0\n}"},
        {"top-up beyond 32 bits stays an integer", [](subtitle_context* c) { return subtitle_recharge(c, "s-1", "99999999999"); }, 3,
         "{\n\t\"session\":\t\"s-1\",\n\t\"money\":\t\"99999999999\",\n\t\"duration\":\t309237645168\n}"},
        {"password change", [](subtitle_context* c) { return subtitle_update(c, "alice", "old-pass", "new-pass"); }, 4,
         "{\n\t\"username\":\t\"alice\",\n\t\"password\":\t\"a69d4ab8c9a2c32d3732eba8c96a8d30\",\n"
         "\t\"new_password\":\t\"e4eb7ce5037ea04fb9748d52ada1c2d5\"\n}"},
        {"session check", [](subtitle_context* c) { return subtitle_session(c, "s-1"); }, 5,
         "{\n\t\"session\":\t\"s-1\"\n}"},
        {"upload records", [](subtitle_context* c) { const char* t; return subtitle_query(c, "s-1", 0, 100, &t); }, 7,
         "{\n\t\"session\":\t\"s-1\",\n\t\"start\":\t0,\n\t\"end\":\t100\n}"},
        {"logout", [](subtitle_context* c) { return subtitle_logout(c, "s\"1\\"); }, 8,
         "{\n\t\"session\":\t\"s\\\"1\\\\\"\n}"},
        {"consumption log", [](subtitle_context* c) { const char* t; return subtitle_costlog(c, "s-1", 5, -1, &t); }, 9,
         "{\n\t\"session\":\t\"s-1\",\n\t\"start\":\t5,\n\t\"end\":\t-1\n}"},
        {"balance", [](subtitle_context* c) { const char* t; return subtitle_balance(c, "s-1", &t); }, 10,
         "{\n\t\"session\":\t\"s-1\"\n}"},
    };
    for (const auto& c : cases) {
        // Each case gets a new server and context, so exactly one frame should have arrived when
        // it finishes.
        ScriptedServer server(answer(replyFrame(c.type + 100, 0, "")));
        Context context = startContext(server.port());
        EXPECT_EQ(c.call(context.get()), 0) << c.name;
        const auto received = server.finish();
        // Stops before received[0] is read if no frame came.
        ASSERT_EQ(received.size(), 1u) << c.name;
        EXPECT_EQ(received[0], frame(c.type, c.body)) << c.name;
    }
}

// Spells the header out as raw bytes, independently of encodeHeader, which the other tests use to
// build their expectations. A mistake shared by that helper and the client would show here.
TEST(VarnokAccountRequests, LoginFrameBeginsWithTheDocumentedHeaderBytes)
{
    ScriptedServer server(answer(replyFrame(102, 0, "")));
    Context context = startContext(server.port());
    ASSERT_EQ(login(context.get()), 0);
    const std::string received = server.finish().at(0);
    // The words are little-endian: 7099 is 0x1BBB and so appears as BB 1B 00 00. The explicit
    // length 20 is needed because the literal contains zero bytes, at which a plain conversion
    // would stop.
    const std::string expectedStart("\xBB\x1B\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00"
                                    "\x00\x00\x00\x00\x01\x00\x00\x00", 20);
    // The size check comes first because the comparisons below cut pieces out of the string.
    ASSERT_GE(received.size(), 24u);
    EXPECT_EQ(received.substr(0, 20), expectedStart);
    // "alice" with the 32-digit digest makes a 73-byte body.
    EXPECT_EQ(received.substr(20, 4), std::string("\x49\x00\x00\x00", 4));
    EXPECT_EQ(received.size(), 24u + 73u);
}

// Runs each request kind against known, unknown and negative statuses. Only status 0 makes the
// call return 0.
TEST(VarnokAccountRequests, EveryReplyStatusMapsToItsNumber)
{
    for (const auto& kind : kRequestKinds) {
        for (int32_t status : {0, 1, 2, 3, 4, 7, -1, 300}) {
            // Login tells statuses 0 to 4 apart and the other kinds only 0 to 2; anything else
            // shares one last number. Status 3 thus gives 23 for login but 57 for balance (54 +
            // 3), and -1 gives 25 for login.
            int expected;
            if (kind.type == 2)
                expected = status >= 0 && status <= 4 ? 20 + status : 25;
            else
                expected = kind.successNumber + (status >= 0 && status <= 2 ? status : 3);
            ScriptedServer server(answer(replyFrame(kind.type + 100, status, "")));
            Context context = startContext(server.port());
            // Cleared each time so that a number left by the previous round can't pass for this
            // one's.
            errnum = 0;
            EXPECT_EQ(kind.call(context.get()), status == 0 ? 0 : -1) << kind.name << " status " << status;
            EXPECT_EQ(errnum, expected) << kind.name << " status " << status;
        }
    }
}

TEST(VarnokAccountRequests, LoginHandsTheSessionMemberToTheCaller)
{
    // The member name matches in any letter case, but its value must be a string inside an object.
    // A missing body, broken JSON, a number or an array still counts as a successful login and
    // just yields no session.
    const struct {
        std::string reply;
        const char* session;
    } cases[] = {
        {replyFrame(102, 0, "{\"session\":\"abc123\"}"), "abc123"},
        {replyFrame(102, 0, "{\"Session\":\"XyZ\"}"), "XyZ"},
        {replyFrame(102, 0, "{\"user\":1,\"SESSION\":\"\xD5\xC5\"}"), "\xD5\xC5"},
        {replyHeader(102, 0, 0, 0), nullptr},
        {replyFrame(102, 0, "not json"), nullptr},
        {replyFrame(102, 0, "{\"session\":5}"), nullptr},
        {replyFrame(102, 0, "[\"session\"]"), nullptr},
    };
    for (const auto& c : cases) {
        ScriptedServer server(answer(c.reply));
        Context context = startContext(server.port());
        // A non-null start value shows that the call itself writes null when there is no session.
        char* session = reinterpret_cast<char*>(1);
        errnum = 0;
        ASSERT_EQ(subtitle_login(context.get(), "alice", "secret", &session), 0) << c.reply;
        EXPECT_EQ(errnum, 20);
        // The caller's copy outlives the context.
        context.reset();
        if (c.session) {
            ASSERT_NE(session, nullptr) << c.reply;
            EXPECT_STREQ(session, c.session);
        } else {
            EXPECT_EQ(session, nullptr) << c.reply;
        }
        std::free(session);
    }
}

TEST(VarnokAccountRequests, ReplyTextsBelongToTheContextUntilItEnds)
{
    // The four scripts serve the four calls below in order. The last reply sets the body flag but
    // gives length 0.
    ScriptedServer server({answer(replyFrame(107, 0, "r1,r2")), answer(replyFrame(109, 0, "c1")),
                           answer(replyFrame(110, 0, "3600")), answer(replyHeader(110, 0, 1, 0))});
    Context context = startContext(server.port());
    const char* records = nullptr;
    const char* log = nullptr;
    const char* balance = nullptr;
    ASSERT_EQ(subtitle_query(context.get(), "s", 0, 100, &records), 0);
    ASSERT_EQ(subtitle_costlog(context.get(), "s", 0, 100, &log), 0);
    ASSERT_EQ(subtitle_balance(context.get(), "s", &balance), 0);
    EXPECT_STREQ(records, "r1,r2");
    EXPECT_STREQ(log, "c1");
    EXPECT_STREQ(balance, "3600");
    // A reply without a body hands out no text.
    ASSERT_EQ(subtitle_balance(context.get(), "s", &balance), 0);
    EXPECT_EQ(balance, nullptr);
    // The first text is still readable after three later calls, including one that handed out
    // nothing, so a caller may keep it while the context lives.
    EXPECT_STREQ(records, "r1,r2");
}

// The reply's flag says there is no body although its length says 5. The client must go by the
// flag and return at once.
TEST(VarnokAccountRequests, HeaderWithoutBodyFlagIgnoresItsLength)
{
    WaitScale fast(0.05);
    ScriptedServer server([](ServerConnection& connection) {
        if (!connection.readFrame())
            return;
        connection.send(replyHeader(110, 0, 0, 5));
        // The server keeps the connection open, so a client that waited for the five bytes would
        // run into its receive wait and fail.
        connection.readUntilClosed();
    });
    Context context = startContext(server.port());
    // Starting from a real text shows that the call replaces it with null.
    const char* balance = "unset";
    EXPECT_EQ(subtitle_balance(context.get(), "s", &balance), 0);
    EXPECT_EQ(balance, nullptr);
}

TEST(VarnokAccountRequests, MagicAndVersionOfRepliesAreNotExamined)
{
    // The first two words are 1 and 99 where requests carry 7099 and 1. The type, flag and length
    // are right, and that is enough for the reply to be accepted.
    ScriptedServer server(answer(encodeHeader({1, 99, 110, 0, 1, 4}) + "1234"));
    Context context = startContext(server.port());
    const char* balance = nullptr;
    ASSERT_EQ(subtitle_balance(context.get(), "s", &balance), 0);
    EXPECT_STREQ(balance, "1234");
    EXPECT_EQ(errnum, 54);
}

// Two kinds of failure are told apart: 11 when a whole reply can't be read, and 14 when a whole
// reply has the wrong type.
TEST(VarnokAccountRequests, UnreadableOrMistypedRepliesFail)
{
    // Shortens the client's waits so that the silent case doesn't take the full 35 seconds.
    WaitScale fast(0.05);
    const struct {
        const char* name;
        Script script;
        int expected;
    } cases[] = {
        {"peer closes without a reply", [](ServerConnection& c) { c.readFrame(); }, 11},
        {"short header", [](ServerConnection& c) { c.readFrame(); c.send(replyFrame(110, 0, "").substr(0, 10)); }, 11},
        {"short body", [](ServerConnection& c) { c.readFrame(); c.send(replyHeader(110, 0, 1, 100) + std::string(50, 'x')); }, 11},
        {"reset instead of a reply", [](ServerConnection& c) { c.readFrame(); c.reset(); }, 11},
        {"silent past the receive wait", [](ServerConnection& c) { c.readFrame(); c.readUntilClosed(); }, 11},
        {"reply of another request type", answer(replyFrame(102, 0, "{}")), 14},
        {"reply with the request's own type", answer(replyFrame(10, 0, "1")), 14},
    };
    for (const auto& c : cases) {
        ScriptedServer server(c.script);
        Context context = startContext(server.port());
        const char* balance = nullptr;
        errnum = 0;
        EXPECT_EQ(subtitle_balance(context.get(), "s", &balance), -1) << c.name;
        EXPECT_EQ(errnum, c.expected) << c.name;
    }
}

TEST(VarnokAccountRequests, SendingToAPeerThatStopsReadingTimesOutWith65)
{
    WaitScale fast(0.05);
    // The server never reads, and it sleeps long enough for the shortened send wait to run out
    // first. If it closed the connection earlier, the request would fail for another reason.
    ScriptedServer server([](ServerConnection&) { std::this_thread::sleep_for(1500ms); });
    Context context = startContext(server.port());
    // 32 << 20 is 33554432 bytes, meant to be far more than the socket buffers take, so sending
    // has to stall until the peer reads.
    const std::string hugeName(32 << 20, 'n');
    EXPECT_EQ(subtitle_regist(context.get(), hugeName.c_str(), "p", "e"), -1);
    EXPECT_EQ(errnum, 65);
}

TEST(VarnokAccountRequests, PeerResettingWhileWeWaitToSendGives8)
{
    // The pause lets the client fill the buffers and block before the reset arrives. Waits aren't
    // shortened here, so the reset comes before a send timeout could give 65.
    ScriptedServer server([](ServerConnection& connection) {
        std::this_thread::sleep_for(300ms);
        connection.reset();
    });
    Context context = startContext(server.port());
    // The size serves the same end as in the timeout test: a small request would be sent in full
    // before the reset.
    const std::string hugeName(32 << 20, 'n');
    EXPECT_EQ(subtitle_regist(context.get(), hugeName.c_str(), "p", "e"), -1);
    EXPECT_EQ(errnum, 8);
}

TEST(VarnokAccountRequests, ErrnumKeepsTheSuccessNumberUntilTheNextStep)
{
    ScriptedServer server(answer(replyFrame(102, 0, "{\"session\":\"x\"}")));
    Context context = startContext(server.port());
    ASSERT_EQ(login(context.get()), 0);
    EXPECT_EQ(errnum, 20);
    ::testing::internal::CaptureStdout();
    // A null session is turned down without touching errnum, so the login's 20 is still there
    // afterwards. Callers must therefore look at the return value first, since errnum alone can
    // still show an earlier success. Standard output is captured around the call and thrown away.
    EXPECT_EQ(subtitle_session(context.get(), nullptr), -1);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(errnum, 20);
}

// The one check on the real clock: the receive wait is 35 seconds.
TEST(VarnokAccountRequestsRealTime, SilentServerEndsAnAccountRequestAfterAboutThirtyFiveSeconds)
{
    ScriptedServer server([](ServerConnection& connection) {
        connection.readFrame();
        // The server holds the connection open after reading the request, so nothing but the
        // client's own wait can end the call.
        connection.readUntilClosed();
    });
    Context context = startContext(server.port());
    const char* balance = nullptr;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(subtitle_balance(context.get(), "s", &balance), -1);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(errnum, 11);
    // The lower bound shows that the wait isn't cut short, and the upper one leaves ten seconds
    // for a slow machine.
    EXPECT_GE(waited, 35s);
    EXPECT_LT(waited, 45s);
}

}  // namespace
