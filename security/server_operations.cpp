// The five operations the server calls on every connection and login.
#include <atomic>
#include <cstring>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "security/credential_cache.h"
#include "security/orvexsec.h"
#include "security/password_hash.h"
#include "security/record_rows.h"
#include "security/user_store.h"

int LookupHostByAddress(HostRecord *host_r, const char *localAddress) {
    StoreAccess store;
    if (store.database) {
        Statement statement;
        if (localAddress && localAddress[0] &&
            PrepareKeptStatement(store.database,
                                 "SELECT " HOST_COLUMNS " FROM host_addresses a"
                                 " JOIN hosts h ON h.id = a.host_id WHERE a.address = ?1",
                                 &statement) &&
            BindText(&statement, 1, localAddress) &&
            sqlite3_step(statement.statement) == SQLITE_ROW) {
            ReadHostRow(&statement, 0, host_r);
            return 1;
        }
        // The first host created serves every address no host claims.
        if (PrepareKeptStatement(store.database,
                                 "SELECT " HOST_COLUMNS " FROM hosts h ORDER BY h.id LIMIT 1",
                                 &statement) &&
            sqlite3_step(statement.statement) == SQLITE_ROW) {
            ReadHostRow(&statement, 0, host_r);
            return 1;
        }
    }
    FillBuiltInHost(host_r);
    return 0;
}

int LookupUser(UserRecord *user_r, const HostRecord *host, const char *userName) {
    memset(user_r, 0, sizeof *user_r);
    if (!host || !userName || !userName[0]) return 0;
    StoreAccess store;
    if (!store.database) return 0;
    Statement statement;
    if (!PrepareKeptStatement(store.database,
                              "SELECT " USER_COLUMNS " FROM users u JOIN hosts h ON h.id = u.host_id"
                              " WHERE h.name = ?1 AND u.name = ?2",
                              &statement) ||
        !BindField(&statement, 1, host->hostName, sizeof host->hostName) ||
        !BindText(&statement, 2, userName) || sqlite3_step(statement.statement) != SQLITE_ROW)
        return 0;
    ReadUserRow(&statement, 0, user_r);
    return 1;
}

int VerifyPassword(const HostRecord *host, const char *userName, const char *password, int,
                   const char *, int, uint32_t *databaseHandle_io) {
    if (!host || !userName || !password) return 0;
    char storedHash[kPasswordHashSize] = "";
    int found = 0;
    uint32_t flags = 0;
    int64_t userId = 0;
    {
        StoreAccess store;
        if (store.database) {
            // Connection threads share the caller's handle word; written atomically.
            if (databaseHandle_io)
                std::atomic_ref<uint32_t>(*databaseHandle_io).store(store.handle);
            Statement statement;
            if (PrepareKeptStatement(store.database,
                                     "SELECT u.password_hash, u.flags, u.id FROM users u"
                                     " JOIN hosts h ON h.id = u.host_id"
                                     " WHERE h.name = ?1 AND u.name = ?2",
                                     &statement) &&
                BindField(&statement, 1, host->hostName, sizeof host->hostName) &&
                BindText(&statement, 2, userName) &&
                sqlite3_step(statement.statement) == SQLITE_ROW) {
                CopyColumnText(&statement, 0, storedHash, sizeof storedHash);
                flags = (uint32_t)sqlite3_column_int64(statement.statement, 1);
                userId = sqlite3_column_int64(statement.statement, 2);
                found = 1;
            }
        }
    }
    // The hash runs outside the store lock: it is slow by design and must not
    // hold up other connections. Every refusal costs one hash as well.
    if (!found || (flags & kUserLoginDisabled)) {
        SpendPasswordCheck(password);
        return 0;
    }
    // The record was read just now, so a new password or a disabled or
    // deleted user is refused at once; only a match skips the hash, and a
    // wrong password always costs a full one.
    if (CredentialCacheMatch(userId, storedHash, password)) return 1;
    if (!CheckPasswordHash(password, storedHash)) return 0;
    CredentialCacheRemember(userId, storedHash, password);
    return 1;
}

int EnsureDirectory(const char *path) { return DirCreateAll(path); }

int CloseUserDatabase(uint32_t handle) {
    return CloseStore(handle);
}
