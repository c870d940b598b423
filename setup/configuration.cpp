// Writing the suite's configuration: the Global key, the host, the services
// and the monitor's web files.
#include <cstring>
#include <string_view>

#include "platform/current_directory.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/system.h"
#include "platform/text.h"
#include "security/orvsec35.h"
#include "setup/setup_state.h"
#include "setupkit/setup_frame.h"

static const char kGlobalKey[] = "SOFTWARE\\Tarnwell\\Orvex\\Global";
static const char kSmtpParametersKey[] = "SYSTEM\\CurrentControlSet\\Services\\SMTPHOST\\Parameters";

// Asks without a data buffer, so a value of any type counts as present; its content is not looked
// at.
static int HasValue(RegistryKey key, const char *name) {
    uint32_t type = 0, length = 0;
    return RegistryQueryValue(key, name, &type, nullptr, &length);
}

// Replaces what the value held. The stored length counts the closing nul, so "abc" is written as 4
// bytes.
static void WriteString(RegistryKey key, const char *name, const char *text) {
    RegistrySetValue(key, name, kRegExpandSz, text, (uint32_t)strlen(text) + 1);
}

static void WriteDword(RegistryKey key, const char *name, uint32_t value) {
    RegistrySetValue(key, name, kRegDword, &value, sizeof value);
}

// Writes a directory value when missing, and makes the directory.
static void WriteDirectoryWhenMissing(RegistryKey key, const char *name, const char *directory) {
    // A value already there wins, and its directory is then not created here either.
    if (HasValue(key, name)) return;
    WriteString(key, name, directory);
    CreateDirectoryPath(directory);
}

// Copies an ini value into the key when missing and the ini gives more than 2 characters.
static void WriteFromIniWhenMissing(RegistryKey key, const char *name, const char *iniKey,
                                    const char *ini) {
    if (HasValue(key, name)) return;
    char text[256];
    if (ProfileGetString("_SMTP", iniKey, "", text, sizeof text, ini) > 2) WriteString(key, name, text);
}

static void WriteRelayDefaults(size_t userDatabaseLength) {
    // A long UserDatabase value names a relay set up elsewhere.
    if (userDatabaseLength > 8) return;
    // The three values are overwritten whatever they held before; other values of the key stay.
    RegistryKey key;
    if (!RegistryCreateKey(kSmtpParametersKey, &key, nullptr)) return;
    WriteDword(key, "AcceptAny", 1);
    WriteDword(key, "Direct", 1);
    WriteDword(key, "RemoteLists", 1);
    RegistryCloseKey(key);
}

// Runs "<top>\<NAME>.exe -installquiet", which registers the program as a
// service; not waited for.
static void RegisterService(const char *topDirectory, const char *serviceName) {
    // The quotes keep a program path with blanks in one piece: "C:\My Mail" and POPHOST give
    // "C:\My Mail\POPHOST.exe" followed by the switch.
    char commandLine[kSetupPathSize * 2];
    FormatTextCut(commandLine, sizeof commandLine, "\"%s\\%s.exe\" -installquiet", topDirectory,
                  serviceName);
    ProcessId pid = 0;
    ProcessStart(commandLine, 1, &pid);
}

// Returns 1 when the service runs afterwards.
static int StartService(const char *serviceName) {
    ServiceHandle manager, service;
    if (!ServiceManagerOpen(kManagerAllAccess, &manager)) return 0;
    int started = 0;
    if (ServiceOpen(manager, serviceName, kServiceAllAccess, &service)) {
        started = ::ServiceStart(service) || GetLastErrorCode() == kErrorServiceAlreadyRunning;
        ServiceCloseHandle(service);
    }
    ServiceManagerClose(manager);
    return started;
}

// The result of the copy is ignored, so a file absent from the current directory does not stop the
// setup.
static void CopyFromCurrentDirectory(const char *fileName, const char *targetDirectory) {
    char directory[kSetupPathSize], from[kSetupPathSize * 2], to[kSetupPathSize * 2];
    if (!CurrentDirectory(directory, sizeof directory)) return;
    FormatTextCut(from, sizeof from, "%s/%s", directory, fileName);
    FormatTextCut(to, sizeof to, "%s\\%s", targetDirectory, fileName);
    PathCopy(from, to, 0);
}

int WriteConfiguration(const char *topDirectory, const char *usersDirectory, const char *hostName,
                       int initial) {
    DirCreate(topDirectory);
    DirCreate(usersDirectory);
    char ini[kSetupPathSize];
    OldIniFile(ini, sizeof ini);

    char userDatabase[256] = "";
    size_t userDatabaseLength = 0;
    RegistryKey key;
    if (!RegistryCreateKey(kGlobalKey, &key, nullptr)) {
        ShowSetupMessage(HwndFrame(), 11347, 11366, kBoxError);
        setup.outcome = kSetupFailedStatus;
    } else {
        WriteString(key, "TopDir", topDirectory);
        WriteDword(key, "MultiFlag", 1);
        if (!HasValue(key, "InstDate")) {
            LocalTime now;
            GetLocalTimeNow(&now);
            char date[40];
            FormatTextCut(date, sizeof date, "%04u%02u%02u-%02u%02u", now.year, now.month, now.day,
                          now.hour, now.minute);
            WriteString(key, "InstDate", date);
        }
        char directory[kSetupPathSize];
        FormatTextCut(directory, sizeof directory, "%s\\cfg", topDirectory);
        WriteDirectoryWhenMissing(key, "CfgDir", directory);
        FormatTextCut(directory, sizeof directory, "%s\\spool", topDirectory);
        WriteDirectoryWhenMissing(key, "SpoolDir", directory);
        WriteDirectoryWhenMissing(key, "UsersDir", usersDirectory);
        WriteString(key, "HostName", hostName);
        uint32_t type = 0, length = sizeof userDatabase - 1;
        if (RegistryQueryValue(key, "UserDatabase", &type, userDatabase, &length) &&
            (type == kRegSz || type == kRegExpandSz)) {
            userDatabase[length < sizeof userDatabase ? length : sizeof userDatabase - 1] = '\0';
            userDatabaseLength = strlen(userDatabase);
        }
        WriteFromIniWhenMissing(key, "GateHost", "GATE", ini);
        WriteFromIniWhenMissing(key, "DefHost", "DEFHOST", ini);
        if (!HasValue(key, "LogHost")) WriteString(key, "LogHost", "127.0.0.1");
        char sendName[kSetupPathSize];
        FormatTextCut(sendName, sizeof sendName, "%s\\SMTPSEND.exe", topDirectory);
        WriteString(key, "SendName", sendName);
        RegistryCloseKey(key);

        OpenUserDatabase();
        HostRecord host;
        if (!LookupHostByName(&host, hostName)) {
            memset(&host, 0, sizeof host);
            CopyTextCut(host.hostName, sizeof host.hostName, hostName);
            CopyTextCut(host.topDirectory, sizeof host.topDirectory, topDirectory);
            size_t used = 0;
            for (const char *c = setup.addressList; *c && used + 1 < sizeof host.addresses; c++)
                host.addresses[used++] = *c == ' ' ? ',' : *c;
            host.addresses[used] = '\0';
        }
        if (setup.userDatabaseChoice == 0)
            host.flags |= kHostSystemUsers;
        else if (initial)
            host.flags &= ~kHostSystemUsers;
        SaveHostRecord(&host);
    }

    char webDirectory[kSetupPathSize];
    if (initial) {
        WriteRelayDefaults(userDatabaseLength);
        FormatTextCut(webDirectory, sizeof webDirectory, "%s\\Web", topDirectory);
        ProfileWriteString("options", "WEBDOCS", webDirectory, "watchhost.ini");
        RegisterService(topDirectory, "LOGRELAY");
        StartService("LOGRELAY");
        const char *registered[] = {"SMTPHOST", "POPHOST", "FINGERHOST", "LDAPHOST",
                                    "IMAPHOST", "WHOISHOST", "PHHOST"};
        for (const char *name : registered) RegisterService(topDirectory, name);
        StartService("PHHOST");
        RegisterService(topDirectory, "WATCHHOST");
    } else {
        StartService("LOGRELAY");
        StartService("SMTPHOST");
        StartService("POPHOST");
        for (const char *name : {"PHHOST", "FINGERHOST", "WHOISHOST"})
            if (WasRunning(name)) StartService(name);
        // One that ran but is gone (removed while running, deleted when it stopped) is registered anew.
        for (const char *name : {"LDAPHOST", "IMAPHOST", "WATCHHOST"})
            if (!WasRunning(name) || !StartService(name)) RegisterService(topDirectory, name);
        char fallback[kSetupPathSize];
        FormatTextCut(fallback, sizeof fallback, "%s\\Web", topDirectory);
        ProfileGetString("options", "WEBDOCS", fallback, webDirectory, 127, "watchhost.ini");
    }
    for (const char *name : {"TELNETHOST", "WEBHOST"})
        if (WasRunning(name)) StartService(name);

    CreateDirectoryPath(webDirectory);
    for (const char *file : {"up.gif", "up.wav", "down.gif", "down.wav", "webdown.wav"})
        CopyFromCurrentDirectory(file, webDirectory);
    char system[kSetupPathSize];
    if (SystemDirectory(system, sizeof system)) CopyFromCurrentDirectory("orvex.cpl", system);

    if (initial && setup.userDatabaseChoice == 1) AddFirstUsers(HwndFrame(), hostName);
    WriteRelayDefaults(userDatabaseLength);
    return 1;
}
