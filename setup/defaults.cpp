// What the installer finds before its dialogs: the defaults, the machine's
// TCP/IP names, and an old installation to convert.
#include <cstring>
#include <string_view>

#include "platform/current_directory.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/message_format.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/tcpip_registry.h"
#include "platform/text.h"
#include "security/orvsec35.h"
#include "setup/setup_state.h"
#include "setupkit/setup_dialogs.h"
#include "setupkit/setup_frame.h"

static const char kGlobalKey[] = "SOFTWARE\\Tarnwell\\Orvex\\Global";
static const char kProductKey[] = "SOFTWARE\\Tarnwell\\Orvex";

// Reads a string value into out (at most size - 1 characters). Returns 1 when present.
static int ReadString(RegistryKey key, const char *name, char *out, size_t size) {
    char data[1024];
    uint32_t type = 0, length = sizeof data;
    // Out is a valid empty string on every failure return, so callers may use it without checking
    // the result.
    out[0] = '\0';
    if (!RegistryQueryValue(key, name, &type, data, &length)) return 0;
    if (type != kRegSz && type != kRegExpandSz) return 0;
    // Data longer than the buffer counts as empty text. The text is then cut at its first nul, if
    // it has one, so the bytes "abc" and a nul give "abc". The result is 1 even for an empty
    // string, which is why callers that need a name also test the first character.
    std::string_view text(data, length <= sizeof data ? length : 0);
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    CopyTextCut(out, size, text);
    return 1;
}

// Returns the length written, or 0 with an empty out when the key or the host name is missing.
// Host "a" with domain "b.c" gives "a.b.c"; without a domain the host name stands alone.
size_t ReadTcpipHostName(char *out, size_t size) {
    out[0] = '\0';
    RegistryKey key;
    if (!RegistryOpenKey("SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", &key)) return 0;
    char host[256], domain[256];
    if (!ReadString(key, "Hostname", host, sizeof host) || !host[0]) {
        RegistryCloseKey(key);
        return 0;
    }
    size_t length = CopyTextCut(out, size, host);
    if (ReadString(key, "Domain", domain, sizeof domain) && domain[0])
        length = FormatTextCut(out, size, "%s.%s", host, domain);
    RegistryCloseKey(key);
    return length;
}

// Gathers the addresses of the machine's adapters into one string separated by blanks, and returns
// its length.
size_t ReadTcpipAddresses(char *out, size_t size) {
    out[0] = '\0';
    // The callback is called with a plain context pointer and captures nothing, so the buffer and
    // the running length travel in this struct.
    struct Output {
        char *text;
        size_t size, total;
    } output{out, size, 0};
    ForEachTcpipAddressList(256, 256, [](std::string_view list, void *context) {
        Output *to = (Output *)context;
        while (!list.empty() && list.back() == '\0') list.remove_suffix(1);
        // Only the first address is compared, so a list that starts with the all-zero address is
        // left out as a whole.
        if (list.empty() || list.substr(0, list.find('\0')) == "0.0.0.0") return;
        if (to->total > 0) to->total = AppendTextCut(to->text, to->size, " ");
        // The lists are multi-strings: a nul inside one separates two addresses and becomes a
        // blank, while the closing nuls were dropped above. Lists "a", nul, "b" and "c" come out
        // as "a b c".
        for (char c : list) {
            char one[2] = {c == '\0' ? ' ' : c, '\0'};
            to->total = AppendTextCut(to->text, to->size, one);
        }
    }, &output);
    return output.total;
}

void OldIniFile(char *out, size_t size) {
    char directory[kSetupPathSize];
    if (CurrentDirectory(directory, sizeof directory)) {
        FormatTextCut(out, size, "%s/orvex.ini", directory);
        if (PathExists(out)) return;
    }
    // The bare name is handed out without a check that such a file exists; the profile calls of
    // the callers then fall back on their defaults if nothing is found.
    CopyTextCut(out, size, "orvex.ini");
}

// Makes the missing parents too, from the top down. Returns nonzero only when the whole path is a
// directory at the end, so an existing directory is a success and a file of that name a failure.
int CreateDirectoryPath(const char *path) {
    char native[kMaxPath * 2];
    if (!path || !path[0] || !TranslatePath(path, native, sizeof native)) return 0;
    size_t length = strlen(native);
    while (length > 1 && native[length - 1] == '/') native[--length] = '\0';
    // Cuts the path at each slash and at its end: "/a/b" is tried as "/a" and then as "/a/b".
    // Starting at 1 keeps the root slash from giving an empty name.
    for (size_t i = 1; i <= length; i++) {
        if (i < length && native[i] != '/') continue;
        char saved = native[i];
        native[i] = '\0';
        // A failure here is not looked at, because the attribute check at the end finds it.
        if (!PathExists(native)) DirCreate(native);
        native[i] = saved;
    }
    uint32_t attributes = 0;
    return PathGetAttributes(native, &attributes) && (attributes & kAttributeDirectory);
}

// The registry comes first, then the old ini file, then a built-in default; for the host name the
// TCP/IP settings stand between registry and ini. The buffers must hold at least 80, 100 and
// kSetupHostNameSize characters.
void DetermineDefaults(char *topDirectory_r, char *usersDirectory_r, char *hostName_r) {
    char system[kSetupPathSize], defaultTop[kSetupPathSize];
    SystemDirectory(system, sizeof system);
    // The default goes on the system directory's drive: "D:\WINNT\system32" has its first
    // backslash at index 2, which gives "D:\ORVEX".
    const char *backslash = strchr(system, '\\');
    if (backslash)
        FormatTextCut(defaultTop, sizeof defaultTop, "%.*s\\ORVEX", (int)(backslash - system), system);
    else
        CopyTextCut(defaultTop, sizeof defaultTop, "C:\\ORVEX");

    ReadTcpipHostName(hostName_r, kSetupHostNameSize);
    ReadTcpipAddresses(setup.addressList, sizeof setup.addressList);
    char ini[kSetupPathSize];
    OldIniFile(ini, sizeof ini);
    char defaultUsers[kSetupPathSize];

    RegistryKey key;
    int opened = RegistryCreateKey(kGlobalKey, &key, nullptr);
    if (!opened || !ReadString(key, "TopDir", topDirectory_r, 80)) {
        ProfileGetString("_GLOBAL", "MAILDIR", defaultTop, topDirectory_r, 80, ini);
    } else {
        // A TopDir already in the registry changes the installer's preselected option to 2.
        CopyTextCut(setup.defaultOption, sizeof setup.defaultOption, "2");
    }
    // Built from the top directory just settled, so it has to come after it: "D:\MAIL" gives
    // "D:\MAIL\Users".
    FormatTextCut(defaultUsers, sizeof defaultUsers, "%s\\Users", topDirectory_r);
    if (!opened || !ReadString(key, "UsersDir", usersDirectory_r, 100))
        ProfileGetString("_GLOBAL", "USERSDIR", defaultUsers, usersDirectory_r, 100, ini);
    // Read into its own buffer because ReadString empties its output on failure, which would lose
    // the TCP/IP name already in hostName_r.
    char stored[kSetupHostNameSize];
    if (opened && ReadString(key, "HostName", stored, 80))
        CopyTextCut(hostName_r, kSetupHostNameSize, stored);
    else if (!hostName_r[0])
        ProfileGetString("_GLOBAL", "HOSTNAME", "hostname_not_set", hostName_r, 80, ini);
    if (opened) RegistryCloseKey(key);
}

// The upgrade warning: its text is filled in, and its two buttons end it.
static intptr_t UpgradeWarningProcedure(WindowHandle dialog, uint32_t message, uintptr_t wParam,
                                        intptr_t lParam) {
    if (message == kMsgInitDialog) {
        DialogSetItemText(dialog, 1003, (const char *)lParam);
        return 1;
    }
    // The button's number, 1 for OK or 2 for Cancel, becomes the dialog's result, which
    // CheckUpgrade tests.
    if (message == kMsgCommand && (LowWord(wParam) == 1 || LowWord(wParam) == 2)) {
        DialogEnd(dialog, LowWord(wParam));
        return 1;
    }
    return 0;
}

// Returns 1 when the setup may go on and 0 when the user turns the conversion down. A key that
// cannot be opened counts as nothing to convert.
int CheckUpgrade() {
    RegistryKey key;
    if (!RegistryCreateKey(kGlobalKey, &key, nullptr)) return 1;
    char installed[39];
    int old = 0;
    if (ReadString(key, "InstDate", installed, sizeof installed)) {
        uint32_t type = 0, length = 0;
        // An installation date without MultiFlag marks an old installation, as WriteConfiguration
        // writes both.
        old = !RegistryQueryValue(key, "MultiFlag", &type, nullptr, &length);
    }
    RegistryCloseKey(key);
    if (!old) return 1;

    char format[kSetupTextSize], text[kSetupTextSize];
    LoadSetupText(11373, format, sizeof format);
    MessageInsert inserts[2] = {InsertText(setup.hostName), InsertNumber(CountLocalAddresses(0))};
    // If the inserts cannot be put in, the user still sees the raw message text.
    if (!FormatMessageText(format, inserts, 2, text, sizeof text)) CopyTextCut(text, sizeof text, format);
    intptr_t button = SetupRunDialog(setup.library, "DLG_MULTI1", HwndFrame(),
                                     UpgradeWarningProcedure, (intptr_t)text);
    if (button != 1) return 0;
    // The number converted is not looked at: entries that could not be moved do not stop the
    // setup.
    ConvertUserDatabase(HwndFrame());
    return 1;
}

static intptr_t ConvertingProcedure(WindowHandle, uint32_t message, uintptr_t, intptr_t) {
    return message == kMsgInitDialog;
}

// Shows "Converting i of n users to the domain ...".
static void ShowProgress(WindowHandle dialog, uint32_t done, uint32_t total) {
    char format[kSetupTextSize], text[kSetupTextSize];
    LoadSetupText(11345, format, sizeof format);
    MessageInsert inserts[3] = {InsertNumber(done), InsertNumber(total), InsertText(setup.hostName)};
    if (FormatMessageText(format, inserts, 3, text, sizeof text)) DialogSetItemText(dialog, 1003, text);
    // The conversion keeps this thread busy, so waiting messages are dispatched here; without this
    // the dialog would not repaint between users.
    WindowMessage pending;
    while (MessagePeek(&pending, 0, 1)) MessageDispatch(&pending);
}

// A list-server alias gets the host name as its first argument:
// "listhost.exe name" becomes "listhost.exe HOST name".
static void RewriteListServerAlias(std::string_view value, const char *hostName, char *out,
                                   size_t size) {
    size_t word = value.find("listhost");
    if (word == std::string_view::npos) {
        CopyTextCut(out, size, value);
        return;
    }
    // The search starts after the 8 letters of the word, so blanks earlier in the path do not
    // split it: "C:\A B\listhost.exe name" keeps its path whole. With no blank after it the whole
    // value is the command, and "listhost.exe" becomes "listhost.exe HOST".
    size_t blank = value.find(' ', word + 8);
    std::string_view command = value.substr(0, blank);
    std::string_view rest = blank == std::string_view::npos ? std::string_view() : value.substr(blank);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    FormatTextCut(out, size, "%.*s %s%s%.*s", (int)command.size(), command.data(), hostName,
                  rest.empty() ? "" : " ", (int)rest.size(), rest.data());
}

// The host the installation's users go to, made from the installer's values
// when the store has none of that name yet.
static void FillNewHost(HostRecord *host) {
    // A host already in the store is used as it stands, and nothing from the installer is written
    // over it.
    if (LookupHostByName(host, setup.hostName)) return;
    memset(host, 0, sizeof *host);
    CopyTextCut(host->hostName, sizeof host->hostName, setup.hostName);
    CopyTextCut(host->topDirectory, sizeof host->topDirectory, setup.topDirectory);
    // The store keeps addresses separated by commas.
    size_t length = 0;
    for (const char *c = setup.addressList; *c && length + 1 < sizeof host->addresses; c++)
        host->addresses[length++] = *c == ' ' ? ',' : *c;
    host->addresses[length] = '\0';
}

// Returns the number of users and aliases moved, together, or 0 when the progress dialog cannot be
// made. An entry that fails is passed over and stays in the old place.
int ConvertUserDatabase(WindowHandle owner) {
    HostRecord host;
    FillNewHost(&host);
    WindowHandle dialog = DialogCreate(setup.library, "DLG_CONVERTING", owner, ConvertingProcedure, 0);
    if (!dialog) return 0;
    // Saved only once the dialog exists, so that a failure there leaves the store unchanged, and
    // before the first AddUser, which puts users under this host.
    SaveHostRecord(&host);
    WindowHandle left = DialogGetItem(dialog, 1012), right = DialogGetItem(dialog, 1013);
    int converted = 0;

    ListOldUsers(left, host.userDatabase, 1);
    uint32_t count = (uint32_t)WindowSendMessage(left, kMsgListBoxGetCount, 0, 0);
    // The names were first gathered in the list box, so deleting registry keys inside the loop
    // does not disturb the walk.
    for (uint32_t i = 0; i < count; i++) {
        ShowProgress(dialog, i + 1, count);
        char userId[kUserNameSize + 1] = "";
        // The length leaves out the nul, so a name of exactly kUserNameSize characters still fits;
        // a longer one is skipped.
        if (WindowSendMessage(left, kMsgListBoxGetTextLength, i, 0) >= (intptr_t)sizeof userId) continue;
        WindowSendMessage(left, kMsgListBoxGetText, i, (intptr_t)userId);
        UserRecord user;
        if (!ReadOldUser(&user, host.userDatabase, userId)) continue;
        user.flags |= kUserMadeBySetup;
        // The old entry goes only once the user is in the store, so none is lost.
        if (!AddUser(&user, &host)) continue;
        WindowSendMessage(right, kMsgListBoxAddString, 0, (intptr_t)userId);
        // Old users are keys directly below the product key, beside Global, which holds the
        // suite's own configuration. A user of either name is converted, but the key is kept.
        if (!EqualNoCase(userId, "Global") && !EqualNoCase(userId, "Domains")) {
            char path[kMaxKeyPath + 1];
            FormatTextCut(path, sizeof path, "%s\\%s", kProductKey, userId);
            RegistryDeleteKey(path);
        }
        converted++;
    }

    if (ListOldAliases(left, nullptr, 1)) {
        count = (uint32_t)WindowSendMessage(left, kMsgListBoxGetCount, 0, 0);
        // Unlike the users, the aliases share one key that is deleted as a whole, so one failure
        // is enough to keep it.
        int allStored = 1;
        for (uint32_t i = 0; i < count; i++) {
            ShowProgress(dialog, i + 1, count);
            char line[1024] = "";
            if (WindowSendMessage(left, kMsgListBoxGetTextLength, i, 0) >= (intptr_t)sizeof line) {
                allStored = 0;
                continue;
            }
            WindowSendMessage(left, kMsgListBoxGetText, i, (intptr_t)line);
            char *equals = strchr(line, '=');
            // A line without an equals sign holds no alias; it is passed over and does not keep
            // the key from being deleted.
            if (!equals) continue;
            *equals = '\0';
            char value[1024];
            // The line is now split at the equals sign: "news=listhost.exe staff" gives the alias
            // "news" with the value "listhost.exe HOST staff".
            RewriteListServerAlias(equals + 1, setup.hostName, value, sizeof value);
            if (AddAlias(&host, line, value))
                converted++;
            else
                allStored = 0;
        }
        // Kept while any alias could not be stored, so that none is lost.
        if (allStored) {
            char path[kMaxKeyPath + 1];
            FormatTextCut(path, sizeof path, "%s\\_aliases", kProductKey);
            RegistryDeleteKey(path);
        }
    }
    WindowDestroy(dialog);
    return converted;
}
