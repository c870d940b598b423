// The process's one connection to the user database and small helpers for
// bound statements. Internal to the library.
#pragma once
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>

// Holds the process's connection, opened on first use, under the store lock
// for its lifetime. database is null when the store could not be opened;
// error then says why.
struct StoreAccess {
    sqlite3 *database;
    uint32_t handle;  // nonzero while database is open
    char error[256];
    StoreAccess();
    ~StoreAccess();
    StoreAccess(const StoreAccess &) = delete;
    StoreAccess &operator=(const StoreAccess &) = delete;
};

// Closes the connection when handle names it. Returns 1 when it did.
int CloseStore(uint32_t handle);

// A prepared statement, finalised when it goes out of scope; a kept one is
// reset instead and stays prepared on the connection for the next use.
struct Statement {
    sqlite3_stmt *statement = nullptr;
    int kept = 0;
    ~Statement();
};

// Prepares sql (a fixed text of this library; outside values are bound).
// Returns 1 on success.
int PrepareStatement(sqlite3 *database, const char *sql, Statement *statement_r);
// The same for the queries of every connection and login: sql (a string
// literal, known by its address) is prepared once per connection to the
// database. Used under the store lock, like every statement.
int PrepareKeptStatement(sqlite3 *database, const char *sql, Statement *statement_r);
// Binds text (null binds an empty text) to parameter index. Returns 1 on success.
int BindText(Statement *statement, int index, const char *text);
// Binds the text of a fixed-size record field, which may lack its NUL.
int BindField(Statement *statement, int index, const char *field, size_t fieldSize);
int BindInteger(Statement *statement, int index, int64_t value);

// Copies a text column into a fixed buffer, cut to fit.
void CopyColumnText(Statement *statement, int column, char *out, size_t size);

// A write transaction taken at once (so two writers never deadlock on an
// upgrade), rolled back unless committed.
struct WriteTransaction {
    sqlite3 *database = nullptr;
    int active = 0;
    ~WriteTransaction();
};
// Returns 1 when the transaction began.
int BeginWrite(sqlite3 *database, WriteTransaction *transaction_r);
// Returns 1 when the transaction was committed.
int CommitWrite(WriteTransaction *transaction);
