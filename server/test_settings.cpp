/*
 * Checks how LoadServerSettings builds serverSettings from two registry keys, the ini file and
 * built-in defaults, and what it writes back. A test seeds the sources, loads, and compares the
 * global result. For the directories and host names the Global key comes before the ini file, and
 * the defaults come last. The settings, the trace flag and the registry outlive a single test, so
 * the fixture clears them on both sides of each one. Windows paths lead to native files below the
 * test's machine root.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/text.h"
#include "server/server_state.h"
#include "server/settings.h"
#include "server/test_support.h"

namespace {

const char kGlobalKey[] = "SOFTWARE\\Tarnwell\\Orvex\\Global";
const char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\IMAPHOST\\Parameters";

// Adds to a key that may exist already, leaving its other values alone. The stored size includes
// the closing NUL. A failed assertion leaves only this helper, and the calling test goes on.
void SetString(const char *keyPath, const char *name, const char *value,
               uint32_t type = kRegSz) {
    RegistryKey key = kInvalidKey;
    ASSERT_EQ(RegistryCreateKey(keyPath, &key, nullptr), 1);
    ASSERT_EQ(RegistrySetValue(key, name, type, value, (uint32_t)strlen(value) + 1), 1);
    RegistryCloseKey(key);
}

void SetNumber(const char *keyPath, const char *name, uint32_t value) {
    RegistryKey key = kInvalidKey;
    ASSERT_EQ(RegistryCreateKey(keyPath, &key, nullptr), 1);
    ASSERT_EQ(RegistrySetValue(key, name, kRegDword, &value, sizeof value), 1);
    RegistryCloseKey(key);
}

// The value's type and text (numbers as decimal); type 0 when missing.
std::string QueryValue(const char *keyPath, const char *name, uint32_t *type_r) {
    *type_r = 0;
    RegistryKey key = kInvalidKey;
    if (!RegistryOpenKey(keyPath, &key)) return "";
    char data[512] = {};
    // The zeroed buffer is offered one byte short, so the text ends with a NUL even if the stored
    // value has none.
    uint32_t size = sizeof data - 1;
    std::string text;
    if (RegistryQueryValue(key, name, type_r, data, &size)) {
        if (*type_r == kRegDword) {
            uint32_t value = 0;
            // Copied out, because a char buffer need not be aligned for a 32-bit number.
            memcpy(&value, data, sizeof value);
            text = std::to_string(value);
        } else {
            text = data;
        }
    }
    RegistryCloseKey(key);
    return text;
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }
    // Runs before a test as well as after it, so that leftovers of an interrupted run do not count
    // as input. The ini file removed here is the one ProfileWriteString creates for a bare file
    // name.
    static void Clean() {
        RegistryDeleteKey(kGlobalKey);
        RegistryDeleteKey(kServiceKey);
        PathDelete("C:\\WINDOWS\\orvex.ini");
        protocolTrace = 0;
        // Works only as long as ServerSettings stays plain data without constructors.
        memset(&serverSettings, 0, sizeof serverSettings);
    }
};

TEST_F(SettingsTest, DefaultsWithoutRegistryOrIni) {
    // The argument is the window number, which comes back below as the decimal text of CurrentWnd.
    ASSERT_EQ(LoadServerSettings(4242), 1);
    const ServerSettings &s = serverSettings;
    EXPECT_STREQ(s.topDirectory, "C:\\MAIL");
    // With no setting of their own, the cfg and users directories are placed under the top
    // directory.
    EXPECT_STREQ(s.configDirectory, "C:\\MAIL\\cfg");
    EXPECT_STREQ(s.usersDirectory, "C:\\MAIL\\users");
    char host[256];
    // The same fallback as the server's, so the test also holds on a machine that cannot tell its
    // name.
    if (!HostName(host, sizeof host)) CopyTextCut(host, sizeof host, "localhost");
    EXPECT_STREQ(s.hostName, host);
    EXPECT_STREQ(s.logHost, "127.0.0.1");
    EXPECT_EQ(s.port, 143u);
    EXPECT_EQ(s.idleTime, 1800u);
    EXPECT_EQ(s.logLevel, 0u);
    EXPECT_EQ(s.imapFlags, 0u);
    EXPECT_STREQ(s.newsDirectory, "");
    // The bare name remains when the current directory has no ini file.
    EXPECT_STREQ(s.iniPath, "orvex.ini");
    EXPECT_EQ(protocolTrace, 0);

    // The service key is created for the two values the server records.
    uint32_t type = 0;
    EXPECT_EQ(QueryValue(kServiceKey, "Version", &type), "4.0");
    EXPECT_EQ(type, (uint32_t)kRegExpandSz);
    EXPECT_EQ(QueryValue(kServiceKey, "CurrentWnd", &type), "4242");
    EXPECT_EQ(type, (uint32_t)kRegDword);
}

TEST_F(SettingsTest, IniFileFillsWhatTheRegistryLacks) {
    // The directory has to exist before the profile functions can create the file in it.
    std::filesystem::create_directories(NativePath("C:\\WINDOWS"));
    ASSERT_EQ(ProfileWriteString("_GLOBAL", "MAILDIR", "D:\\POST", "orvex.ini"), 1);
    ASSERT_EQ(ProfileWriteString("_GLOBAL", "USERSDIR", "D:\\PEOPLE", "orvex.ini"), 1);
    ASSERT_EQ(ProfileWriteString("_GLOBAL", "HOSTNAME", "ini.example", "orvex.ini"), 1);

    // Without the Global key, everything comes from the ini file.
    LoadServerSettings(1);
    EXPECT_STREQ(serverSettings.topDirectory, "D:\\POST");
    // CFGDIR is not set, so this path follows MAILDIR, whereas the explicit USERSDIR is taken as
    // it is.
    EXPECT_STREQ(serverSettings.configDirectory, "D:\\POST\\cfg");
    EXPECT_STREQ(serverSettings.usersDirectory, "D:\\PEOPLE");
    EXPECT_STREQ(serverSettings.hostName, "ini.example");

    // With it, its values come first and the ini file fills the rest.
    SetString(kGlobalKey, "TopDir", "E:\\REG");
    SetString(kGlobalKey, "LogHost", "10.1.2.3");
    LoadServerSettings(1);
    EXPECT_STREQ(serverSettings.topDirectory, "E:\\REG");
    EXPECT_STREQ(serverSettings.configDirectory, "E:\\REG\\cfg");
    EXPECT_STREQ(serverSettings.usersDirectory, "D:\\PEOPLE");
    EXPECT_STREQ(serverSettings.hostName, "ini.example");
    EXPECT_STREQ(serverSettings.logHost, "10.1.2.3");

    char value[256];
    // The ini name MAILDIR is answered from the registry's TopDir. The result is the length
    // without the NUL, 6 for "E:\\REG".
    EXPECT_EQ(GetConfigValue("_GLOBAL", "MAILDIR", "x", value, sizeof value), 6u);
    EXPECT_STREQ(value, "E:\\REG");
    // Neither source has CFGDIR, so the caller's default is returned and not the derived
    // E:\\REG\\cfg that the loaded settings hold.
    EXPECT_EQ(GetConfigValue("_GLOBAL", "CFGDIR", "dflt", value, sizeof value), 4u);
    EXPECT_STREQ(value, "dflt");
    SetString(kGlobalKey, "CfgDir", "F:\\CONF");
    // Finds the new value without another load, so the registry is read at the time of the call.
    // Section and name match in either case.
    GetConfigValue("_global", "cfgdir", "dflt", value, sizeof value);
    EXPECT_STREQ(value, "F:\\CONF");
}

TEST_F(SettingsTest, IniFileInTheCurrentDirectoryComesFirst) {
    std::filesystem::path here = std::filesystem::path(getenv("ORVEX_ROOT")) / "workdir";
    std::filesystem::create_directories(here);
    {
        // The inner block closes the stream, which puts the text on disk before the load reads it.
        std::ofstream ini(here / "orvex.ini", std::ios::binary);
        ini << "[_GLOBAL]\r\nMAILDIR=G:\\HERE\r\n";
    }
    std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(here);
    LoadServerSettings(1);
    // The current directory belongs to the whole process. It is restored before the checks, and
    // before the directory is removed.
    std::filesystem::current_path(saved);
    EXPECT_EQ(std::string(serverSettings.iniPath), (here / "orvex.ini").string());
    EXPECT_STREQ(serverSettings.topDirectory, "G:\\HERE");
    std::filesystem::remove_all(here);
}

TEST_F(SettingsTest, ServiceKeyValues) {
    struct {
        // A port of 0 and an idle time of 60 are refused in favour of the defaults 143 and 1800,
        // while 2143 and 3600 are taken as given.
        uint32_t port, idle, expectedPort, expectedIdle;
    } cases[] = {{0, 60, 143, 1800}, {2143, 3600, 2143, 3600}};
    for (const auto &c : cases) {
        SetNumber(kServiceKey, "Port", c.port);
        SetNumber(kServiceKey, "IdleTime", c.idle);
        SetNumber(kServiceKey, "LogLevel", 2);
        SetNumber(kServiceKey, "IMAP4Flags", 0x03);
        SetString(kServiceKey, "NewsDir", "C:\\NEWS");
        LoadServerSettings(1);
        EXPECT_EQ(serverSettings.port, c.expectedPort);
        EXPECT_EQ(serverSettings.idleTime, c.expectedIdle);
        EXPECT_EQ(serverSettings.logLevel, 2u);
        EXPECT_EQ(serverSettings.imapFlags, 3u);
        EXPECT_STREQ(serverSettings.newsDirectory, "C:\\NEWS");
        EXPECT_STREQ(serverSettings.activeFile, "");
        // The flags 0x03 do not start the trace; the value 0x10 does so in a later test.
        EXPECT_EQ(protocolTrace, 0);
    }
}

// Only 1 turns the RFC spelling of flag names on; absent or any other value keeps the capitals.
TEST_F(SettingsTest, FlagSpellingIsOnOnlyForOne) {
    // Covers the absent value, before the loop creates it.
    LoadServerSettings(1);
    EXPECT_EQ(serverSettings.flagSpelling, (uint32_t)kFlagSpellingCapitals);
    const struct {
        uint32_t value, expected;
    } cases[] = {{1, kFlagSpellingRfc}, {0, kFlagSpellingCapitals}, {2, kFlagSpellingCapitals}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        SetNumber(kServiceKey, "FlagSpelling", c.value);
        LoadServerSettings(1);
        EXPECT_EQ(serverSettings.flagSpelling, c.expected);
    }
}

// Only 1 turns the extensions on; absent, 0 or another value leaves the base protocol alone.
TEST_F(SettingsTest, ExtensionsAreOnOnlyForOne) {
    LoadServerSettings(1);
    EXPECT_EQ(ExtensionOn(kExtensionIdle), 0);
    // The base group does not depend on the setting and stays on whatever the value.
    EXPECT_EQ(ExtensionOn(kExtensionBase), 1);
    const struct {
        uint32_t value;
        int idle;
    } cases[] = {{1, 1}, {0, 0}, {2, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        SetNumber(kServiceKey, "Extensions", c.value);
        LoadServerSettings(1);
        EXPECT_EQ(ExtensionOn(kExtensionIdle), c.idle);
        EXPECT_EQ(ExtensionOn(kExtensionBase), 1);
    }
}

TEST_F(SettingsTest, VersionIsWrittenOnlyWhenItDiffers) {
    SetString(kServiceKey, "Version", "3.1", kRegExpandSz);
    LoadServerSettings(1);
    uint32_t type = 0;
    EXPECT_EQ(QueryValue(kServiceKey, "Version", &type), "4.0");
    EXPECT_EQ(type, (uint32_t)kRegExpandSz);

    // An equal value is left as it is, type and all.
    SetString(kServiceKey, "Version", "4.0", kRegSz);
    LoadServerSettings(1);
    EXPECT_EQ(QueryValue(kServiceKey, "Version", &type), "4.0");
    EXPECT_EQ(type, (uint32_t)kRegSz);
}

TEST_F(SettingsTest, TraceFlagStartsTheTraceAndTheStartLinesAreLogged) {
    // The log file is written to the spool directory under TopDir, so that directory is made
    // before the load.
    std::filesystem::create_directories(NativePath("C:\\TRACEDMAIL\\spool"));
    SetString(kGlobalKey, "TopDir", "C:\\TRACEDMAIL");
    SetString(kGlobalKey, "HostName", "mail.example");
    SetNumber(kServiceKey, "LogLevel", 1);
    SetNumber(kServiceKey, "IMAP4Flags", 0x10);
    SetNumber(kServiceKey, "Port", 1143);
    LoadServerSettings(77);
    EXPECT_EQ(protocolTrace, 1);

    LocalTime now;
    GetLocalTimeNow(&now);
    char name[64];
    // The log is named after the month and day, two digits each: 7 March gives sys0307.txt.
    snprintf(name, sizeof name, "C:\\TRACEDMAIL\\spool\\sys%02u%02u.txt", now.month, now.day);
    std::string log = ReadWholeFile(NativePath(name));
    EXPECT_NE(log.find("(77) server starting on port 1143 of mail.example\r\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("UsersDir: C:\\TRACEDMAIL\\users\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ConfigDir: C:\\TRACEDMAIL\\cfg\r\n"), std::string::npos) << log;
    // The file goes first and the inner directory before the outer one, since a directory must be
    // empty to be removed. The fixture's cleaning does not cover these.
    PathDelete(name);
    DirRemove("C:\\TRACEDMAIL\\spool");
    DirRemove("C:\\TRACEDMAIL");
}

}  // namespace
