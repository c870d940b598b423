// Reading the old single-domain user database, which lived in the registry.
//
// Layout, under HKEY_LOCAL_MACHINE "SOFTWARE\Tarnwell\Orvex" (or the key a
// host record's user-database field names):
//   <user ID>\      one subkey per user
//       Password    REG_SZ    the password as the old database kept it
//       FullName    REG_SZ    optional
//       Flags       REG_DWORD optional; 0x01 login disabled
//   _aliases\       one REG_SZ value per alias: value name = alias, data = expansion
// A subkey without Password is not a user (Global, Domains, the old services'
// keys), so only real entries are offered for conversion. The password is read
// into memory only, to be hashed into the store; the installer deletes the
// old key once the user is in the store.
#include <cstring>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/window_messages.h"
#include "security/orvsec35.h"
#include "security/password_hash.h"
#include "security/record_checks.h"

static const char kProductKey[] = "SOFTWARE\\Tarnwell\\Orvex";

// The key the old users live under: the product key unless the host names another.
static void OldDatabaseKey(const char *userDatabase, char *out, size_t size) {
    CopyTextCut(out, size, userDatabase && userDatabase[0] ? userDatabase : kProductKey);
}

// Reads a string value into out, cut to fit. Returns 1 when it is a string.
static int ReadText(RegistryKey key, const char *name, char *out, size_t size) {
    char data[512];
    uint32_t type = 0, length = sizeof data;
    out[0] = '\0';
    if (!RegistryQueryValue(key, name, &type, data, &length)) return 0;
    if (type != kRegSz && type != kRegExpandSz) return 0;
    if (length == 0 || length > sizeof data) length = 0;
    std::string_view text(data, length);
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    CopyTextCut(out, size, text);
    WipeSecret(data, sizeof data);
    return 1;
}

// Returns 1 when the subkey of the old database is a user entry.
static int IsOldUserKey(const char *databaseKey, const char *name) {
    if (EqualNoCase(name, "_aliases")) return 0;
    char path[kMaxKeyPath + 1];
    FormatTextCut(path, sizeof path, "%s\\%s", databaseKey, name);
    RegistryKey key;
    if (!RegistryOpenKey(path, &key)) return 0;
    uint32_t type = 0, length = 0;
    int found = RegistryQueryValue(key, "Password", &type, nullptr, &length) &&
                (type == kRegSz || type == kRegExpandSz);
    RegistryCloseKey(key);
    return found;
}

int ReadOldUser(UserRecord *user_r, const char *userDatabase, const char *userName) {
    memset(user_r, 0, sizeof *user_r);
    if (!userName || !IsValidUserName(userName)) return 0;
    char databaseKey[kMaxKeyPath + 1], path[kMaxKeyPath + 1];
    OldDatabaseKey(userDatabase, databaseKey, sizeof databaseKey);
    if (FormatTextCut(path, sizeof path, "%s\\%s", databaseKey, userName) !=
        strlen(databaseKey) + 1 + strlen(userName))
        return 0;
    RegistryKey key;
    if (!RegistryOpenKey(path, &key)) return 0;
    int read = ReadText(key, "Password", user_r->password, sizeof user_r->password) &&
               user_r->password[0];
    if (read) {
        CopyTextCut(user_r->userName, sizeof user_r->userName, userName);
        ReadText(key, "FullName", user_r->fullName, sizeof user_r->fullName);
        uint32_t flags = 0, type = 0, length = sizeof flags;
        if (RegistryQueryValue(key, "Flags", &type, &flags, &length) && type == kRegDword)
            user_r->flags = flags & kUserLoginDisabled;
    } else {
        WipeSecret(user_r->password, sizeof user_r->password);
    }
    RegistryCloseKey(key);
    return read;
}

int ListOldUsers(WindowHandle listBox, const char *userDatabase, int reset) {
    if (reset) WindowSendMessage(listBox, kMsgListBoxResetContent, 0, 0);
    char databaseKey[kMaxKeyPath + 1];
    OldDatabaseKey(userDatabase, databaseKey, sizeof databaseKey);
    RegistryKey key;
    if (!RegistryOpenKey(databaseKey, &key)) return 0;
    int added = 0;
    char name[kMaxKeyPath + 1];
    for (uint32_t index = 0; RegistryEnumKey(key, index, name, sizeof name); index++) {
        if (!IsValidUserName(name) || !IsOldUserKey(databaseKey, name)) continue;
        if (WindowSendMessage(listBox, kMsgListBoxAddString, 0, (intptr_t)name) >= 0) added++;
    }
    RegistryCloseKey(key);
    return added;
}

int ListOldAliases(WindowHandle listBox, const char *userDatabase, int reset) {
    if (reset) WindowSendMessage(listBox, kMsgListBoxResetContent, 0, 0);
    char databaseKey[kMaxKeyPath + 1], path[kMaxKeyPath + 1];
    OldDatabaseKey(userDatabase, databaseKey, sizeof databaseKey);
    FormatTextCut(path, sizeof path, "%s\\_aliases", databaseKey);
    RegistryKey key;
    if (!RegistryOpenKey(path, &key)) return 0;
    int added = 0;
    char name[kMaxValueName + 1], data[512], line[800];
    for (uint32_t index = 0;; index++) {
        uint32_t type = 0, length = sizeof data;
        if (!RegistryEnumValue(key, index, name, sizeof name, &type, data, &length)) {
            if (GetLastErrorCode() == kErrorMoreData) continue;  // too long to be an alias
            break;
        }
        if ((type != kRegSz && type != kRegExpandSz) || !name[0] || strchr(name, '=')) continue;
        std::string_view value(data, length <= sizeof data ? length : 0);
        size_t nul = value.find('\0');
        if (nul != std::string_view::npos) value = value.substr(0, nul);
        FormatTextCut(line, sizeof line, "%s=%.*s", name, (int)value.size(), value.data());
        if (WindowSendMessage(listBox, kMsgListBoxAddString, 0, (intptr_t)line) >= 0) added++;
    }
    RegistryCloseKey(key);
    return added > 0;
}
