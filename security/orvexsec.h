// The user security library: hosts (mail domains), users, passwords and mail
// directories, kept in one embedded database under the machine root. Every
// operation may be called from any thread and from several processes at once.
#pragma once
#include <cstddef>
#include <cstdint>

// Longest texts of the records, NUL included.
constexpr size_t kHostNameSize = 256;
constexpr size_t kHostAddressesSize = 512;
constexpr size_t kHostDirectorySize = 256;
constexpr size_t kUserNameSize = 32;
constexpr size_t kUserPasswordSize = 32;
constexpr size_t kUserFullNameSize = 64;
constexpr size_t kUserDirectorySize = 256;

// Host flag: the host's users live in the operating system's user database.
constexpr uint32_t kHostSystemUsers = 0x10;

// User flags.
constexpr uint32_t kUserLoginDisabled = 0x01;
constexpr uint32_t kUserMadeBySetup = 0x80;

// One host. Texts are NUL-terminated; the layout is fixed because programs of
// the suite read the name and the top directory by offset.
struct HostRecord {
    char hostName[kHostNameSize];           // 0
    char addresses[kHostAddressesSize];     // 256: local IPv4 addresses, dotted, comma-separated
    uint32_t hostId;                        // 768: 0 for the built-in host
    uint32_t flags;                         // 772
    char reserved1[8];                      // 776
    char topDirectory[kHostDirectorySize];  // 784
    char userDatabase[kHostDirectorySize];  // 1040: where an older user list of the host lives
    char reserved2[32];                     // 1296
};

// One user of a host. The password field carries a new password into the
// library only; records the library fills always leave it empty.
struct UserRecord {
    char userName[kUserNameSize];            // 0
    char password[kUserPasswordSize];        // 32
    char fullName[kUserFullNameSize];        // 64
    uint32_t userId;                         // 128
    uint32_t hostId;                         // 132
    char reserved1[12];                      // 136
    uint32_t flags;                          // 148: kUser* bits
    char reserved2[14];                      // 152
    char mailDirectory[kUserDirectorySize];  // 166
    char hostName[kHostNameSize];            // 422
    char reserved3[2];                       // 678
};

static_assert(sizeof(HostRecord) == 1328);
static_assert(offsetof(HostRecord, hostName) == 0);
static_assert(offsetof(HostRecord, topDirectory) == 784);
static_assert(sizeof(UserRecord) == 680);
static_assert(offsetof(UserRecord, flags) == 148);
static_assert(offsetof(UserRecord, mailDirectory) == 166);

// Only these operations are exported from the shared library.
#define ORVEXSEC_API __attribute__((visibility("default")))

extern "C" {

// The server's operations.

// Fills host_r with the host whose address list holds localAddress, else the
// first host created, else a built-in "localhost" with top directory C:\MAIL.
// Returns 1 when a stored host was found, 0 for the built-in one.
ORVEXSEC_API int LookupHostByAddress(HostRecord *host_r, const char *localAddress);
// Fills user_r with userName (matched without case) of host. Returns nonzero
// when the user exists on that host.
ORVEXSEC_API int LookupUser(UserRecord *user_r, const HostRecord *host, const char *userName);
// Returns nonzero when userName of host exists, may log in and password is
// its password. Stores the library's nonzero handle in *databaseHandle_io.
ORVEXSEC_API int VerifyPassword(const HostRecord *host, const char *userName, const char *password,
                                int reserved1, const char *serviceName, int reserved2,
                                uint32_t *databaseHandle_io);
// Creates the directory (Windows or native path) and its parents. Returns 1
// when the directory exists afterwards.
ORVEXSEC_API int EnsureDirectory(const char *path);
// Releases the database behind handle; later calls open it again. Returns 1
// when handle was the open database's handle.
ORVEXSEC_API int CloseUserDatabase(uint32_t handle);

// Administration. Each returns 1 on success, or 0 with a one-line reason in
// error_r (cut to errorSize).

// Adds a host with its comma-separated IPv4 addresses and its top directory.
ORVEXSEC_API int AddHost(const char *hostName, const char *addressList, const char *topDirectory,
                         char *error_r, size_t errorSize);
// Fills host_r with the host named hostName (without case). Returns 1 when found.
ORVEXSEC_API int LookupHostByName(HostRecord *host_r, const char *hostName);
// Calls visit for every host in the order they were created. Returns 1 on success.
ORVEXSEC_API int ListHosts(void (*visit)(const HostRecord *host, void *context), void *context,
                           char *error_r, size_t errorSize);
// Adds userName to hostName; an empty or null mailDirectory means the host's
// top directory + "\users\" + userName. password is stored only as a salted hash.
ORVEXSEC_API int AddUser(const char *hostName, const char *userName, const char *fullName,
                         const char *mailDirectory, const char *password, char *error_r,
                         size_t errorSize);
// Replaces the user's password.
ORVEXSEC_API int SetUserPassword(const char *hostName, const char *userName, const char *password,
                                 char *error_r, size_t errorSize);
// Sets or clears the user's login-disabled flag.
ORVEXSEC_API int SetUserDisabled(const char *hostName, const char *userName, int disabled,
                                 char *error_r, size_t errorSize);
// Removes the user; the mail directory is left on disk.
ORVEXSEC_API int DeleteUser(const char *hostName, const char *userName, char *error_r,
                            size_t errorSize);
// Calls visit for every user of hostName, ordered by name.
ORVEXSEC_API int ListUsers(const char *hostName,
                           void (*visit)(const UserRecord *user, void *context), void *context,
                           char *error_r, size_t errorSize);

}  // extern "C"
