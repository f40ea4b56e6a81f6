// Every account request's statuses and bodies, on a real store with a settable clock.

#include "server/account_service.h"
#include "server/credentials.h"

#include "server_test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace quillon::server {
namespace {

using test::md5;
using test::TempDir;

// Drives an AccountService directly, with no network between, and checks the status and body of
// each reply. SetUp gives every test a fresh store file in its own temporary folder, a config and
// a clock that moves only when a test changes `now`. Tests usually register an account, activate
// it through the store, log in and pass the returned token to later requests. Setting
// `config.local` before registering replaces the activation step.
class AccountServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Credentials are initialised before anything is hashed. A fatal failure in SetUp keeps
        // the test body from running, so no test reaches a null store or service.
        ASSERT_TRUE(initCredentials());
        std::string error;
        store = Store::open(dir.file("store.db"), &error, 200);
        ASSERT_TRUE(store) << error;
        config.sessionLifetime = 3600;
        // The clock lambda reads `now` at each call, so a test moves time by assigning to it.
        // Tests also change `config` after this point and expect the service to follow.
        service = std::make_unique<AccountService>(*store, config, [this] { return now; });
    }

    AccountReply registration(const std::string& name, const std::string& password = "pw",
                              const std::string& email = "a@example.cn")
    {
        return service->registration({name, md5(password), email});
    }

    std::string login(const std::string& name, const std::string& password = "pw")
    {
        const AccountReply reply = service->login({name, md5(password)});
        // ASSERT needs a void function, so a failed login is recorded here and the caller gets an
        // empty token.
        EXPECT_EQ(reply.status, kStatusOk) << reply.note;
        const std::string prefix = "{\"session\":\"";
        if (!reply.body || reply.body->rfind(prefix, 0) != 0)
            return {};
        // The prefix is 12 characters long, so the token is characters 12 to 75 of the body.
        return reply.body->substr(prefix.size(), 64);
    }

    // Members are destroyed in reverse order: the service goes before the store it uses, and the
    // store before the folder holding its file.
    TempDir dir;
    ServerConfig config;
    std::unique_ptr<Store> store;
    std::unique_ptr<AccountService> service;
    std::int64_t now = 1'700'000'000;
};

TEST_F(AccountServiceTest, RegistrationStatuses)
{
    EXPECT_EQ(registration("alice").status, kStatusOk);
    EXPECT_EQ(registration("alice", "other").status, kStatusRefused);
    // The last name has 33 characters, one over the limit that the 32-character name below just
    // meets.
    for (const char* bad : {"", "al ice", "al_ice", "a.b", "\xD5\xC5", "abcdefghijabcdefghijabcdefghijabc"})
        EXPECT_EQ(registration(bad).status, kStatusInvalid) << bad;
    // The name is acceptable in each round, so only the address can cause the refusal.
    for (const char* bad : {"", "a@b", "@b.cn", "a@.cn", "a@b.", "a b@c.cn", "a@b@c.cn"})
        EXPECT_EQ(registration("bob", "pw", bad).status, kStatusInvalid) << bad;
    EXPECT_EQ(registration("abcdefghijabcdefghijabcdefghijab").status, kStatusOk);  // 32 characters

    // Outside --local a new account waits for activation and starts empty; the password is not kept in clear.
    const auto alice = store->findUser("alice").value;
    EXPECT_FALSE(alice.activated);
    EXPECT_EQ(alice.balance, 0);
    // What the client sends is already an MD5 hex string, so that string must not appear in the
    // stored hash either.
    EXPECT_EQ(alice.passwordHash.find(md5("pw")), std::string::npos);
    EXPECT_TRUE(verifyPassword(alice.passwordHash, md5("pw")));
}

TEST_F(AccountServiceTest, LoginStatuses)
{
    registration("alice");
    EXPECT_EQ(service->login({"bob", md5("pw")}).status, kStatusNoSuchUser);
    // The account is not yet active here, so this also fixes the order of checks: a wrong password
    // is refused before activation is looked at, and only the right one learns that activation is
    // pending.
    EXPECT_EQ(service->login({"alice", md5("wrong")}).status, kStatusRefused);
    EXPECT_EQ(service->login({"alice", md5("pw")}).status, kStatusNotActivated);
    ASSERT_EQ(store->activateUser("alice"), StoreStatus::Ok);

    const std::string first = login("alice");
    const std::string second = login("alice");
    ASSERT_EQ(first.size(), 64u);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Only a digest of the token is stored.
    EXPECT_EQ(store->sessionUser(first, now).status, StoreStatus::NotFound);
    EXPECT_EQ(store->sessionUser(sessionTokenKey(first), now).status, StoreStatus::Ok);
}

TEST_F(AccountServiceTest, LocalRegistrationIsActiveWithStartingBalance)
{
    // This has to be set before registering, because activation and the starting balance are given
    // when the account is created.
    config.local = true;
    config.startingBalance = 7200;
    ASSERT_EQ(registration("alice").status, kStatusOk);
    const std::string session = login("alice");
    const AccountReply balance = service->balance({session});
    EXPECT_EQ(balance.status, kStatusOk);
    EXPECT_EQ(balance.body, "7200");

    EXPECT_EQ(service->topUp({session, 3600}).status, kStatusOk);
    EXPECT_EQ(service->balance({session}).body, "10800");
    EXPECT_EQ(service->topUp({session, 0}).status, kStatusRefused);
    // The balance is 7200 + 3600 = 10800 by now, so adding kMaxBalance would carry the sum past
    // that limit.
    EXPECT_EQ(service->topUp({session, kMaxBalance}).status, kStatusRefused);
    const AccountReply log = service->consumptionLog({session, 0, 100});
    ASSERT_TRUE(log.body);
    EXPECT_NE(log.body->find(",+,25.00,3600\n"), std::string::npos) << *log.body;
}

TEST_F(AccountServiceTest, TopUpIsRefusedOutsideLocalMode)
{
    registration("alice");
    store->activateUser("alice");
    const std::string session = login("alice");
    EXPECT_EQ(service->topUp({session, 3600}).status, kStatusRefused);
    EXPECT_EQ(service->balance({session}).body, "0");
}

TEST_F(AccountServiceTest, SessionBoundRequestsRefuseUnknownAndExpiredSessions)
{
    registration("alice");
    store->activateUser("alice");
    const std::string session = login("alice");
    EXPECT_EQ(service->checkSession({session}).status, kStatusOk);

    // The last token is a real one with a character added, 65 in all; it must not be accepted for
    // its valid beginning.
    for (const std::string& bad : {std::string(), std::string(64, '0'), session + "0"}) {
        EXPECT_EQ(service->checkSession({bad}).status, kStatusRefused);
        EXPECT_EQ(service->balance({bad}).status, kStatusRefused);
        EXPECT_EQ(service->topUp({bad, 10}).status, kStatusRefused);
        EXPECT_EQ(service->uploadRecords({bad, 0, 100}).status, kStatusRefused);
        EXPECT_EQ(service->consumptionLog({bad, 0, 100}).status, kStatusRefused);
        EXPECT_EQ(service->logout({bad}).status, kStatusRefused);
    }

    // Login happened at the old `now`, so this lands exactly on the end of the lifetime: a session
    // 3600 seconds old is already expired.
    now += config.sessionLifetime;
    EXPECT_EQ(service->checkSession({session}).status, kStatusRefused);
    EXPECT_EQ(service->balance({session}).status, kStatusRefused);
}

TEST_F(AccountServiceTest, LogoutEndsTheSessionOnly)
{
    registration("alice");
    store->activateUser("alice");
    const std::string a = login("alice");
    const std::string b = login("alice");
    EXPECT_EQ(service->logout({a}).status, kStatusOk);
    // Logging out is not repeatable: the first call ended the session, so the same token is now
    // unknown.
    EXPECT_EQ(service->logout({a}).status, kStatusRefused);
    EXPECT_EQ(service->checkSession({a}).status, kStatusRefused);
    EXPECT_EQ(service->checkSession({b}).status, kStatusOk);
}

TEST_F(AccountServiceTest, PasswordChange)
{
    registration("alice");
    store->activateUser("alice");
    const std::string session = login("alice");
    EXPECT_EQ(service->changePassword({"alice", md5("wrong"), md5("new")}).status, kStatusRefused);
    // An unknown name gets the same status as a wrong old password here, whereas login tells the
    // two apart.
    EXPECT_EQ(service->changePassword({"bob", md5("pw"), md5("new")}).status, kStatusRefused);
    EXPECT_EQ(service->changePassword({"alice", md5("pw"), md5("new")}).status, kStatusOk);
    EXPECT_EQ(service->login({"alice", md5("pw")}).status, kStatusRefused);
    EXPECT_EQ(service->login({"alice", md5("new")}).status, kStatusOk);
    // Whoever knew the old password is logged out everywhere.
    EXPECT_EQ(service->checkSession({session}).status, kStatusRefused);
}

TEST_F(AccountServiceTest, ListsAreWindowedNewestFirst)
{
    config.local = true;
    registration("alice");
    const std::string session = login("alice");
    for (int i = 1; i <= 5; ++i) {
        // Each top-up gets its own second, so newest first is a definite order.
        ++now;
        ASSERT_EQ(service->topUp({session, i}).status, kStatusOk);
    }
    // Returns the last field of each log row, which is the amount topped up. It counts a row only
    // at its newline, so an unterminated last line would be dropped.
    auto rows = [&](int start, int end) {
        const AccountReply reply = service->consumptionLog({session, start, end});
        EXPECT_EQ(reply.status, kStatusOk);
        std::vector<std::string> out;
        std::string line;
        for (char c : reply.body.value_or("")) {
            if (c == '\n') {
                out.push_back(line.substr(line.rfind(',') + 1));
                line.clear();
            } else {
                line += c;
            }
        }
        return out;
    };
    EXPECT_EQ(rows(0, 100), (std::vector<std::string>{"5", "4", "3", "2", "1"}));
    // Positions count from 0 at the newest row and `end` is excluded, so 1 to 3 picks positions 1
    // and 2, the amounts 4 and 3. A negative start counts as 0, and empty or reversed windows
    // still answer kStatusOk.
    EXPECT_EQ(rows(1, 3), (std::vector<std::string>{"4", "3"}));
    EXPECT_EQ(rows(-5, 1), (std::vector<std::string>{"5"}));
    EXPECT_TRUE(rows(3, 3).empty());
    EXPECT_TRUE(rows(4, 1).empty());
    EXPECT_TRUE(rows(100, 200).empty());
    const AccountReply history = service->uploadRecords({session, 0, 100});
    EXPECT_EQ(history.status, kStatusOk);
    // An empty list is a body of no characters, not a missing body; an empty optional would fail
    // this comparison.
    EXPECT_EQ(history.body, "");
}

TEST_F(AccountServiceTest, StoreFailureIsStatusTwo)
{
    registration("alice");
    store->activateUser("alice");
    const std::string session = login("alice");
    // Another writer holds the database for longer than the store waits.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("store.db").c_str(), &other), SQLITE_OK);
    // EXCLUSIVE takes the lock at once instead of at the first write, so the database is held
    // before the next request. Alice's account and session had to be written earlier.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(registration("bob").status, kStatusInternal);
    // The password is right, so the status can only come from the store.
    EXPECT_EQ(service->login({"alice", md5("pw")}).status, kStatusInternal);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // The failed registration must leave no row behind, or the retry below would be refused as a
    // duplicate. The lock is released first so that this lookup can run.
    EXPECT_EQ(store->findUser("bob").status, StoreStatus::NotFound);
    EXPECT_EQ(registration("bob").status, kStatusOk);
}

} // namespace
} // namespace quillon::server
