#include "server/settings.h"

#include <cstring>

#include "platform/current_directory.h"
#include "platform/files.h"
#include "platform/path_links.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/text.h"
#include "server/log.h"
#include "server/server_state.h"

ServerSettings serverSettings;

namespace {

const char kGlobalKey[] = "SOFTWARE\\Tarnwell\\Orvex\\Global";
const char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\IMAPHOST\\Parameters";
const char kIniName[] = "orvex.ini";
const char kVersion[] = "4.0";

// A string value read into a buffer of bufferSize bytes (never more than out
// holds). Returns 1 when the value exists, is a string and fits.
int ReadRegistryString(RegistryKey key, const char *name, char *out, size_t outSize,
                       uint32_t bufferSize) {
    char data[1024];
    if (bufferSize > sizeof data) bufferSize = sizeof data;
    if (bufferSize > outSize) bufferSize = (uint32_t)outSize;
    uint32_t type = 0;
    uint32_t size = bufferSize;
    if (!RegistryQueryValue(key, name, &type, data, &size)) return 0;
    if (type != kRegSz && type != kRegExpandSz) return 0;
    CopyTextCut(out, outSize, std::string_view(data, strnlen(data, size)));
    return 1;
}

// A 4-byte number. Returns 1 when the value exists and is one.
int ReadRegistryNumber(RegistryKey key, const char *name, uint32_t *value_r) {
    uint32_t value = 0;
    uint32_t type = 0;
    uint32_t size = sizeof value;
    if (!RegistryQueryValue(key, name, &type, &value, &size)) return 0;
    if (size != sizeof value || (type != kRegDword && type != kRegBinary)) return 0;
    *value_r = value;
    return 1;
}

// orvex.ini in the current directory wins over the one in the Windows directory.
void FindIniFile(char *out, size_t size) {
    char directory[kMaxPath];
    if (PathExists(kIniName) && CurrentDirectory(directory, sizeof directory)) {
        // The current directory is a native path, so it takes a native separator.
        const char *separator = directory[0] == '/' ? "/" : "\\";
        if (strcmp(directory, "/") == 0) separator = "";
        FormatTextCut(out, size, "%s%s%s", directory, separator, kIniName);
        return;
    }
    CopyTextCut(out, size, kIniName);
}

void MachineHostName(char *out, size_t size) {
    if (!HostName(out, size)) CopyTextCut(out, size, "localhost");
}

// The four settings that fall back to the ini file, each read with the
// registry value first when the Global key is open.
void ReadGlobalSettings(RegistryKey global) {
    ServerSettings &s = serverSettings;
    char def[256];
    if (global == kInvalidKey ||
        !ReadRegistryString(global, "TopDir", s.topDirectory, sizeof s.topDirectory, 250))
        GetConfigValue("_GLOBAL", "MAILDIR", "C:\\MAIL", s.topDirectory, sizeof s.topDirectory);

    FormatTextCut(def, sizeof def, "%s\\cfg", s.topDirectory);
    if (global == kInvalidKey ||
        !ReadRegistryString(global, "CfgDir", s.configDirectory, sizeof s.configDirectory, 250))
        GetConfigValue("_GLOBAL", "CFGDIR", def, s.configDirectory, sizeof s.configDirectory);

    FormatTextCut(def, sizeof def, "%s\\users", s.topDirectory);
    if (global == kInvalidKey ||
        !ReadRegistryString(global, "UsersDir", s.usersDirectory, sizeof s.usersDirectory, 250))
        GetConfigValue("_GLOBAL", "USERSDIR", def, s.usersDirectory, sizeof s.usersDirectory);

    if (global == kInvalidKey ||
        !ReadRegistryString(global, "HostName", s.hostName, sizeof s.hostName, 256)) {
        MachineHostName(def, sizeof def);
        GetConfigValue("_GLOBAL", "HOSTNAME", def, s.hostName, sizeof s.hostName);
    }

    if (global != kInvalidKey &&
        !ReadRegistryString(global, "LogHost", s.logHost, sizeof s.logHost, 99))
        CopyTextCut(s.logHost, sizeof s.logHost, "127.0.0.1");
}

void ReadServiceSettings(RegistryKey service) {
    ServerSettings &s = serverSettings;
    uint32_t value = 0;
    if (ReadRegistryNumber(service, "Port", &value)) s.port = value ? value : 143;
    if (ReadRegistryNumber(service, "IdleTime", &value)) s.idleTime = value < 1800 ? 1800 : value;
    if (ReadRegistryNumber(service, "LogLevel", &value)) s.logLevel = value;
    if (ReadRegistryNumber(service, "IMAP4Flags", &value)) {
        s.imapFlags = value;
        if (value & kFlagTraceAtStart) protocolTrace = 1;
    }
    // Only 1 is the RFC spelling; any other value keeps the capitals.
    if (ReadRegistryNumber(service, "FlagSpelling", &value))
        s.flagSpelling = value == kFlagSpellingRfc ? kFlagSpellingRfc : kFlagSpellingCapitals;
    if (ReadRegistryNumber(service, "LoginFreeFailures", &value)) s.loginFreeFailures = value;
    if (ReadRegistryNumber(service, "LoginDelayFirst", &value)) s.loginDelayFirstMs = value;
    if (ReadRegistryNumber(service, "LoginDelayMost", &value)) s.loginDelayMostMs = value;
    // Only 1 turns them on, so that a value meant for something else does not.
    if (ReadRegistryNumber(service, "Extensions", &value)) s.extensions = value == 1 ? 1 : 0;
    if (!ReadRegistryString(service, "NewsDir", s.newsDirectory, sizeof s.newsDirectory, 250))
        s.newsDirectory[0] = '\0';
    if (!ReadRegistryString(service, "ActiveFile", s.activeFile, sizeof s.activeFile, 250))
        s.activeFile[0] = '\0';
}

// Version is rewritten only when it changed, so that an unchanged start
// leaves the hive alone.
void WriteServiceValues(uint32_t window) {
    RegistryKey service = kInvalidKey;
    if (!RegistryCreateKey(kServiceKey, &service, nullptr)) return;
    char version[16];
    if (!ReadRegistryString(service, "Version", version, sizeof version, sizeof version) ||
        strcmp(version, kVersion) != 0)
        RegistrySetValue(service, "Version", kRegExpandSz, kVersion, sizeof kVersion);
    RegistrySetValue(service, "CurrentWnd", kRegDword, &window, sizeof window);
    RegistryCloseKey(service);
}

// The trees where clients' names become paths, and the log spool: the server
// runs with every right, so no link planted there may take it elsewhere.
void GuardServerTrees() {
    ServerSettings &s = serverSettings;
    char spool[sizeof s.topDirectory + 8];
    FormatTextCut(spool, sizeof spool, "%s\\spool", s.topDirectory);
    GuardDirectoryTree(s.usersDirectory);
    GuardDirectoryTree(spool);
    if (s.newsDirectory[0]) GuardDirectoryTree(s.newsDirectory);
}

}  // namespace

size_t GetConfigValue(const char *section, const char *key, const char *def, char *out,
                      size_t size) {
    RegistryKey global = kInvalidKey;
    if (EqualNoCase(section, "_GLOBAL") && RegistryOpenKey(kGlobalKey, &global)) {
        const char *valueName = EqualNoCase(key, "MAILDIR") ? "TopDir" : key;
        uint32_t bufferSize = size > 0xffffffffu ? 0xffffffffu : (uint32_t)size;
        int found = ReadRegistryString(global, valueName, out, size, bufferSize);
        RegistryCloseKey(global);
        if (found) return strlen(out);
    }
    return ProfileGetString(section, key, def, out, (uint32_t)size, serverSettings.iniPath);
}

int LoadServerSettings(uint32_t window) {
    ServerSettings &s = serverSettings;
    memset(&s, 0, sizeof s);
    CopyTextCut(s.logHost, sizeof s.logHost, "127.0.0.1");
    s.port = 143;
    s.idleTime = 1800;
    s.loginFreeFailures = 3;
    s.loginDelayFirstMs = 250;
    s.loginDelayMostMs = 8000;
    FindIniFile(s.iniPath, sizeof s.iniPath);

    RegistryKey global = kInvalidKey;
    if (RegistryOpenKey(kGlobalKey, &global)) {
        ReadGlobalSettings(global);
        RegistryCloseKey(global);
    } else {
        ReadGlobalSettings(kInvalidKey);
    }

    RegistryKey service = kInvalidKey;
    if (RegistryOpenKey(kServiceKey, &service)) {
        ReadServiceSettings(service);
        RegistryCloseKey(service);
    }
    WriteServiceValues(window);

    GuardServerTrees();

    LogMessage("(%1!u!) server starting on port %2!u! of %3!s!\r\n",
               {InsertNumber(window), InsertNumber(s.port), InsertText(s.hostName)});
    LogMessage("UsersDir: %1!s!\r\n", {InsertText(s.usersDirectory)});
    LogMessage("ConfigDir: %1!s!\r\n", {InsertText(s.configDirectory)});
    return 1;
}
