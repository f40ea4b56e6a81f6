#pragma once
// Accounts, sessions, consumption log and upload history in one SQLite file.
// Every statement is prepared with bound parameters; every change that touches
// more than one row runs in one transaction. Safe to call from any thread: writes go
// through one connection, reads through a few others, so a read never waits for a
// writer's sync (the file is in WAL mode).

#include "server/account_records.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quillon::server {

// The client reads balances and durations as signed 32-bit numbers.
inline constexpr std::int64_t kMaxBalance = 0x7fffffff;
inline constexpr int kSchemaVersion = 2;

enum class StoreStatus { Ok, NotFound, Conflict, Failed };

template <typename T>
struct StoreResult {
    StoreStatus status = StoreStatus::Failed;
    T value{};
};

struct UserRecord {
    std::int64_t id = 0;
    std::string name;
    std::string email;
    bool activated = false;
    std::int64_t balance = 0;  // seconds of recognition left
    std::string passwordHash;
    std::int64_t created = 0;
};

struct NewUser {
    std::string name;
    std::string email;
    std::string passwordHash;
    bool activated = false;
    std::int64_t balance = 0;
    std::int64_t now = 0;
};

struct UserActivity {
    std::int64_t sessions = 0;  // not yet expired
    std::int64_t uploads = 0;
    std::int64_t billedSeconds = 0;
};

class Store {
public:
    // Creates the file and its schema when missing; refuses a schema newer than ours.
    // `busyMs`: how long a write waits for another writer (the admin command, say).
    static std::unique_ptr<Store> open(const std::filesystem::path& file, std::string* error, int busyMs = 5000);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Conflict: the name is taken, in any mix of letter case.
    StoreResult<std::int64_t> addUser(const NewUser& user);
    StoreResult<UserRecord> findUser(std::string_view name);
    StoreStatus activateUser(std::string_view name);
    // Sets the new hash and ends every session of the account, together.
    StoreStatus setPasswordHash(std::int64_t userId, const std::string& hash);
    StoreResult<std::int64_t> balance(std::int64_t userId);
    // Adds `seconds` and logs a top-up; Conflict when the balance would pass kMaxBalance.
    StoreResult<std::int64_t> credit(std::int64_t userId, std::int64_t seconds, std::int64_t now);

    StoreStatus addSession(std::int64_t userId, const std::string& tokenKey, std::int64_t expires);
    // NotFound for an unknown or expired session.
    StoreResult<UserRecord> sessionUser(const std::string& tokenKey, std::int64_t now);
    StoreStatus removeSession(const std::string& tokenKey);
    StoreStatus purgeExpiredSessions(std::int64_t now);

    // Newest first, `count` rows from row `start`.
    StoreResult<std::vector<ConsumptionRecord>> consumptionLog(std::int64_t userId, std::int64_t start,
                                                               std::int64_t count);
    StoreResult<std::vector<UploadRecord>> uploadRecords(std::int64_t userId, std::int64_t start,
                                                         std::int64_t count);
    // Debits record.billedSeconds and writes the consumption and history rows, all or nothing;
    // Conflict when the balance does not cover the bill. With `result`, the timed text is
    // kept under (recording, transcript) fingerprints in the same transaction, and kept
    // results older than `keepSince` go.
    StoreStatus recordUpload(std::int64_t userId, const UploadRecord& record, const std::string* result = nullptr,
                             std::int64_t keepSince = 0);
    // The timed text a finished upload of these fingerprints gave since `since`; NotFound otherwise.
    StoreResult<std::string> keptResult(std::int64_t userId, const std::string& fingerprint,
                                        const std::string& textFinger, std::int64_t since);

    StoreResult<UserActivity> activity(std::int64_t userId, std::int64_t now);

private:
    class Statement;
    // One SQLite connection, its lock and its prepared statements.
    struct Link {
        ~Link();
        sqlite3_stmt* prepare(const char* sql);
        std::mutex mutex;
        sqlite3* db = nullptr;
        std::unordered_map<const char*, sqlite3_stmt*> statements;
    };
    static constexpr int kReaders = 4;

    Store() = default;
    bool createSchema(std::string* error);
    bool execute(const char* sql);
    bool begin();
    bool commit();
    void rollback();
    Link& reader();
    static StoreResult<UserRecord> readUser(sqlite3_stmt* statement, int step);

    Link m_writer;
    Link m_readers[kReaders];
    std::atomic<unsigned> m_nextReader{0};
};

const char* storeStatusText(StoreStatus status);

} // namespace quillon::server
