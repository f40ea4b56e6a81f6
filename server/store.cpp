/*
 * Stores accounts, sessions, bills and kept results through several SQLite connections to one
 * file. A call locks one link, runs cached statements on it and turns the SQLite code into a
 * StoreStatus. Changes go through the single writer link, and queries that only read take the
 * reader links in rotation. A change of several steps sits between begin() and commit() with the
 * writer's mutex held throughout. open() prepares the schema on the writer before it opens the
 * readers. A Statement is declared after the lock, so it is reset before the link is released.
 */
#include "server/store.h"

#include <sqlite3.h>

namespace quillon::server {

// One use of a cached prepared statement: binds in order, resets when it goes.
class Store::Statement {
public:
    // SQL that does not compile leaves a null handle. bind() then does nothing and step() reports
    // an error, so callers can chain calls and check only the last result.
    Statement(Link& link, const char* sql) : m_statement(link.prepare(sql)) {}
    ~Statement()
    {
        // Without the reset a SELECT left on a row would hold its read snapshot open, and the next
        // user of the cached statement would start in the middle of it.
        if (m_statement) {
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
        }
    }
    // A copy would reset the shared handle while the other object still reads from it.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return m_statement && m_bound; }

    Statement& bind(std::int64_t value)
    {
        // SQLite numbers parameters from 1, so the index is raised before use. One failed bind
        // marks the whole statement as unusable, even if later binds work.
        if (m_statement && sqlite3_bind_int64(m_statement, ++m_index, value) != SQLITE_OK)
            m_bound = false;
        return *this;
    }

    Statement& bind(std::string_view value)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's string may go away
        // before step().
        if (m_statement
            && sqlite3_bind_text64(m_statement, ++m_index, value.data(), value.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8)
                != SQLITE_OK)
            m_bound = false;
        return *this;
    }

    // SQLITE_ERROR is neither SQLITE_ROW nor SQLITE_DONE, so a failed prepare or bind takes the
    // caller's failure path without running the statement.
    int step() { return *this ? sqlite3_step(m_statement) : SQLITE_ERROR; }

    // Runs a change meant for one row: Ok when it touched one, NotFound when none matched.
    StoreStatus changeOneRow()
    {
        if (step() != SQLITE_DONE)
            return StoreStatus::Failed;
        // The count belongs to the connection's latest change, so it must be read before the
        // link's mutex is released. Rows removed by a cascade are not counted.
        return sqlite3_changes(sqlite3_db_handle(m_statement)) == 1 ? StoreStatus::Ok : StoreStatus::NotFound;
    }

    std::int64_t integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    std::string text(int column) const
    {
        // The text is fetched before its length, because fetching may convert the value and change
        // its size. A NULL column gives an empty string, and the explicit length keeps embedded
        // zero bytes.
        const auto* bytes = sqlite3_column_text(m_statement, column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                                   std::size_t(sqlite3_column_bytes(m_statement, column)))
                     : std::string();
    }
    sqlite3_stmt* handle() const { return m_statement; }

private:
    // Borrowed from the link's cache, which finalizes it; this class only resets it.
    sqlite3_stmt* m_statement;
    // Number of the last parameter bound; zero before the first bind.
    int m_index = 0;
    bool m_bound = true;
};

namespace {

// The version 1 tables, run only on a file whose user_version is 0. The cascades take effect only
// on a connection with foreign_keys on. The (user_id, id) indexes let the newest-first listings
// read one user's rows in order without a sort.
const char* const kSchema[] = {
    "CREATE TABLE users ("
    " id INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL UNIQUE,"
    " email TEXT NOT NULL,"
    " activated INTEGER NOT NULL,"
    " balance INTEGER NOT NULL,"
    " password_hash TEXT NOT NULL,"
    " created INTEGER NOT NULL)",
    "CREATE TABLE sessions ("
    " token_key TEXT PRIMARY KEY,"
    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " expires INTEGER NOT NULL)",
    "CREATE INDEX sessions_by_expiry ON sessions(expires)",
    "CREATE TABLE consumption ("
    " id INTEGER PRIMARY KEY,"
    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " time INTEGER NOT NULL,"
    " top_up INTEGER NOT NULL,"
    " seconds INTEGER NOT NULL)",
    "CREATE INDEX consumption_by_user ON consumption(user_id, id)",
    "CREATE TABLE uploads ("
    " id INTEGER PRIMARY KEY,"
    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " time INTEGER NOT NULL,"
    " recording_name TEXT NOT NULL,"
    " recording_size INTEGER NOT NULL,"
    " fingerprint TEXT NOT NULL,"
    " text_name TEXT NOT NULL,"
    " text_size INTEGER NOT NULL,"
    " media_name TEXT NOT NULL,"
    " media_size INTEGER NOT NULL,"
    " source_finger TEXT NOT NULL,"
    " duration_ms INTEGER NOT NULL,"
    " billed_seconds INTEGER NOT NULL)",
    "CREATE INDEX uploads_by_user ON uploads(user_id, id)",
};

// Version 2: finished results, so that a repeated upload is answered without a second bill.
const char* const kSchemaVersion2[] = {
    "CREATE TABLE kept_results ("
    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " fingerprint TEXT NOT NULL,"
    " text_finger TEXT NOT NULL,"
    " created INTEGER NOT NULL,"
    " result BLOB NOT NULL,"
    " PRIMARY KEY (user_id, fingerprint, text_finger))",
    "CREATE INDEX kept_results_by_age ON kept_results(created)",
};

// readUser() reads these by position, so a change of order or number here needs the same change
// there.
const char* const kUserColumns = "id, name, email, activated, balance, password_hash, created";

} // namespace

const char* storeStatusText(StoreStatus status)
{
    switch (status) {
    case StoreStatus::Ok: return "ok";
    case StoreStatus::NotFound: return "not found";
    case StoreStatus::Conflict: return "conflict";
    case StoreStatus::Failed: return "storage failure";
    }
    // Reached only by a value outside the enum.
    return "?";
}

Store::Link::~Link()
{
    // Statements go first: sqlite3_close() refuses to close a connection that still has some, and
    // the handle would leak. A link that was never opened has a null db, which closing ignores.
    for (auto& [sql, statement] : statements)
        sqlite3_finalize(statement);
    sqlite3_close(db);
}

sqlite3_stmt* Store::Link::prepare(const char* sql)
{
    // The key is the pointer, not the text. It must stay valid and keep its contents as long as
    // the link lives, as literals and static strings do; a temporary's reused address could fetch
    // the wrong statement. Two live Statements with the same pointer on one link would share one
    // handle.
    auto found = statements.find(sql);
    if (found != statements.end())
        return found->second;
    sqlite3_stmt* statement = nullptr;
    // A failure is not cached, so the next call with this SQL tries to compile it again.
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
        return nullptr;
    statements.emplace(sql, statement);
    return statement;
}

Store::~Store() = default;

namespace {

// Pragmas and transaction control only: fixed text, no parameters.
bool executeOn(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite3* openLink(const std::filesystem::path& file, int busyMs, std::string* error)
{
    sqlite3* db = nullptr;
    // SQLITE_OPEN_NOMUTEX turns off SQLite's own locking for this connection, so each use from
    // several threads depends on the link's mutex.
    const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still hands back a handle, which carries the message and has to be
        // closed. It is null when SQLite could not allocate one, hence the text from the code
        // alone.
        if (error)
            *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return nullptr;
    }
    // A statement that meets another connection's lock retries for up to this long before it fails
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(db, busyMs);
    return db;
}

} // namespace

std::unique_ptr<Store> Store::open(const std::filesystem::path& file, std::string* error, int busyMs)
{
    // The constructor is private, so make_unique cannot reach it. On an early return the
    // unique_ptr closes the links opened so far.
    std::unique_ptr<Store> store(new Store());
    store->m_writer.db = openLink(file, busyMs, error);
    if (!store->m_writer.db)
        return nullptr;
    // WAL mode is stored in the file, but the other two settings last only for this connection and
    // are set on each open. foreign_keys has no effect inside a transaction, so it comes before
    // createSchema() begins one.
    sqlite3* db = store->m_writer.db;
    // Accounts and bills must survive a power cut: full sync on every commit.
    if (!store->execute("PRAGMA journal_mode=WAL") || !store->execute("PRAGMA synchronous=FULL")
        || !store->execute("PRAGMA foreign_keys=ON")) {
        if (error)
            *error = sqlite3_errmsg(db);
        return nullptr;
    }
    if (!store->createSchema(error))
        return nullptr;
    // Opened after the schema is committed, so readers find the tables in place. query_only makes
    // a write sent through a reader by mistake fail.
    for (Link& link : store->m_readers) {
        link.db = openLink(file, busyMs, error);
        if (!link.db || !executeOn(link.db, "PRAGMA query_only=1")) {
            // When the open itself failed, openLink() has already filled in the error and there is
            // no handle to ask.
            if (error && link.db)
                *error = sqlite3_errmsg(link.db);
            return nullptr;
        }
    }
    return store;
}

Store::Link& Store::reader()
{
    // Counter values 0 to 3 pick readers 0 to 3, and 4 starts over at 0. The unsigned counter
    // wraps at a multiple of four, so the rotation stays even. A caller waits for the reader it
    // was given even if another is idle.
    return m_readers[m_nextReader++ % kReaders];
}

// Takes no lock itself. Once the store is shared, the caller holds the writer's mutex, from
// begin() to the end of the transaction, or another thread's statements would become part of it.
bool Store::execute(const char* sql)
{
    return executeOn(m_writer.db, sql);
}

bool Store::begin()
{
    // IMMEDIATE takes the write lock at the start, so waiting for another process happens here. A
    // plain BEGIN could read first and then fail with SQLITE_BUSY when it came to write.
    return execute("BEGIN IMMEDIATE");
}

bool Store::commit()
{
    // A failed COMMIT can leave the transaction open. It is rolled back, since transactions do not
    // nest and the next begin() would fail.
    if (execute("COMMIT"))
        return true;
    rollback();
    return false;
}

void Store::rollback()
{
    // SQLite ends the transaction by itself after some errors, such as a full disk. Autocommit is
    // then back on and there is nothing to undo, which also makes a second rollback() harmless.
    if (!sqlite3_get_autocommit(m_writer.db))
        execute("ROLLBACK");
}

bool Store::createSchema(std::string* error)
{
    // The version is read and the tables are made in one transaction under the write lock. If two
    // processes start on a new file, the second waits, then reads version 2 and creates nothing.
    std::lock_guard lock(m_writer.mutex);
    // The message is copied into a string before the call, so the rollback cannot overwrite the
    // error being reported.
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        rollback();
        return false;
    };
    if (!begin())
        return fail(sqlite3_errmsg(m_writer.db));
    // A new file reports version 0, so -1 remains only when the version could not be read.
    int version = -1;
    {
        Statement statement(m_writer, "PRAGMA user_version");
        if (statement.step() == SQLITE_ROW)
            version = int(statement.integer(0));
    }
    if (version < 0)
        return fail(sqlite3_errmsg(m_writer.db));
    if (version > kSchemaVersion)
        return fail("the data was written by a newer varnokd (schema " + std::to_string(version) + ")");
    // Each step lifts the file from one version to the next: 0 runs both lists, 1 runs only the
    // second, and 2 runs neither and commits an empty transaction.
    if (version == 0) {
        for (const char* sql : kSchema)
            if (!execute(sql))
                return fail(sqlite3_errmsg(m_writer.db));
    }
    if (version < 2) {
        for (const char* sql : kSchemaVersion2)
            if (!execute(sql))
                return fail(sqlite3_errmsg(m_writer.db));
        // The version number is part of the transaction, so the tables and the number that vouches
        // for them appear together or not at all.
        if (!execute("PRAGMA user_version = 2"))
            return fail(sqlite3_errmsg(m_writer.db));
    }
    if (!commit())
        return fail(sqlite3_errmsg(m_writer.db));
    return true;
}

// `step` is the code the caller has just got from stepping `statement`. No row means NotFound, and
// any code but a row or the end means Failed. The statement must not be reset before this returns.
StoreResult<UserRecord> Store::readUser(sqlite3_stmt* statement, int step)
{
    if (step == SQLITE_DONE)
        return {StoreStatus::NotFound, {}};
    if (step != SQLITE_ROW)
        return {StoreStatus::Failed, {}};
    auto text = [&](int column) {
        const auto* bytes = sqlite3_column_text(statement, column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes), std::size_t(sqlite3_column_bytes(statement, column)))
                     : std::string();
    };
    UserRecord user;
    user.id = sqlite3_column_int64(statement, 0);
    user.name = text(1);
    user.email = text(2);
    user.activated = sqlite3_column_int64(statement, 3) != 0;
    user.balance = sqlite3_column_int64(statement, 4);
    user.passwordHash = text(5);
    user.created = sqlite3_column_int64(statement, 6);
    return {StoreStatus::Ok, std::move(user)};
}

StoreResult<std::int64_t> Store::addUser(const NewUser& user)
{
    std::lock_guard lock(m_writer.mutex);
    {
        // Names are ASCII, so NOCASE compares them the way people read them.
        Statement taken(m_writer, "SELECT 1 FROM users WHERE name = ? COLLATE NOCASE");
        taken.bind(user.name);
        // This lookup catches names that differ only in case, which the UNIQUE constraint on the
        // column accepts as different.
        const int rc = taken.step();
        if (rc == SQLITE_ROW)
            return {StoreStatus::Conflict, 0};
        if (rc != SQLITE_DONE)
            return {StoreStatus::Failed, 0};
    }
    Statement insert(m_writer, "INSERT INTO users (name, email, activated, balance, password_hash, created)"
                            " VALUES (?, ?, ?, ?, ?, ?)");
    insert.bind(user.name).bind(user.email).bind(std::int64_t(user.activated)).bind(user.balance)
        .bind(user.passwordHash).bind(user.now);
    const int rc = insert.step();
    // The id column is the table's rowid. The value is kept per connection, so the held mutex
    // ensures that it belongs to this insert.
    if (rc == SQLITE_DONE)
        return {StoreStatus::Ok, sqlite3_last_insert_rowid(m_writer.db)};
    // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE is 2067, and
    // 2067 & 0xff is 19, SQLITE_CONSTRAINT.
    if ((sqlite3_extended_errcode(m_writer.db) & 0xff) == SQLITE_CONSTRAINT)
        return {StoreStatus::Conflict, 0};
    return {StoreStatus::Failed, 0};
}

StoreResult<UserRecord> Store::findUser(std::string_view name)
{
    // Static, so that c_str() gives the statement cache the same pointer on each call. The match
    // is case-sensitive, unlike the check in addUser().
    static const std::string sql = std::string("SELECT ") + kUserColumns + " FROM users WHERE name = ?";
    Link& link = reader();
    std::lock_guard lock(link.mutex);
    Statement select(link, sql.c_str());
    select.bind(name);
    return readUser(select.handle(), select.step());
}

StoreStatus Store::activateUser(std::string_view name)
{
    std::lock_guard lock(m_writer.mutex);
    Statement update(m_writer, "UPDATE users SET activated = 1 WHERE name = ?");
    update.bind(name);
    // SQLite counts a matched row even if its value stays the same, so activating an active
    // account gives Ok.
    return update.changeOneRow();
}

StoreStatus Store::setPasswordHash(std::int64_t userId, const std::string& hash)
{
    std::lock_guard lock(m_writer.mutex);
    if (!begin())
        return StoreStatus::Failed;
    StoreStatus status = StoreStatus::Failed;
    {
        Statement update(m_writer, "UPDATE users SET password_hash = ? WHERE id = ?");
        update.bind(hash).bind(userId);
        // An unknown id gives NotFound here, which skips the session delete and leads to the
        // rollback below.
        status = update.changeOneRow();
    }
    if (status == StoreStatus::Ok) {
        Statement end(m_writer, "DELETE FROM sessions WHERE user_id = ?");
        end.bind(userId);
        // Only the end code matters, not a row count: an account may have no sessions or many.
        if (end.step() != SQLITE_DONE)
            status = StoreStatus::Failed;
    }
    if (status != StoreStatus::Ok) {
        rollback();
        return status;
    }
    return commit() ? StoreStatus::Ok : StoreStatus::Failed;
}

StoreResult<std::int64_t> Store::balance(std::int64_t userId)
{
    Link& link = reader();
    std::lock_guard lock(link.mutex);
    Statement select(link, "SELECT balance FROM users WHERE id = ?");
    select.bind(userId);
    const int rc = select.step();
    if (rc == SQLITE_ROW)
        return {StoreStatus::Ok, select.integer(0)};
    // Ending without a row means there is no such user; other codes are failures.
    return {rc == SQLITE_DONE ? StoreStatus::NotFound : StoreStatus::Failed, 0};
}

StoreResult<std::string> Store::keptResult(std::int64_t userId, const std::string& fingerprint,
                                           const std::string& textFinger, std::int64_t since)
{
    Link& link = reader();
    std::lock_guard lock(link.mutex);
    Statement select(link, "SELECT result FROM kept_results WHERE user_id = ? AND fingerprint = ?"
                            " AND text_finger = ? AND created >= ?");
    // Binds follow the order of the question marks. A result created exactly at `since` still
    // counts.
    select.bind(userId).bind(fingerprint).bind(textFinger).bind(since);
    const int rc = select.step();
    if (rc != SQLITE_ROW)
        return {rc == SQLITE_DONE ? StoreStatus::NotFound : StoreStatus::Failed, {}};
    // SQLite returns a null pointer for an empty blob, so an empty stored result comes back as Ok
    // with an empty string.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select.handle(), 0));
    return {StoreStatus::Ok, std::string(bytes ? bytes : "", std::size_t(sqlite3_column_bytes(select.handle(), 0)))};
}

StoreResult<std::int64_t> Store::credit(std::int64_t userId, std::int64_t seconds, std::int64_t now)
{
    std::lock_guard lock(m_writer.mutex);
    // An empty result stands for Failed with value 0, the defaults of StoreResult.
    if (!begin())
        return {};
    std::int64_t balance = 0;
    {
        Statement select(m_writer, "SELECT balance FROM users WHERE id = ?");
        select.bind(userId);
        const int rc = select.step();
        if (rc == SQLITE_DONE) {
            rollback();
            return {StoreStatus::NotFound, 0};
        }
        if (rc != SQLITE_ROW) {
            rollback();
            return {};
        }
        balance = select.integer(0);
    }
    // Subtracting avoids overflow in the sum, and `seconds` is bounded first so the subtraction
    // cannot overflow either. With a balance of 2147483000, adding 647 reaches kMaxBalance exactly
    // and passes, while 648 is a Conflict. Zero and negative amounts are a Conflict too, returned
    // with the unchanged balance.
    if (seconds <= 0 || seconds > kMaxBalance || balance > kMaxBalance - seconds) {
        rollback();
        return {StoreStatus::Conflict, balance};
    }
    {
        Statement update(m_writer, "UPDATE users SET balance = balance + ? WHERE id = ?");
        update.bind(seconds).bind(userId);
        // No row count is needed: the SELECT found the user in this same transaction, and the
        // write lock keeps others from removing it.
        if (update.step() != SQLITE_DONE) {
            rollback();
            return {};
        }
    }
    {
        // The top_up flag is 1 here and 0 for the bills written by recordUpload(); it is what
        // tells the two kinds of row apart.
        Statement log(m_writer, "INSERT INTO consumption (user_id, time, top_up, seconds) VALUES (?, ?, 1, ?)");
        log.bind(userId).bind(now).bind(seconds);
        if (log.step() != SQLITE_DONE) {
            rollback();
            return {};
        }
    }
    if (!commit())
        return {};
    return {StoreStatus::Ok, balance + seconds};
}

StoreStatus Store::addSession(std::int64_t userId, const std::string& tokenKey, std::int64_t expires)
{
    std::lock_guard lock(m_writer.mutex);
    Statement insert(m_writer, "INSERT INTO sessions (token_key, user_id, expires) VALUES (?, ?, ?)");
    insert.bind(tokenKey).bind(userId).bind(expires);
    // A repeated token key or an unknown user breaks a constraint and is reported as Failed, not
    // Conflict.
    return insert.step() == SQLITE_DONE ? StoreStatus::Ok : StoreStatus::Failed;
}

StoreResult<UserRecord> Store::sessionUser(const std::string& tokenKey, std::int64_t now)
{
    // With no live session the inner query yields NULL, which matches no user, so readUser()
    // answers NotFound. The comparison is strict: a session with expires 100 works at 99 and is
    // refused at 100, the moment purgeExpiredSessions() may delete it.
    static const std::string sql = std::string("SELECT ") + kUserColumns
        + " FROM users WHERE id = (SELECT user_id FROM sessions WHERE token_key = ? AND expires > ?)";
    Link& link = reader();
    std::lock_guard lock(link.mutex);
    Statement select(link, sql.c_str());
    select.bind(tokenKey).bind(now);
    return readUser(select.handle(), select.step());
}

StoreStatus Store::removeSession(const std::string& tokenKey)
{
    std::lock_guard lock(m_writer.mutex);
    Statement remove(m_writer, "DELETE FROM sessions WHERE token_key = ?");
    remove.bind(tokenKey);
    // Expiry is not checked, so an expired session that has not been purged yet is still removed
    // with Ok.
    return remove.changeOneRow();
}

StoreStatus Store::purgeExpiredSessions(std::int64_t now)
{
    std::lock_guard lock(m_writer.mutex);
    Statement remove(m_writer, "DELETE FROM sessions WHERE expires <= ?");
    remove.bind(now);
    // Having nothing to purge is also Ok.
    return remove.step() == SQLITE_DONE ? StoreStatus::Ok : StoreStatus::Failed;
}

StoreResult<std::vector<ConsumptionRecord>> Store::consumptionLog(std::int64_t userId, std::int64_t start,
                                                                  std::int64_t count)
{
    Link& link = reader();
    std::lock_guard lock(link.mutex);
    Statement select(link, "SELECT time, top_up, seconds FROM consumption WHERE user_id = ?"
                            " ORDER BY id DESC LIMIT ? OFFSET ?");
    // LIMIT comes before OFFSET in the SQL, so `count` is bound before `start`: start 20 and count
    // 10 give the 21st to 30th newest rows. Newest means last inserted, since the order is by id
    // and not by time.
    select.bind(userId).bind(count).bind(start);
    StoreResult<std::vector<ConsumptionRecord>> result;
    int rc;
    while ((rc = select.step()) == SQLITE_ROW)
        result.value.push_back({select.integer(0), select.integer(1) != 0, select.integer(2)});
    // The loop also stops on an error. The status is then Failed, though the value may hold the
    // rows read up to that point.
    result.status = rc == SQLITE_DONE ? StoreStatus::Ok : StoreStatus::Failed;
    return result;
}

StoreResult<std::vector<UploadRecord>> Store::uploadRecords(std::int64_t userId, std::int64_t start,
                                                            std::int64_t count)
{
    Link& link = reader();
    std::lock_guard lock(link.mutex);
    Statement select(link, "SELECT time, recording_name, recording_size, fingerprint, text_name, text_size,"
                            " media_name, media_size, source_finger, duration_ms, billed_seconds"
                            " FROM uploads WHERE user_id = ? ORDER BY id DESC LIMIT ? OFFSET ?");
    select.bind(userId).bind(count).bind(start);
    StoreResult<std::vector<UploadRecord>> result;
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) {
        // The uploads table has no column for textFinger, so that field keeps its default in the
        // records returned.
        UploadRecord r;
        r.time = select.integer(0);
        r.recordingName = select.text(1);
        r.recordingSize = select.integer(2);
        r.fingerprint = select.text(3);
        r.textName = select.text(4);
        r.textSize = select.integer(5);
        r.mediaName = select.text(6);
        r.mediaSize = select.integer(7);
        r.sourceFinger = select.text(8);
        r.durationMs = select.integer(9);
        r.billedSeconds = select.integer(10);
        result.value.push_back(std::move(r));
    }
    result.status = rc == SQLITE_DONE ? StoreStatus::Ok : StoreStatus::Failed;
    return result;
}

StoreStatus Store::recordUpload(std::int64_t userId, const UploadRecord& r, const std::string* result,
                                std::int64_t keepSince)
{
    std::lock_guard lock(m_writer.mutex);
    if (!begin())
        return StoreStatus::Failed;
    // Rolls back before reporting a failure, so a caller that gets false only has to return.
    auto stepped = [&](Statement& statement) {
        if (statement.step() == SQLITE_DONE)
            return true;
        rollback();
        return false;
    };
    {
        // A balance never goes below zero: a bill it cannot cover changes nothing.
        Statement debit(m_writer, "UPDATE users SET balance = balance - ?1 WHERE id = ?2 AND balance >= ?1");
        // ?1 appears twice in the SQL but is one parameter, so two binds are enough. The debit
        // runs first because it is the step that can refuse the bill.
        debit.bind(r.billedSeconds).bind(userId);
        if (!stepped(debit))
            return StoreStatus::Failed;
        // With a balance of 90, a bill of 90 leaves 0, while a bill of 100 matches no row. An
        // unknown user matches none either, so a second query tells Conflict from NotFound.
        if (sqlite3_changes(m_writer.db) != 1) {
            Statement exists(m_writer, "SELECT 1 FROM users WHERE id = ?");
            exists.bind(userId);
            const bool found = exists.step() == SQLITE_ROW;
            rollback();
            return found ? StoreStatus::Conflict : StoreStatus::NotFound;
        }
    }
    {
        Statement log(m_writer, "INSERT INTO consumption (user_id, time, top_up, seconds) VALUES (?, ?, 0, ?)");
        log.bind(userId).bind(r.time).bind(r.billedSeconds);
        if (!stepped(log))
            return StoreStatus::Failed;
    }
    {
        Statement history(m_writer, "INSERT INTO uploads (user_id, time, recording_name, recording_size, fingerprint,"
                                 " text_name, text_size, media_name, media_size, source_finger, duration_ms,"
                                 " billed_seconds) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // The binds must follow the column list exactly; SQLite would accept two swapped names or
        // sizes without an error.
        history.bind(userId).bind(r.time).bind(r.recordingName).bind(r.recordingSize).bind(r.fingerprint)
            .bind(r.textName).bind(r.textSize).bind(r.mediaName).bind(r.mediaSize).bind(r.sourceFinger)
            .bind(r.durationMs).bind(r.billedSeconds);
        if (!stepped(history))
            return StoreStatus::Failed;
    }
    // Without a result neither the expiry nor the insert runs. The expiry covers the kept results
    // of all users, not just this one.
    if (result) {
        Statement expire(m_writer, "DELETE FROM kept_results WHERE created < ?");
        expire.bind(keepSince);
        if (!stepped(expire))
            return StoreStatus::Failed;
        // A repeat with the same user and fingerprints replaces the earlier row, which also renews
        // its created time.
        Statement keep(m_writer, "INSERT OR REPLACE INTO kept_results (user_id, fingerprint, text_finger, created,"
                                 " result) VALUES (?, ?, ?, ?, ?)");
        keep.bind(userId).bind(r.fingerprint).bind(r.textFinger).bind(r.time);
        if (!keep || sqlite3_bind_blob64(keep.handle(), 5, result->data(), result->size(), SQLITE_TRANSIENT) != SQLITE_OK
            || !stepped(keep))
            return StoreStatus::Failed;
    }
    return commit() ? StoreStatus::Ok : StoreStatus::Failed;
}

StoreResult<UserActivity> Store::activity(std::int64_t userId, std::int64_t now)
{
    Link& link = reader();
    std::lock_guard lock(link.mutex);
    StoreResult<UserActivity> result;
    // Three subqueries in one statement see the same state of the file and give one row even for
    // an unknown user, who gets zeros and Ok. coalesce is there because sum() over no rows is
    // NULL.
    Statement select(link, "SELECT (SELECT count(*) FROM sessions WHERE user_id = ?1 AND expires > ?2),"
                            " (SELECT count(*) FROM uploads WHERE user_id = ?1),"
                            " (SELECT coalesce(sum(billed_seconds), 0) FROM uploads WHERE user_id = ?1)");
    select.bind(userId).bind(now);
    // The result still has its default status here, which is Failed.
    if (select.step() != SQLITE_ROW)
        return result;
    result.value = {select.integer(0), select.integer(1), select.integer(2)};
    result.status = StoreStatus::Ok;
    return result;
}

} // namespace quillon::server
