// `varnokd user ...` on a data folder, alone and beside a running service.

#include "server_test_support.h"

#include <gtest/gtest.h>

namespace quillon::server::test {
namespace {

// Runs the admin command on a data folder and checks its exit codes and output, then confirms the
// effects through a service running on the same folder. The first test takes one account from
// creation to credit while the service is up, so each change must show without a restart. The
// second runs a table of bad calls. Exit code 2 marks arguments or input that cannot be used, and
// 1 a well-formed command that the stored accounts rule out.
TEST(AdminCommand, AddActivateCreditShow)
{
    TempDir dir;
    const auto data = dir.file("data");
    const AdminResult added = runAdmin(data, {"add", "carol", "--email", "carol@example.cn"}, "s3cret pass\n");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(runAdmin(data, {"add", "carol", "--email", "c@example.cn"}, "x\n").exitCode, 1);

    VarnokdProcess service;
    ASSERT_TRUE(service.start(data)) << service.log();
    // The password from standard input works as the client sends it (its MD5 hex).
    EXPECT_EQ(exchange(service.port(), RequestType::Login, loginBody("carol", "s3cret pass")).header.status, 4);
    ASSERT_EQ(runAdmin(data, {"activate", "carol"}).exitCode, 0);
    const Reply login = exchange(service.port(), RequestType::Login, loginBody("carol", "s3cret pass"));
    ASSERT_EQ(login.header.status, 0);
    // Skips the 12 characters of `{"session":"` and takes the 64-character token. The status check
    // above stops the test before `substr` could throw on a shorter body.
    const std::string session = login.body.substr(12, 64);

    const AdminResult credited = runAdmin(data, {"credit", "carol", "5400"});
    ASSERT_EQ(credited.exitCode, 0) << credited.err;
    EXPECT_EQ(exchange(service.port(), RequestType::Balance, sessionBody(session)).body, "5400");

    const AdminResult shown = runAdmin(data, {"show", "carol"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // One open session, because the login refused before activation opened none.
    for (const char* line : {"name: carol\n", "email: carol@example.cn\n", "activated: yes\n", "balance: 5400 s\n",
                             "open sessions: 1\n", "uploads: 0"})
        EXPECT_NE(shown.out.find(line), std::string::npos) << line << " in\n" << shown.out;
    // Encoded Argon2 hashes carry this word, so finding it would mean the password hash is
    // printed.
    EXPECT_EQ(shown.out.find("argon2"), std::string::npos);
}

TEST(AdminCommand, RefusesBadArguments)
{
    TempDir dir;
    const auto data = dir.file("data");
    // Dave must exist, so that the credit rows below fail for their amount and not for an unknown
    // name.
    ASSERT_EQ(runAdmin(data, {"add", "dave", "--email", "dave@example.cn"}, "pw\n").exitCode, 0);
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int exitCode;
    };
    // No row may succeed in crediting Dave, since the checks after the loop need his balance still
    // at 0. The amount 2147483648 is one more than a signed 32-bit integer holds.
    const Case cases[] = {
        {{}, "", 2},
        {{"remove", "dave"}, "", 2},
        {{"add", "eve"}, "pw\n", 2},
        {{"add", "eve", "--email", "not-an-address"}, "pw\n", 2},
        {{"add", "e_ve", "--email", "eve@example.cn"}, "pw\n", 2},
        {{"add", "eve", "--email", "eve@example.cn"}, "", 2},
        {{"activate", "nobody"}, "", 1},
        {{"credit", "dave", "ten"}, "", 2},
        {{"credit", "dave", "0"}, "", 2},
        {{"credit", "dave", "-5"}, "", 2},
        {{"credit", "nobody", "10"}, "", 1},
        {{"credit", "dave", "2147483648"}, "", 2},
        {{"show", "nobody"}, "", 1},
    };
    for (const Case& c : cases) {
        const AdminResult result = runAdmin(data, c.args, c.input);
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        EXPECT_EQ(result.exitCode, c.exitCode) << joined << "\n" << result.err;
        EXPECT_FALSE(result.err.empty()) << joined;
    }
    // From 0 the largest amount just fits. One second more is a valid argument but would overfill
    // the balance, hence 1 and not 2, and the balance stays as it was.
    EXPECT_EQ(runAdmin(data, {"credit", "dave", "2147483647"}).exitCode, 0);
    EXPECT_EQ(runAdmin(data, {"credit", "dave", "1"}).exitCode, 1);  // past what the client can read
    EXPECT_NE(runAdmin(data, {"show", "dave"}).out.find("balance: 2147483647 s"), std::string::npos);
}

} // namespace
} // namespace quillon::server::test
