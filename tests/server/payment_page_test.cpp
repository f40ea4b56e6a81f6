// The top-up page served over real HTTP on loopback, on a real store: what a local service
// offers and credits, and what any other service says instead.

#include "server/account_service.h"
#include "server/credentials.h"
#include "server/payment_page.h"

#include "server_test_support.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

namespace quillon::server {
namespace {

using test::md5;
using test::TempDir;

const std::string kNoTopUpHere = "本服务不提供在线充值，请联系服务管理员。";

// The id the client puts in the top-up address for this user and session.
std::string paymentId(const std::string& user, const std::string& session)
{
    const std::string plain = "user=" + user + "&show_url=example.org&sid=" + std::string(session.rbegin(), session.rend());
    std::string code(4 * ((plain.size() + 2) / 3), '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(code.data()),
                                       reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    code.resize(static_cast<size_t>(length));
    return std::string(code.rbegin(), code.rend());
}

class PaymentPageTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(initCredentials());
        std::string error;
        store = Store::open(dir.file("varnokd.db"), &error);
        ASSERT_TRUE(store) << error;
        // Accounts are made active (as the local service makes them); the page under test
        // runs with the configuration of the parameter.
        ServerConfig setup;
        setup.local = true;
        service = std::make_unique<AccountService>(*store, setup);
        for (const char* name : {"alice", "bob"})
            ASSERT_EQ(service->registration({name, md5("pw"), std::string(name) + "@example.org"}).status, kStatusOk);
        alice = login("alice");
        bob = login("bob");

        config.dataDir = dir.path();
        config.local = GetParam();
        page = std::make_unique<PaymentPage>(config);
        ASSERT_TRUE(page->start("127.0.0.1", 0, &error)) << error;
        web = std::make_unique<httplib::Client>("127.0.0.1", page->port());
        web->set_connection_timeout(5);
        web->set_read_timeout(10);
    }

    std::string login(const std::string& name)
    {
        const AccountReply reply = service->login({name, md5("pw")});
        EXPECT_EQ(reply.status, kStatusOk);
        const std::string prefix = "{\"session\":\"";
        if (!reply.body || reply.body->rfind(prefix, 0) != 0)
            return {};
        return reply.body->substr(prefix.size(), 64);
    }

    std::int64_t balanceOf(const std::string& session) { return service->lookupSession(session).user.balance; }

    TempDir dir;
    std::unique_ptr<Store> store;
    std::unique_ptr<AccountService> service;
    ServerConfig config;
    std::unique_ptr<PaymentPage> page;
    std::unique_ptr<httplib::Client> web;
    std::string alice, bob;
};

TEST_P(PaymentPageTest, OwnersPageAndCredit)
{
    const bool local = GetParam();
    const std::string id = paymentId("alice", alice);
    const std::int64_t before = balanceOf(alice);

    auto shown = web->Get("/alipay/index.php?id=" + id);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status, 200);
    EXPECT_NE(shown->get_header_value("Content-Type").find("charset=utf-8"), std::string::npos);
    // The local service offers hours for its one user; any other says top-ups are not made here
    // and shows no form to post.
    EXPECT_EQ(shown->body.find("/alipay/credit") != std::string::npos, local);
    EXPECT_EQ(shown->body.find(kNoTopUpHere) != std::string::npos, !local);

    auto credited = web->Post("/alipay/credit", httplib::Params {{"id", id}, {"hours", "5"}});
    ASSERT_TRUE(credited);
    EXPECT_EQ(credited->status, local ? 200 : 403);
    EXPECT_EQ(credited->body.find(kNoTopUpHere) != std::string::npos, !local);
    EXPECT_EQ(balanceOf(alice) - before, local ? 5 * 3600 : 0);
}

TEST_P(PaymentPageTest, AnotherUsersSessionIsRefusedBeforeAnythingElse)
{
    const std::int64_t before = balanceOf(alice);
    const std::string forged = paymentId("alice", bob);
    auto shown = web->Get("/alipay/index.php?id=" + forged);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status, 403);
    EXPECT_EQ(shown->body.find(kNoTopUpHere), std::string::npos);
    auto credited = web->Post("/alipay/credit", httplib::Params {{"id", forged}, {"hours", "5"}});
    ASSERT_TRUE(credited);
    EXPECT_EQ(credited->status, 403);
    EXPECT_EQ(balanceOf(alice), before);

    auto unknown = web->Get("/alipay/index.php?id=" + paymentId("alice", std::string(64, 'a')));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 403);
}

INSTANTIATE_TEST_SUITE_P(Service, PaymentPageTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Local" : "Shared"; });

} // namespace
} // namespace quillon::server
