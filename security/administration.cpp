// Adding and changing hosts and users, for the administration tool and the installer.
#include <cstdarg>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "platform/text.h"
#include "security/orvexsec.h"
#include "security/password_hash.h"
#include "security/record_checks.h"
#include "security/record_rows.h"
#include "security/user_store.h"

// The attribute has the compiler check the arguments from the fourth on against the format in the
// third.
static int Fail(char *error_r, size_t errorSize, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Returns 0, the failure result of the public functions, so that a caller can report and leave in
// one return statement. A null or zero-sized error buffer drops the text but not the result.
static int Fail(char *error_r, size_t errorSize, const char *format, ...) {
    va_list args;
    va_start(args, format);
    if (error_r && errorSize) FormatTextCutV(error_r, errorSize, format, args);
    va_end(args);
    return 0;
}

// SQLite keeps the message of the latest call on the connection, so this must run before another
// call on the same database replaces it.
static int FailStore(sqlite3 *database, char *error_r, size_t errorSize) {
    return Fail(error_r, errorSize, "the user database failed: %s", sqlite3_errmsg(database));
}

// A null userName means that the caller has no user to check. Functions that require a user
// therefore turn a null into "" first, so that the name is checked instead of skipped.
static int CheckNames(const char *hostName, const char *userName, char *error_r, size_t errorSize) {
    if (!hostName || !IsValidHostName(hostName)) return Fail(error_r, errorSize, "bad host name");
    if (userName && !IsValidUserName(userName))
        return Fail(
            error_r, errorSize,
            "bad user name (1 to %zu printable characters, no blanks or \\ / : * ? \" < > |)",
            kUserNameSize - 1);
    return 1;
}

// The limit is in bytes, as strlen counts them, and a password of exactly kLongestPassword bytes
// passes.
static int CheckPassword(const char *password, char *error_r, size_t errorSize) {
    if (!password || !password[0]) return Fail(error_r, errorSize, "empty password");
    if (strlen(password) > kLongestPassword)
        return Fail(error_r, errorSize, "password longer than %zu characters", kLongestPassword);
    return 1;
}

// Returns the host's id, 0 when it does not exist (error_r says so), -1 on a store failure.
static int64_t FindHostId(sqlite3 *database, const char *hostName, char *error_r,
                          size_t errorSize) {
    Statement statement;
    if (!PrepareStatement(database, "SELECT id FROM hosts WHERE name = ?1", &statement) ||
        !BindText(&statement, 1, hostName)) {
        FailStore(database, error_r, errorSize);
        return -1;
    }
    int step = sqlite3_step(statement.statement);
    if (step == SQLITE_ROW) return sqlite3_column_int64(statement.statement, 0);
    if (step == SQLITE_DONE) {
        Fail(error_r, errorSize, "unknown host \"%s\"", hostName);
        return 0;
    }
    FailStore(database, error_r, errorSize);
    return -1;
}

// Checks all arguments before opening the store, then writes the host row and one row per address
// in a single transaction. CommitWrite is reached only when all the rows are in, so a conflict on
// the last address also leaves the host uncommitted.
int AddHost(const char *hostName, const char *addressList, const char *topDirectory, char *error_r,
            size_t errorSize) {
    if (!CheckNames(hostName, nullptr, error_r, errorSize)) return 0;
    char addresses[kHostAddressesSize], bad[64];
    // A null list counts as an empty one. The text written to addresses is what gets stored and
    // split below, not the caller's own.
    if (!ParseAddressList(addressList ? addressList : "", addresses, sizeof addresses, bad,
                          sizeof bad))
        return Fail(error_r, errorSize, "bad address \"%s\"", bad);
    if (!topDirectory || !IsValidDirectory(topDirectory, kHostDirectorySize))
        return Fail(error_r, errorSize,
                    "bad top directory (an absolute path such as C:\\MAIL or /srv/mail)");
    char native[kMaxPath * 2];
    // The translation serves only as a check; the row keeps topDirectory as the caller wrote it.
    if (!TranslatePath(topDirectory, native, sizeof native))
        return Fail(error_r, errorSize, "bad top directory \"%s\"", topDirectory);

    StoreAccess store;
    if (!store.database) return Fail(error_r, errorSize, "%s", store.error);
    WriteTransaction transaction;
    if (!BeginWrite(store.database, &transaction))
        return FailStore(store.database, error_r, errorSize);
    Statement statement;
    if (!PrepareStatement(store.database,
                          "INSERT INTO hosts (name, addresses, top_directory) VALUES (?1, ?2, ?3)",
                          &statement) ||
        !BindText(&statement, 1, hostName) || !BindText(&statement, 2, addresses) ||
        !BindText(&statement, 3, topDirectory))
        return FailStore(store.database, error_r, errorSize);
    int step = sqlite3_step(statement.statement);
    // This is an extended result code, which sqlite3_step returns only when extended codes are
    // enabled on the connection. Without them a duplicate name would end in the general store
    // failure below.
    if (step == SQLITE_CONSTRAINT_UNIQUE)
        return Fail(error_r, errorSize, "host \"%s\" already exists", hostName);
    if (step != SQLITE_DONE) return FailStore(store.database, error_r, errorSize);
    // Read before the address rows go in, because a later insert into a rowid table replaces this
    // value.
    int64_t hostId = sqlite3_last_insert_rowid(store.database);

    std::string_view rest = addresses;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        char address[32];
        CopyTextCut(address, sizeof address, rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (!PrepareStatement(store.database,
                              "INSERT INTO host_addresses (address, host_id) VALUES (?1, ?2)",
                              &statement) ||
            !BindText(&statement, 1, address) || !BindInteger(&statement, 2, hostId))
            return FailStore(store.database, error_r, errorSize);
        step = sqlite3_step(statement.statement);
        if (step == SQLITE_DONE) continue;
        // Either kind of key conflict means that the address is taken; other results are store
        // failures.
        if (step != SQLITE_CONSTRAINT_PRIMARYKEY && step != SQLITE_CONSTRAINT_UNIQUE)
            return FailStore(store.database, error_r, errorSize);
        char owner[kHostNameSize] = "";
        // Runs on the same connection and so also sees the uncommitted rows of this transaction,
        // including addresses inserted by earlier passes. If the query yields no row, owner stays
        // empty and the message names no host.
        if (PrepareStatement(store.database,
                             "SELECT h.name FROM host_addresses a JOIN hosts h ON h.id = a.host_id"
                             " WHERE a.address = ?1",
                             &statement) &&
            BindText(&statement, 1, address) && sqlite3_step(statement.statement) == SQLITE_ROW)
            CopyColumnText(&statement, 0, owner, sizeof owner);
        // When the owner is the host being added, the clash is with an earlier entry of the same
        // list, not with another host.
        if (EqualNoCase(owner, hostName))
            return Fail(error_r, errorSize, "address %s is listed twice", address);
        return Fail(error_r, errorSize, "address %s already belongs to host \"%s\"", address,
                    owner);
    }
    if (!CommitWrite(&transaction)) return FailStore(store.database, error_r, errorSize);
    return 1;
}

// Clears the record first, so it holds zeros when the result is 0. That result stands for an empty
// name, an unknown host and a store failure alike, and no error text is given.
int LookupHostByName(HostRecord *host_r, const char *hostName) {
    memset(host_r, 0, sizeof *host_r);
    if (!hostName || !hostName[0]) return 0;
    StoreAccess store;
    if (!store.database) return 0;
    Statement statement;
    if (!PrepareStatement(store.database, "SELECT " HOST_COLUMNS " FROM hosts h WHERE h.name = ?1",
                          &statement) ||
        !BindText(&statement, 1, hostName) || sqlite3_step(statement.statement) != SQLITE_ROW)
        return 0;
    ReadHostRow(&statement, 0, host_r);
    return 1;
}

// Collects all rows before the first call of visit. A store failure halfway therefore reports an
// error without having visited any host, and an empty table succeeds with no visits.
int ListHosts(void (*visit)(const HostRecord *host, void *context), void *context, char *error_r,
              size_t errorSize) {
    std::vector<HostRecord> hosts;
    {
        // The inner block ends the life of the statement and the store access before the visits
        // start.
        StoreAccess store;
        if (!store.database) return Fail(error_r, errorSize, "%s", store.error);
        Statement statement;
        if (!PrepareStatement(store.database, "SELECT " HOST_COLUMNS " FROM hosts h ORDER BY h.id",
                              &statement))
            return FailStore(store.database, error_r, errorSize);
        int step;
        while ((step = sqlite3_step(statement.statement)) == SQLITE_ROW) {
            hosts.emplace_back();
            ReadHostRow(&statement, 0, &hosts.back());
        }
        // The loop also stops on an error, and only SQLITE_DONE shows that the list is complete.
        if (step != SQLITE_DONE) return FailStore(store.database, error_r, errorSize);
    }
    // Visited outside the lock, so that visit may call the library itself.
    for (const HostRecord &host : hosts) visit(&host, context);
    return 1;
}

// Mail directory of a new user: the host's top directory, "users", the user name,
// joined with the separator the top directory uses.
static int DefaultMailDirectory(const char *topDirectory, const char *userName, char *out,
                                size_t size) {
    std::string_view top = topDirectory;
    char separator = top.size() > 0 && top[0] == '/' ? '/' : '\\';
    while (top.size() > 1 && (top.back() == '\\' || top.back() == '/')) top.remove_suffix(1);
    size_t length = FormatTextCut(out, size, "%.*s%cusers%c%s", (int)top.size(), top.data(),
                                  separator, separator, userName);
    // The 7 counts "users" and the separators on both sides of it: in the example above, 7 + 7 + 3
    // = 17. A reported length other than the full one returns 0, so a shortened path is not used
    // as a mail directory.
    return length == top.size() + 7 + strlen(userName);
}

// Does the checks, the host lookup and the hashing before it opens the store for the insert.
// LookupHostByName opens and closes a store access of its own, and the host's top directory from
// it is needed when no mail directory is given.
int AddUser(const char *hostName, const char *userName, const char *fullName,
            const char *mailDirectory, const char *password, char *error_r, size_t errorSize) {
    if (!CheckNames(hostName, userName ? userName : "", error_r, errorSize)) return 0;
    if (fullName && !IsValidFullName(fullName))
        return Fail(error_r, errorSize,
                    "bad full name (at most %zu characters, no control characters)",
                    kUserFullNameSize - 1);
    if (!CheckPassword(password, error_r, errorSize)) return 0;
    HostRecord host;
    if (!LookupHostByName(&host, hostName))
        return Fail(error_r, errorSize, "unknown host \"%s\"", hostName);
    char directory[kUserDirectorySize];
    if (mailDirectory && mailDirectory[0]) {
        if (!IsValidDirectory(mailDirectory, sizeof directory))
            return Fail(error_r, errorSize,
                        "bad mail directory (an absolute path such as C:\\MAIL\\users\\NAME)");
        CopyTextCut(directory, sizeof directory, mailDirectory);
    } else if (!DefaultMailDirectory(host.topDirectory, userName, directory, sizeof directory)) {
        return Fail(error_r, errorSize,
                    "the mail directory under the host's top directory is too long");
    }
    // As in AddHost, the native form is only a test that the path can be translated; directory is
    // what goes into the row.
    char native[kMaxPath * 2];
    if (!TranslatePath(directory, native, sizeof native))
        return Fail(error_r, errorSize, "bad mail directory \"%s\"", directory);
    char hash[kPasswordHashSize];
    if (!HashPassword(password, hash, sizeof hash))
        return Fail(error_r, errorSize, "the password could not be hashed");

    StoreAccess store;
    if (!store.database) return Fail(error_r, errorSize, "%s", store.error);
    Statement statement;
    // The host id is looked up by the insert itself instead of being taken from the earlier
    // lookup. If the host has been deleted in between, the SELECT yields no row and nothing is
    // inserted.
    if (!PrepareStatement(
            store.database,
            "INSERT INTO users (host_id, name, full_name, mail_directory, password_hash)"
            " SELECT id, ?2, ?3, ?4, ?5 FROM hosts WHERE name = ?1",
            &statement) ||
        !BindText(&statement, 1, hostName) || !BindText(&statement, 2, userName) ||
        !BindText(&statement, 3, fullName) || !BindText(&statement, 4, directory) ||
        !BindText(&statement, 5, hash))
        return FailStore(store.database, error_r, errorSize);
    int step = sqlite3_step(statement.statement);
    if (step == SQLITE_CONSTRAINT_UNIQUE)
        return Fail(error_r, errorSize, "user \"%s\" already exists on host \"%s\"", userName,
                    hostName);
    if (step != SQLITE_DONE) return FailStore(store.database, error_r, errorSize);
    // An insert from an empty SELECT still ends with SQLITE_DONE, so only the change count shows
    // that the host was gone.
    if (sqlite3_changes(store.database) == 0)
        return Fail(error_r, errorSize, "unknown host \"%s\"", hostName);
    return 1;
}

// Runs an UPDATE or DELETE of one user: sql binds ?1 host name, ?2 user name,
// and ?3 value when hasValue. Tells an unknown host from an unknown user.
static int ChangeUser(const char *sql, const char *hostName, const char *userName, int hasValue,
                      const char *textValue, int64_t integerValue, char *error_r,
                      size_t errorSize) {
    // If the host does not exist, the subquery in the callers' SQL gives NULL, which equals no
    // host_id. An unknown host thus looks like an unknown user at first, with no row changed, and
    // is told apart only afterwards.
    StoreAccess store;
    if (!store.database) return Fail(error_r, errorSize, "%s", store.error);
    Statement statement;
    if (!PrepareStatement(store.database, sql, &statement) || !BindText(&statement, 1, hostName) ||
        !BindText(&statement, 2, userName))
        return FailStore(store.database, error_r, errorSize);
    // A non-null textValue is bound as text; otherwise integerValue is used. DeleteUser passes
    // hasValue as 0 because its SQL has no ?3, and binding a parameter that does not exist is an
    // error in SQLite.
    if (hasValue && !(textValue ? BindText(&statement, 3, textValue)
                                : BindInteger(&statement, 3, integerValue)))
        return FailStore(store.database, error_r, errorSize);
    if (sqlite3_step(statement.statement) != SQLITE_DONE)
        return FailStore(store.database, error_r, errorSize);
    // SQLite counts the rows that the WHERE clause matched, even if their values stay the same.
    // Disabling a user who is already disabled is therefore a success.
    if (sqlite3_changes(store.database) > 0) return 1;
    // FindHostId has already written the message for both a missing host and a store failure, so
    // it must not be overwritten here.
    if (FindHostId(store.database, hostName, error_r, errorSize) <= 0) return 0;
    return Fail(error_r, errorSize, "unknown user \"%s\" on host \"%s\"", userName, hostName);
}

// The hash is computed before ChangeUser opens the store, so the store is not held during that
// work.
int SetUserPassword(const char *hostName, const char *userName, const char *password, char *error_r,
                    size_t errorSize) {
    if (!CheckNames(hostName, userName ? userName : "", error_r, errorSize)) return 0;
    if (!CheckPassword(password, error_r, errorSize)) return 0;
    char hash[kPasswordHashSize];
    if (!HashPassword(password, hash, sizeof hash))
        return Fail(error_r, errorSize, "the password could not be hashed");
    return ChangeUser(
        "UPDATE users SET password_hash = ?3"
        " WHERE host_id = (SELECT id FROM hosts WHERE name = ?1) AND name = ?2",
        hostName, userName, 1, hash, 0, error_r, errorSize);
}

// Changes only the kUserLoginDisabled bit and keeps the others, inside the UPDATE, so no separate
// read of the old flags is needed. If the bit were 4, flags of 1 would become 5 on disabling and 1
// again on enabling.
int SetUserDisabled(const char *hostName, const char *userName, int disabled, char *error_r,
                    size_t errorSize) {
    if (!CheckNames(hostName, userName ? userName : "", error_r, errorSize)) return 0;
    return ChangeUser(disabled
                          ? "UPDATE users SET flags = flags | ?3"
                            " WHERE host_id = (SELECT id FROM hosts WHERE name = ?1) AND name = ?2"
                          : "UPDATE users SET flags = flags & ~?3"
                            " WHERE host_id = (SELECT id FROM hosts WHERE name = ?1) AND name = ?2",
                      hostName, userName, 1, nullptr, kUserLoginDisabled, error_r, errorSize);
}

int DeleteUser(const char *hostName, const char *userName, char *error_r, size_t errorSize) {
    if (!CheckNames(hostName, userName ? userName : "", error_r, errorSize)) return 0;
    return ChangeUser(
        "DELETE FROM users"
        " WHERE host_id = (SELECT id FROM hosts WHERE name = ?1) AND name = ?2",
        hostName, userName, 0, nullptr, 0, error_r, errorSize);
}

// Works like ListHosts: rows are gathered under the store access and visited after it has ended,
// so visit may call back into these functions. Users come in name order.
int ListUsers(const char *hostName, void (*visit)(const UserRecord *user, void *context),
              void *context, char *error_r, size_t errorSize) {
    if (!CheckNames(hostName, nullptr, error_r, errorSize)) return 0;
    std::vector<UserRecord> users;
    {
        StoreAccess store;
        if (!store.database) return Fail(error_r, errorSize, "%s", store.error);
        // Without this check an unknown host would look like a host that has no users. The latter
        // succeeds with no visits; the former fails with the message from FindHostId.
        if (FindHostId(store.database, hostName, error_r, errorSize) <= 0) return 0;
        Statement statement;
        if (!PrepareStatement(store.database,
                              "SELECT " USER_COLUMNS
                              " FROM users u JOIN hosts h ON h.id = u.host_id"
                              " WHERE h.name = ?1 ORDER BY u.name",
                              &statement) ||
            !BindText(&statement, 1, hostName))
            return FailStore(store.database, error_r, errorSize);
        int step;
        while ((step = sqlite3_step(statement.statement)) == SQLITE_ROW) {
            users.emplace_back();
            ReadUserRow(&statement, 0, &users.back());
        }
        // A partly read list is dropped, so visit sees either the whole result or nothing.
        if (step != SQLITE_DONE) return FailStore(store.database, error_r, errorSize);
    }
    for (const UserRecord &user : users) visit(&user, context);
    return 1;
}
