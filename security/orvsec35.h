// The installer's side of the user library: the operations the setup program
// calls to create hosts and users, and to move users and aliases out of the
// old single-domain database in the registry. It keeps them in the same store
// as the server's library, so whoever the installer adds can log in at once.
// LookupHostByName and LookupUser are the server library's own (orvexsec.h).
//
// The library takes the window system and registry of the program that loads
// it: it fills the program's list boxes.
#pragma once
#include <cstdint>

#include "platform/windows.h"
#include "security/orvexsec.h"

// Opens (and on first use creates) the user store. Returns 1 when it is open.
ORVEXSEC_API int OpenUserDatabase();
// Writes the host: creates it when no host has its name (with its
// comma-separated addresses where no other host claims them, and its top
// directory), then stores its flags and user-database field. Returns 1 on
// success; host->hostId is then the stored host's.
ORVEXSEC_API int SaveHostRecord(HostRecord *host);
// Reads the old database's user userName into user_r (name, password, full
// name, flags). userDatabase is the host record's field: empty for the
// product key. Returns nonzero when read; an entry without a password is not
// read, so that it stays where it is.
ORVEXSEC_API int ReadOldUser(UserRecord *user_r, const char *userDatabase, const char *userName);
// Adds the user to the host with user->flags, storing the password only as a
// salted hash; the password field is wiped afterwards. Returns 1 when added.
ORVEXSEC_API int AddUser(UserRecord *user, const HostRecord *host);
// The number of IPv4 addresses the TCP/IP settings give this machine.
ORVEXSEC_API uint32_t CountLocalAddresses(int reserved);
// Adds the user IDs of the old database to the list box (emptied first when
// reset is nonzero). Returns the number added.
ORVEXSEC_API int ListOldUsers(WindowHandle listBox, const char *userDatabase, int reset);
// Adds one line "name=value" per old alias to the list box (emptied first
// when reset is nonzero). Returns nonzero when it added any.
ORVEXSEC_API int ListOldAliases(WindowHandle listBox, const char *userDatabase, int reset);
// Stores (or replaces) the alias of the host. Returns 1 on success.
ORVEXSEC_API int AddAlias(const HostRecord *host, const char *aliasName, const char *aliasValue);
// Called with the top directory + "\reg_init" after an installation and
// + "\reg_term" at removal. Returns 1.
ORVEXSEC_API int InstallHook(const char *path);
