/*
 * Checks how a context is created and how requests fail before any reply arrives. Bad arguments
 * must print "param error" and leave both errnum and the network alone, while connection failures
 * must return -1 with errnum 5. Servers with an empty script serve here to count connections that
 * should not happen. Failing connections come from a bound port without a listener and from a
 * listener whose queue has been filled. The last test shows that errnum is separate for each
 * thread.
 */
#include "varnok.h"
#include "varnok/scripted_server.h"
#include "varnok_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace quillon::testing;

namespace {

// A loopback port with nothing listening on it: bound but never listened,
// so a connection attempt is refused.
class ClosedPort {
public:
    // The port in the address is left at 0, so the kernel assigns a free one, and getsockname
    // reports which.
    ClosedPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    // The socket is held for the object's whole life, since closing it would free the port for
    // another program to listen on.
    ~ClosedPort() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd;
    int m_port;
};

TEST(VarnokContext, StartRefusesMissingServerAndUnusablePortsWithParamError)
{
    // Made of 64 characters, which is expected to be too long for a server address, whatever the
    // characters are.
    const std::string tooLong(64, '1');
    const struct {
        const char* server;
        int port;
    } cases[] = {{nullptr, 30000}, {"127.0.0.1", 0}, {"127.0.0.1", -1},
                 {"127.0.0.1", 65536}, {tooLong.c_str(), 30000}};
    // Both edges of the port range are covered: 0 and 65536 lie just outside the usable 1 to
    // 65535.
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(subtitle_start(c.server, c.port), nullptr) << c.port;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "param error\n");
    }
}

TEST(VarnokContext, StartMakesNoConnectionAndEndAcceptsNull)
{
    // An empty script sends no replies; the server is here so that an unexpected connection would
    // be counted.
    ScriptedServer server(Script{});
    subtitle_context* context = subtitle_start("127.0.0.1", server.port());
    ASSERT_NE(context, nullptr);
    subtitle_end(context);
    subtitle_end(nullptr);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST(VarnokContext, RequestsRefuseNullArgumentsWithoutTouchingErrnum)
{
    ScriptedServer server(Script{});
    Context context = startContext(server.port());
    subtitle_context* c = context.get();
    char* session = nullptr;
    const char* text = nullptr;
    // Lambdas without captures convert to plain function pointers, so one table can hold calls
    // with different signatures. Each entry passes null for one argument and usable values for the
    // rest, so the refusal can be traced to that argument.
    const struct {
        const char* name;
        int (*call)(subtitle_context*, char**, const char**);
    } calls[] = {
        {"regist null context", [](subtitle_context*, char**, const char**) { return subtitle_regist(nullptr, "u", "p", "e"); }},
        {"regist null e-mail", [](subtitle_context* c, char**, const char**) { return subtitle_regist(c, "u", "p", nullptr); }},
        {"login null password", [](subtitle_context* c, char** s, const char**) { return subtitle_login(c, "u", nullptr, s); }},
        {"login null out", [](subtitle_context* c, char**, const char**) { return subtitle_login(c, "u", "p", nullptr); }},
        {"recharge null money", [](subtitle_context* c, char**, const char**) { return subtitle_recharge(c, "s", nullptr); }},
        {"update null new password", [](subtitle_context* c, char**, const char**) { return subtitle_update(c, "u", "o", nullptr); }},
        {"session null session", [](subtitle_context* c, char**, const char**) { return subtitle_session(c, nullptr); }},
        {"logout null context", [](subtitle_context*, char**, const char**) { return subtitle_logout(nullptr, "s"); }},
        {"query null out", [](subtitle_context* c, char**, const char**) { return subtitle_query(c, "s", 0, 100, nullptr); }},
        {"costlog null session", [](subtitle_context* c, char**, const char** t) { return subtitle_costlog(c, nullptr, 0, 100, t); }},
        {"balance null out", [](subtitle_context* c, char**, const char**) { return subtitle_balance(c, "s", nullptr); }},
    };
    for (const auto& call : calls) {
        // A marker outside the error table (0 to 75). If it is still there after the call, the
        // refusal did not write to errnum.
        errnum = 4242;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(call.call(c, &session, &text), -1) << call.name;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "param error\n") << call.name;
        EXPECT_EQ(errnum, 4242) << call.name;
    }
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST(VarnokContext, UnreachableOrUnparsableServerGivesFive)
{
    ClosedPort closed;
    // subtitle_start accepts all four texts, so a bad address shows up only at the first request.
    // Whether the address or the connection fails, the result is the same 5.
    for (const char* server : {"127.0.0.1", "not-an-address", "localhost", "256.1.1.1"}) {
        Context context(subtitle_start(server, closed.port()));
        ASSERT_NE(context, nullptr);
        // Cleared each time round, so that a 5 left by the previous server cannot pass for this
        // one's.
        errnum = 0;
        const char* balance = nullptr;
        EXPECT_EQ(subtitle_balance(context.get(), "s", &balance), -1) << server;
        EXPECT_EQ(errnum, 5) << server;
    }
}

TEST(VarnokContext, ConnectionThatNeverCompletesGivesFiveAfterTheConnectWait)
{
    // A listener whose accept queue is full drops further connection
    // attempts, so the handshake never completes.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> fillers;
    // Takes up the places in the accept queue. Nothing ever calls accept on this listener, so the
    // queue does not drain.
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because some of these connects are meant to hang too and would otherwise
        // stop the test here.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    // Gives the loopback handshakes time to fill the queue before the connection under test is
    // tried.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    WaitScale fast(0.05);
    Context context = startContext(ntohs(address.sin_port));
    const char* balance = nullptr;
    const auto started = std::chrono::steady_clock::now();
    errnum = 0;
    EXPECT_EQ(subtitle_balance(context.get(), "s", &balance), -1);
    EXPECT_EQ(errnum, 5);
    // A refused connection also gives 5, but at once. The lower bound on the time shows that the
    // call really waited for the handshake.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(450));
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
}

TEST(VarnokContext, ErrnumStartsAtZeroOnEveryThread)
{
    errnum = 20;
    // Starts at -1, so the check for 0 passes only if the thread ran and read its own errnum.
    int seen = -1;
    std::thread([&] { seen = errnum; }).join();
    // The new thread sees 0 although this one has set 20, and this thread's 20 survives.
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(errnum, 20);
}

}  // namespace
