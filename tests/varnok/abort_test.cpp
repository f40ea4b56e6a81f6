/*
 * Checks that subtitle_abort cuts short a request blocked on a silent server, that the aborted
 * context then refuses further requests, and that other contexts are unaffected. The parameterised
 * test runs the same steps for login, balance and upload, with a second thread calling the abort
 * while the main thread waits inside the request. The upload's file paths pass through two
 * globals, which the test fills before it makes a request.
 */
#include "varnok.h"
#include "varnok/scripted_server.h"
#include "varnok_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

using namespace quillon::testing;
using namespace std::chrono_literals;

namespace {

// The service takes the request and then says nothing until the client goes.
void answerNothing(ServerConnection& connection)
{
    // Holding the connection open matters: if the server closed it, the request would end for that
    // reason and not through the abort.
    connection.readUntilClosed();
}

// One kind of request, wrapped so that the test needs only a context and gets back the call's own
// result.
struct AbortCase {
    const char* name;
    std::function<int(subtitle_context*)> request;
};

class VarnokAbort : public ::testing::TestWithParam<AbortCase> {
protected:
    TempDir m_dir;
};

// The case table is built before any test has a temporary folder, so its upload entry reads these
// paths when it is called.
std::string g_audioPath;
std::string g_transcriptPath;

// googletest finds this by argument lookup and prints the case's name in its messages.
void PrintTo(const AbortCase& c, std::ostream* os)
{
    *os << c.name;
}

const AbortCase kCases[] = {
    {"login",
     [](subtitle_context* c) {
         char* session = nullptr;
         return subtitle_login(c, "alice", "pw", &session);
     }},
    {"balance",
     [](subtitle_context* c) {
         const char* balance = nullptr;
         return subtitle_balance(c, "s-1", &balance);
     }},
    {"upload",
     [](subtitle_context* c) {
         UploadInfo info {};
         const char* result = nullptr;
         return subtitle_audio(c, "alice", "s-1", g_audioPath.c_str(), g_transcriptPath.c_str(), &info, &result);
     }},
};

TEST_P(VarnokAbort, AnotherThreadEndsAWaitingRequestAtOnce)
{
    g_audioPath = m_dir.file("rec.wav", std::string(4000, 'a'));
    g_transcriptPath = m_dir.file("text.txt", "line\r\n");
    ScriptedServer server(answerNothing);
    Context context = startContext(server.port());

    // The wait for a connection is limited to 200 × 5 ms = 1 s, so a request that never connects
    // still gets its abort and the test can't hang here.
    std::thread aborter([&] {
        // Abort once the request is surely waiting for the silent service.
        for (int i = 0; i < 200 && server.connectionCount() == 0; ++i)
            std::this_thread::sleep_for(5ms);
        // A counted connection doesn't mean the request has been sent; the pause gives the client
        // time to reach its wait for the reply.
        std::this_thread::sleep_for(50ms);
        subtitle_abort(context.get());
    });
    auto started = std::chrono::steady_clock::now();
    errnum = 0;
    // This must stay a non-fatal check: returning before the join would destroy a running thread
    // object and end the whole test program.
    EXPECT_EQ(GetParam().request(context.get()), -1);
    auto took = std::chrono::steady_clock::now() - started;
    aborter.join();
    EXPECT_EQ(errnum, VARNOK_ERROR_ABORTED);
    // Bounded well below the fault, not at the goal: a loaded machine is slow, not 35 s slow.
    EXPECT_LT(took, 10s) << "the reply wait is 35 s; the abort must cut it short";

    // The context stays aborted: the next request fails without connecting.
    int connections = server.connectionCount();
    // Cleared so that the second failure has to set the number itself.
    errnum = 0;
    EXPECT_EQ(GetParam().request(context.get()), -1);
    EXPECT_EQ(errnum, VARNOK_ERROR_ABORTED);
    EXPECT_EQ(server.connectionCount(), connections);
    server.finish();
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Requests, VarnokAbort, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VarnokAbortExport, NullIsIgnoredAndOtherContextsGoOn)
{
    subtitle_abort(nullptr);
    ScriptedServer server([](ServerConnection& connection) {
        if (connection.readFrame())
            connection.send(replyFrame(110, 0, "12.5"));
    });
    Context aborted = startContext(server.port());
    Context other = startContext(server.port());
    // The second call shows that aborting an already aborted context does no harm.
    subtitle_abort(aborted.get());
    subtitle_abort(aborted.get());
    const char* balance = nullptr;
    EXPECT_EQ(subtitle_balance(other.get(), "s-1", &balance), 0);
    ASSERT_NE(balance, nullptr);
    EXPECT_STREQ(balance, "12.5");
    server.finish(1);
}

} // namespace
