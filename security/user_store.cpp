#include "security/user_store.h"

#include <cstring>
#include <mutex>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/shared_file_system.h"
#include "platform/text.h"

// One connection shared by every thread of the process, guarded by storeLock.
// Each statement is short (the slow password hashing runs outside the lock),
// and a shared connection needs no opening and closing as connection threads
// come and go. Other processes are kept apart by SQLite's own file locking in
// WAL mode (the rollback journal where the store is on a shared file
// system), with a busy timeout in place of failing at once.
static std::mutex storeLock;
static sqlite3 *storeDatabase = nullptr;
static uint32_t storeHandle = 0;
static uint32_t storeGeneration = 0;

// Long enough to outlast any other process's write transaction.
constexpr int kBusyTimeoutMs = 15000;

static const char storeSchema[] =
    "CREATE TABLE IF NOT EXISTS hosts ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " addresses TEXT NOT NULL,"
    " top_directory TEXT NOT NULL,"
    " flags INTEGER NOT NULL DEFAULT 0,"
    " user_database TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS host_addresses ("
    " address TEXT PRIMARY KEY,"
    " host_id INTEGER NOT NULL REFERENCES hosts(id) ON DELETE CASCADE);"
    "CREATE TABLE IF NOT EXISTS users ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " host_id INTEGER NOT NULL REFERENCES hosts(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " full_name TEXT NOT NULL DEFAULT '',"
    " mail_directory TEXT NOT NULL,"
    " flags INTEGER NOT NULL DEFAULT 0,"
    " password_hash TEXT NOT NULL,"
    " UNIQUE (host_id, name));"
    // Mail aliases of a host, kept for the installer's conversion of old databases.
    "CREATE TABLE IF NOT EXISTS aliases ("
    " host_id INTEGER NOT NULL REFERENCES hosts(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " value TEXT NOT NULL,"
    " UNIQUE (host_id, name));"
    "PRAGMA user_version = 1;";

static int FailOpen(sqlite3 *database, const char *what, char *error_r, size_t errorSize) {
    FormatTextCut(error_r, errorSize, "the user database cannot be opened: %s%s%s", what,
                  database ? ": " : "", database ? sqlite3_errmsg(database) : "");
    sqlite3_close(database);
    return 0;
}

// Opens and prepares the database under the machine root. Called with storeLock held.
static int OpenStore(char *error_r, size_t errorSize) {
    char directory[kMaxPath * 2], path[kMaxPath * 2];
    FormatTextCut(directory, sizeof directory, "%s/security", MachineRoot());
    FormatTextCut(path, sizeof path, "%s/orvexsec.db", directory);
    if (!EnsurePrivateDirectory(directory)) {
        FormatTextCut(error_r, errorSize, "the user database cannot be opened: %s (error %u)",
                      directory, GetLastErrorCode());
        return 0;
    }
    // Created here first so that it never exists with wider permissions;
    // SQLite gives its journal files the same permissions.
    if (!EnsurePrivateFile(path)) {
        FormatTextCut(error_r, errorSize, "the user database cannot be opened: %s (error %u)", path,
                      GetLastErrorCode());
        return 0;
    }
    sqlite3 *database = nullptr;
    if (sqlite3_open_v2(path, &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) !=
        SQLITE_OK)
        return FailOpen(database, path, error_r, errorSize);
    sqlite3_busy_timeout(database, kBusyTimeoutMs);
    sqlite3_extended_result_codes(database, 1);
    // Several machines may share the store on a network file system (the
    // nodes of one mail tree, so that a password changed on one is refused
    // by all at once). WAL's index lives in memory mapped from a file, which
    // is shared within one machine only; there the rollback journal, which
    // needs nothing but the file system's byte-range locks, takes its place.
    const char *journal = OnSharedFileSystem(directory) ? "PRAGMA journal_mode=DELETE" : "PRAGMA journal_mode=WAL";
    if (sqlite3_exec(database, journal, nullptr, nullptr, nullptr) != SQLITE_OK)
        return FailOpen(database, "journal mode", error_r, errorSize);
    if (sqlite3_exec(database, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr) != SQLITE_OK)
        return FailOpen(database, "foreign keys", error_r, errorSize);
    if (sqlite3_exec(database, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return FailOpen(database, "schema", error_r, errorSize);
    if (sqlite3_exec(database, storeSchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
        return FailOpen(database, "schema", error_r, errorSize);
    }
    storeDatabase = database;
    if (++storeGeneration == 0) storeGeneration = 1;
    storeHandle = storeGeneration;
    return 1;
}

StoreAccess::StoreAccess() : database(nullptr), handle(0) {
    error[0] = '\0';
    storeLock.lock();
    if (!storeDatabase && !OpenStore(error, sizeof error)) return;
    database = storeDatabase;
    handle = storeHandle;
}

StoreAccess::~StoreAccess() {
    storeLock.unlock();
}

// Statements kept prepared on storeDatabase, under storeLock.
struct KeptStatement {
    const char *sql;
    sqlite3_stmt *statement;
};
static KeptStatement keptStatements[8];

int CloseStore(uint32_t handle) {
    std::lock_guard<std::mutex> guard(storeLock);
    if (!storeDatabase || handle == 0 || handle != storeHandle) return 0;
    // A connection with statements still prepared would not close.
    for (KeptStatement &kept : keptStatements) {
        sqlite3_finalize(kept.statement);
        kept = KeptStatement{};
    }
    sqlite3_close(storeDatabase);
    storeDatabase = nullptr;
    storeHandle = 0;
    return 1;
}

// Gives up the statement: a kept one is reset for its next use, which also
// ends its read of the database.
static void ReleaseStatement(Statement *statement) {
    if (statement->kept) {
        sqlite3_reset(statement->statement);
        sqlite3_clear_bindings(statement->statement);
    } else {
        sqlite3_finalize(statement->statement);
    }
    statement->statement = nullptr;
    statement->kept = 0;
}

Statement::~Statement() { ReleaseStatement(this); }

int PrepareStatement(sqlite3 *database, const char *sql, Statement *statement_r) {
    ReleaseStatement(statement_r);
    return sqlite3_prepare_v2(database, sql, -1, &statement_r->statement, nullptr) == SQLITE_OK;
}

int PrepareKeptStatement(sqlite3 *database, const char *sql, Statement *statement_r) {
    ReleaseStatement(statement_r);
    if (database != storeDatabase) return PrepareStatement(database, sql, statement_r);
    KeptStatement *free = nullptr;
    for (KeptStatement &kept : keptStatements) {
        if (kept.sql == sql) {
            statement_r->statement = kept.statement;
            statement_r->kept = 1;
            return 1;
        }
        if (!kept.sql && !free) free = &kept;
    }
    if (!free) return PrepareStatement(database, sql, statement_r);
    if (sqlite3_prepare_v3(database, sql, -1, SQLITE_PREPARE_PERSISTENT, &free->statement,
                           nullptr) != SQLITE_OK) {
        free->statement = nullptr;
        return 0;
    }
    free->sql = sql;
    statement_r->statement = free->statement;
    statement_r->kept = 1;
    return 1;
}

int BindText(Statement *statement, int index, const char *text) {
    return sqlite3_bind_text(statement->statement, index, text ? text : "", -1, SQLITE_TRANSIENT) ==
           SQLITE_OK;
}

int BindField(Statement *statement, int index, const char *field, size_t fieldSize) {
    const char *end = (const char *)memchr(field, 0, fieldSize);
    int length = (int)(end ? end - field : (ptrdiff_t)fieldSize);
    return sqlite3_bind_text(statement->statement, index, field, length, SQLITE_TRANSIENT) ==
           SQLITE_OK;
}

int BindInteger(Statement *statement, int index, int64_t value) {
    return sqlite3_bind_int64(statement->statement, index, value) == SQLITE_OK;
}

void CopyColumnText(Statement *statement, int column, char *out, size_t size) {
    const unsigned char *text = sqlite3_column_text(statement->statement, column);
    int length = sqlite3_column_bytes(statement->statement, column);
    if (!text || length < 0) length = 0;
    CopyTextCut(out, size, std::string_view(text ? (const char *)text : "", (size_t)length));
}

WriteTransaction::~WriteTransaction() {
    if (active) sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
}

int BeginWrite(sqlite3 *database, WriteTransaction *transaction_r) {
    transaction_r->database = database;
    transaction_r->active =
        sqlite3_exec(database, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    return transaction_r->active;
}

int CommitWrite(WriteTransaction *transaction) {
    if (!transaction->active) return 0;
    if (sqlite3_exec(transaction->database, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return 0;
    transaction->active = 0;
    return 1;
}
