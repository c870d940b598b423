// The installer's operations on the store: hosts it creates or marks, the
// users and aliases it adds, and its installation hook.
#include <cstring>
#include <string_view>

#include "platform/registry.h"
#include "platform/tcpip_registry.h"
#include "platform/text.h"
#include "security/orvsec35.h"
#include "security/password_hash.h"
#include "security/record_checks.h"
#include "security/user_store.h"

// Constructing the StoreAccess is the whole operation; a null database in it means the store could
// not be had, and the answer is then 0.
int OpenUserDatabase() {
    StoreAccess store;
    return store.database != nullptr;
}

// Runs one UPDATE of the host named hostName; ?1 is the name. Returns 1 when it ran.
static int UpdateHost(const char *sql, const HostRecord *host) {
    StoreAccess store;
    if (!store.database) return 0;
    Statement statement;
    if (!PrepareStatement(store.database, sql, &statement) ||
        !BindField(&statement, 1, host->hostName, sizeof host->hostName) ||
        !BindInteger(&statement, 2, host->flags) ||
        !BindField(&statement, 3, host->userDatabase, sizeof host->userDatabase) ||
        !BindField(&statement, 4, host->topDirectory, sizeof host->topDirectory))
        return 0;
    // An UPDATE that matches no row also ends in SQLITE_DONE, so 1 does not prove that the host
    // exists; SaveHostRecord looks the host up again for that.
    return sqlite3_step(statement.statement) == SQLITE_DONE;
}

// Creates the host if its name is not stored yet, then writes flags and user database by UPDATE in
// both cases. A host already stored keeps its addresses, since only the creating branch passes
// them on.
int SaveHostRecord(HostRecord *host) {
    if (!host) return 0;
    char hostName[kHostNameSize];
    // The record's fields may be filled to the last byte without a NUL, so strnlen bounds each
    // read to the field and the local copy is terminated.
    CopyTextCut(hostName, sizeof hostName,
                std::string_view(host->hostName, strnlen(host->hostName, sizeof host->hostName)));
    if (!IsValidHostName(hostName)) return 0;
    HostRecord stored;
    if (!LookupHostByName(&stored, hostName)) {
        char addresses[kHostAddressesSize], error[256];
        CopyTextCut(addresses, sizeof addresses,
                    std::string_view(host->addresses, strnlen(host->addresses, sizeof host->addresses)));
        char topDirectory[kHostDirectorySize];
        CopyTextCut(topDirectory, sizeof topDirectory,
                    std::string_view(host->topDirectory,
                                     strnlen(host->topDirectory, sizeof host->topDirectory)));
        // Addresses another host claims are left to it; the new host still
        // serves every address no host claims while it is the first.
        if (!AddHost(hostName, addresses, topDirectory, error, sizeof error) &&
            !AddHost(hostName, "", topDirectory, error, sizeof error))
            return 0;
    }
    int top = IsValidDirectory(std::string_view(host->topDirectory,
                                                strnlen(host->topDirectory, sizeof host->topDirectory)),
                               kHostDirectorySize);
    if (!UpdateHost(top ? "UPDATE hosts SET flags = ?2, user_database = ?3, top_directory = ?4"
                          " WHERE name = ?1"
                        : "UPDATE hosts SET flags = ?2, user_database = ?3 WHERE name = ?1",
                    host))
        return 0;
    // The store assigns the id, so it is read back; host->hostId is left untouched on every path
    // that returns 0.
    if (!LookupHostByName(&stored, hostName)) return 0;
    host->hostId = stored.hostId;
    return 1;
}

int AddUser(UserRecord *user, const HostRecord *host) {
    if (!user || !host) return 0;
    char hostName[kHostNameSize], userName[kUserNameSize], fullName[kUserFullNameSize];
    char password[kUserPasswordSize];
    CopyTextCut(hostName, sizeof hostName,
                std::string_view(host->hostName, strnlen(host->hostName, sizeof host->hostName)));
    CopyTextCut(userName, sizeof userName,
                std::string_view(user->userName, strnlen(user->userName, sizeof user->userName)));
    CopyTextCut(fullName, sizeof fullName,
                std::string_view(user->fullName, strnlen(user->fullName, sizeof user->fullName)));
    CopyTextCut(password, sizeof password,
                std::string_view(user->password, strnlen(user->password, sizeof user->password)));
    // The caller's copy is wiped before anything can fail, so only a null argument leaves the
    // password in the record.
    WipeSecret(user->password, sizeof user->password);
    char error[256];
    // Seven arguments select the server library's AddUser, which does the hashing; the null mail
    // directory asks for the default one under the host's top directory.
    int added = AddUser(hostName, userName, fullName, nullptr, password, error, sizeof error);
    // Wiped before the result is tested, so that the failing path leaves no copy either.
    WipeSecret(password, sizeof password);
    if (!added) return 0;

    // The call above takes no flags, so they follow in a second step; a 0 from here on comes after
    // the user was already added.
    StoreAccess store;
    if (!store.database) return 0;
    Statement statement;
    if (!PrepareStatement(store.database,
                          "UPDATE users SET flags = ?3"
                          " WHERE host_id = (SELECT id FROM hosts WHERE name = ?1) AND name = ?2",
                          &statement) ||
        !BindText(&statement, 1, hostName) || !BindText(&statement, 2, userName) ||
        !BindInteger(&statement, 3, user->flags))
        return 0;
    return sqlite3_step(statement.statement) == SQLITE_DONE;
}

// Counts the entries of an adapter's address list; an adapter whose first
// address is "0.0.0.0" has none configured.
static uint32_t CountAddresses(const char *data, size_t length) {
    uint32_t count = 0;
    std::string_view rest(data, length);
    while (!rest.empty()) {
        size_t nul = rest.find('\0');
        std::string_view entry = rest.substr(0, nul);
        if (count == 0 && entry == "0.0.0.0") return 0;
        if (!entry.empty()) count++;
        // Without this exit an unterminated last entry would loop forever, as npos + 1 wraps to 0
        // and removes nothing.
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    return count;
}

uint32_t CountLocalAddresses(int) {
    uint32_t count = 0;
    // The lambda captures nothing and reaches the total through context. Lists are summed, so an
    // address present in two of them counts twice.
    ForEachTcpipAddressList(1024, 1024, [](std::string_view list, void *context) {
        *(uint32_t *)context += CountAddresses(list.data(), list.size());
    }, &count);
    return count;
}

int AddAlias(const HostRecord *host, const char *aliasName, const char *aliasValue) {
    if (!host || !aliasName || !aliasName[0] || !aliasValue) return 0;
    StoreAccess store;
    if (!store.database) return 0;
    Statement statement;
    // The host's id comes from the SELECT, so an unknown host name inserts no row and still ends
    // in SQLITE_DONE.
    if (!PrepareStatement(store.database,
                          "INSERT OR REPLACE INTO aliases (host_id, name, value)"
                          " SELECT id, ?2, ?3 FROM hosts WHERE name = ?1",
                          &statement) ||
        !BindField(&statement, 1, host->hostName, sizeof host->hostName) ||
        !BindText(&statement, 2, aliasName) || !BindText(&statement, 3, aliasValue) ||
        sqlite3_step(statement.statement) != SQLITE_DONE)
        return 0;
    // Tells a stored alias from an unknown host; it must be read before another write on this
    // connection changes the count.
    return sqlite3_changes(store.database) > 0;
}

// After an installation the store is made ready, so the services find it;
// at removal it is closed and left in place with the users' mail.
int InstallHook(const char *path) {
    std::string_view text = path ? path : "";
    size_t slash = text.find_last_of("\\/");
    // Either slash separates: "C:\MAIL\reg_init" gives "reg_init", and text without one is taken
    // whole. A null path becomes empty text and matches neither name.
    std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (EqualNoCase(last, "reg_init")) {
        OpenUserDatabase();
    } else if (EqualNoCase(last, "reg_term")) {
        uint32_t handle = 0;
        {
            // The inner block ends this StoreAccess before CloseStore runs; only the handle
            // outlives it.
            StoreAccess store;
            handle = store.handle;
        }
        CloseStore(handle);
    }
    return 1;
}
