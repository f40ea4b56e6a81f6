// The SQLite store on real files: accounts, sessions, billing in one transaction,
// paging, schema versioning and what a failing database does.

#include "server/store.h"

#include "server_test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace quillon::server {
namespace {

using test::TempDir;

// Runs Store against an SQLite file in a temporary folder and checks both the status a call
// returns and what can be read back after it. SetUp opens a new store for each test, addUser puts
// accounts in it, and the tests then bill, credit or expire things and compare the balance, the
// log and the upload rows. Times are plain numbers chosen by the tests, so both sides of a limit
// can be tried without waiting. Two tests also open the same file through sqlite3 itself, one to
// hold its lock and one, with the store closed first, to change its schema version.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        store = Store::open(dbPath(), &error, 200);
        ASSERT_TRUE(store) << error;
    }
    std::filesystem::path dbPath() const { return dir.file("store.db"); }

    std::int64_t addUser(const std::string& name, std::int64_t balance = 0, bool activated = true)
    {
        const auto added = store->addUser({name, name + "@example.cn", "hash-of-" + name, activated, balance, 1000});
        // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function that
        // returns void.
        EXPECT_EQ(added.status, StoreStatus::Ok);
        return added.value;
    }

    // Declared before store, so it is destroyed after it: the store lets go of its file before the
    // folder object ends.
    TempDir dir;
    std::unique_ptr<Store> store;
};

TEST_F(StoreTest, UsersAreUniqueByName)
{
    const auto id = addUser("alice", 50);
    // Email, hash and activation all differ from the first alice, so the name alone causes the
    // conflict.
    EXPECT_EQ(store->addUser({"alice", "other@example.cn", "x", false, 0, 2000}).status, StoreStatus::Conflict);
    // A name that differs only in letter case would pass for the other one.
    EXPECT_EQ(store->addUser({"ALICE", "a@example.cn", "x", true, 0, 2000}).status, StoreStatus::Conflict);

    const auto found = store->findUser("alice");
    ASSERT_EQ(found.status, StoreStatus::Ok);
    // The refused adds must not have touched the first row: its id, email, balance and hash are
    // still those of the first call.
    EXPECT_EQ(found.value.id, id);
    EXPECT_EQ(found.value.email, "alice@example.cn");
    EXPECT_EQ(found.value.balance, 50);
    EXPECT_EQ(found.value.passwordHash, "hash-of-alice");
    EXPECT_EQ(store->findUser("bob").status, StoreStatus::NotFound);
    // Text that would be SQL is only ever a bound value.
    EXPECT_EQ(store->findUser("x' OR '1'='1").status, StoreStatus::NotFound);

    EXPECT_EQ(store->activateUser("bob"), StoreStatus::NotFound);
    // Added as not activated, so the flag read back below can only come from activateUser.
    addUser("carol", 0, false);
    EXPECT_EQ(store->activateUser("carol"), StoreStatus::Ok);
    EXPECT_TRUE(store->findUser("carol").value.activated);
}

TEST_F(StoreTest, SessionsExpireAndEnd)
{
    const auto id = addUser("alice");
    ASSERT_EQ(store->addSession(id, "key-1", 2000), StoreStatus::Ok);
    // The end time is exclusive: a session that ends at 2000 is good at 1999 and gone at 2000.
    EXPECT_EQ(store->sessionUser("key-1", 1999).status, StoreStatus::Ok);
    EXPECT_EQ(store->sessionUser("key-1", 1999).value.name, "alice");
    EXPECT_EQ(store->sessionUser("key-1", 2000).status, StoreStatus::NotFound);
    // key-2 has not been added yet. Asking at time 0 rules out expiry as the reason for NotFound.
    EXPECT_EQ(store->sessionUser("key-2", 0).status, StoreStatus::NotFound);

    ASSERT_EQ(store->addSession(id, "key-2", 5000), StoreStatus::Ok);
    EXPECT_EQ(store->purgeExpiredSessions(3000), StoreStatus::Ok);
    // At 3000 key-1 (ends at 2000) no longer counts and key-2 (ends at 5000) does, which leaves
    // one.
    EXPECT_EQ(store->activity(id, 3000).value.sessions, 1);
    EXPECT_EQ(store->removeSession("key-2"), StoreStatus::Ok);
    EXPECT_EQ(store->removeSession("key-2"), StoreStatus::NotFound);
    // key-2 would have run until 5000, so at 3000 it is the removal that ends it and not the
    // clock.
    EXPECT_EQ(store->sessionUser("key-2", 3000).status, StoreStatus::NotFound);
}

TEST_F(StoreTest, CreditStaysWithinWhatTheClientCanRead)
{
    const auto id = addUser("alice", 100);
    // credit returns the balance after the top-up: 100 + 3600 = 3700.
    EXPECT_EQ(store->credit(id, 3600, 2000).value, 3700);
    EXPECT_EQ(store->credit(id, 0, 2000).status, StoreStatus::Conflict);
    EXPECT_EQ(store->credit(id, -5, 2000).status, StoreStatus::Conflict);
    // One more than the room left is refused whole, not cut down to fit. The next line adds
    // exactly the room left and lands on kMaxBalance, so the limit itself is allowed.
    EXPECT_EQ(store->credit(id, kMaxBalance - 3700 + 1, 2000).status, StoreStatus::Conflict);
    EXPECT_EQ(store->credit(id, kMaxBalance - 3700, 2000).value, kMaxBalance);
    EXPECT_EQ(store->credit(9999, 10, 2000).status, StoreStatus::NotFound);
    EXPECT_EQ(store->findUser("alice").value.balance, kMaxBalance);
    // Refused credits leave no log rows.
    EXPECT_EQ(store->consumptionLog(id, 0, 100).value.size(), 2u);
}

TEST_F(StoreTest, UploadBillingWritesAllRowsNewestFirst)
{
    const auto id = addUser("alice", 100);
    const auto other = addUser("bob", 100);
    for (int i = 0; i < 5; ++i) {
        // Five uploads of 10 seconds each, at times 3000 to 3004. The names carry the index, so
        // the order of a page can be read from them.
        UploadRecord r;
        r.time = 3000 + i;
        r.recordingName = "rec" + std::to_string(i) + ".wav";
        r.billedSeconds = 10;
        r.durationMs = 9500;
        ASSERT_EQ(store->recordUpload(id, r), StoreStatus::Ok);
    }
    // 5 x 10 seconds leave 100 - 50 = 50, and bob's balance shows that the debit is tied to the
    // account id.
    EXPECT_EQ(store->findUser("alice").value.balance, 50);
    EXPECT_EQ(store->findUser("bob").value.balance, 100);

    // The arguments are rows to skip and rows to return. Newest first the list is rec4, rec3,
    // rec2, rec1, rec0; skipping one and taking two gives rec3 and rec2. Read as a page number, 1
    // would have given rec2 and rec1.
    const auto page = store->uploadRecords(id, 1, 2);
    ASSERT_EQ(page.value.size(), 2u);
    EXPECT_EQ(page.value[0].recordingName, "rec3.wav");
    EXPECT_EQ(page.value[1].recordingName, "rec2.wav");
    EXPECT_EQ(page.value[0].durationMs, 9500);
    // Skipping all five rows gives an empty list and no error.
    EXPECT_EQ(store->uploadRecords(id, 5, 10).value.size(), 0u);
    EXPECT_EQ(store->uploadRecords(other, 0, 10).value.size(), 0u);

    const auto log = store->consumptionLog(id, 0, 100).value;
    ASSERT_EQ(log.size(), 5u);
    EXPECT_FALSE(log[0].topUp);
    // 3004 is the time of the last upload, so the log is newest first as well.
    EXPECT_EQ(log[0].time, 3004);
    EXPECT_EQ(store->activity(id, 0).value.billedSeconds, 50);
}

TEST_F(StoreTest, FailedBillingChangesNothing)
{
    const auto id = addUser("alice", 100);
    // Another writer holds the database: the debit must not go through on its own.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath().c_str(), &other), SQLITE_OK);
    // An exclusive transaction on a second connection keeps the store from writing until the
    // ROLLBACK below.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    UploadRecord r;
    r.billedSeconds = 10;
    EXPECT_EQ(store->recordUpload(id, r), StoreStatus::Failed);
    EXPECT_EQ(store->addUser({"bob", "b@example.cn", "x", true, 0, 0}).status, StoreStatus::Failed);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    // Read only after the lock is released. Balance, log and upload rows must all be as before,
    // since a debit without its rows, or rows without their debit, would leave the account wrong.
    EXPECT_EQ(store->findUser("alice").value.balance, 100);
    EXPECT_EQ(store->consumptionLog(id, 0, 10).value.size(), 0u);
    EXPECT_EQ(store->uploadRecords(id, 0, 10).value.size(), 0u);
    EXPECT_EQ(store->findUser("bob").status, StoreStatus::NotFound);
    // And the store works again once the other writer is gone.
    EXPECT_EQ(store->recordUpload(id, r), StoreStatus::Ok);
}

TEST_F(StoreTest, ABillNeverTakesTheBalanceBelowZeroAndKeepsItsResult)
{
    const auto id = addUser("alice", 10);
    UploadRecord r;
    r.time = 5000;
    r.fingerprint = std::string(32, 'a');
    r.textFinger = std::string(32, 'b');
    // One second more than the balance of 10, so the bill is refused; it is not lowered to what is
    // there.
    r.billedSeconds = 11;
    // The length is given because the text holds a zero byte between x and y, where a plain C
    // string would end. It counts 5 + 29 + 2 + 3 + 4 = 43 bytes. Reading it back equal shows that
    // the result is stored as bytes, zero included.
    const std::string result = std::string("1,0\r\n00:00:00,000 --> 00:00:01,000\r\nx\0y\r\n\r\n", 43);
    EXPECT_EQ(store->recordUpload(id, r, &result, 0), StoreStatus::Conflict);
    EXPECT_EQ(store->findUser("alice").value.balance, 10);
    // The refused bill must not leave its result behind, or the account could fetch an alignment
    // it never paid for.
    EXPECT_EQ(store->keptResult(id, r.fingerprint, r.textFinger, 0).status, StoreStatus::NotFound);
    EXPECT_TRUE(store->uploadRecords(id, 0, 10).value.empty());

    // Exactly the whole balance is accepted and leaves 0.
    r.billedSeconds = 10;
    ASSERT_EQ(store->recordUpload(id, r, &result, 0), StoreStatus::Ok);
    EXPECT_EQ(store->findUser("alice").value.balance, 0);
    // The last argument is the oldest time still accepted, and it is inclusive: a result from 5000
    // is found when asked with 5000 and not with 5001.
    EXPECT_EQ(store->keptResult(id, r.fingerprint, r.textFinger, 5000).value, result);
    // Kept for a while only, for this account and these two fingerprints only.
    EXPECT_EQ(store->keptResult(id, r.fingerprint, r.textFinger, 5001).status, StoreStatus::NotFound);
    EXPECT_EQ(store->keptResult(id, r.fingerprint, std::string(32, 'c'), 0).status, StoreStatus::NotFound);
    EXPECT_EQ(store->keptResult(addUser("bob"), r.fingerprint, r.textFinger, 0).status, StoreStatus::NotFound);
    // A later bill sweeps results older than it keeps.
    const auto carol = addUser("carol", 100);
    UploadRecord later = r;
    // Carol's bill keeps results from 8000 on, so alice's from 5000 goes, although the bill is for
    // another account. Asking with 0 afterwards filters nothing by age, so NotFound means that the
    // row itself is gone.
    later.time = 9000;
    later.billedSeconds = 1;
    ASSERT_EQ(store->recordUpload(carol, later, &result, 8000), StoreStatus::Ok);
    EXPECT_EQ(store->keptResult(id, r.fingerprint, r.textFinger, 0).status, StoreStatus::NotFound);
}

TEST_F(StoreTest, DataOutlivesTheProcessAndNewerSchemasAreRefused)
{
    addUser("alice", 77);
    // Destroys the store before the file is opened again, so the balance of 77 has to come from
    // disk.
    store.reset();
    std::string error;
    store = Store::open(dbPath(), &error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(store->findUser("alice").value.balance, 77);
    store.reset();

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
    // Version 3 stands for a file written by a later program. Opening it must fail with a message
    // that says so, and leave the data alone: the same file is opened again further down.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 3", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_FALSE(Store::open(dbPath(), &error));
    EXPECT_NE(error.find("newer"), std::string::npos) << error;

    // The folders above the file do not exist, and open reports failure instead of creating them.
    EXPECT_FALSE(Store::open(dir.file("missing/folder/store.db"), &error));

    // A store of the first version gains the table of kept results and keeps its accounts.
    ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
    // Turns the file back into a version 1 store by hand. Dropping the table matters: with the
    // number alone changed, the upgrade would have nothing to create.
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE kept_results; PRAGMA user_version = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    store = Store::open(dbPath(), &error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(store->findUser("alice").value.balance, 77);
    UploadRecord r;
    // Billing with a result to keep writes to kept_results, so Ok shows that the upgrade created
    // the table.
    r.billedSeconds = 7;
    const std::string result = "kept";
    EXPECT_EQ(store->recordUpload(store->findUser("alice").value.id, r, &result, 0), StoreStatus::Ok);
}

} // namespace
} // namespace quillon::server
