// The installer's steps that need no dialogs: the HOSTS file, the user ID
// checks, the TCP/IP keys, and the installer's side of the user library.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry.h"
#include "platform/tcpip_registry.h"
#include "platform/test_root.h"
#include "security/orvsec35.h"
#include "setup/setup_state.h"

// Runs installer steps directly and checks their results, texts and stored records. The HOSTS and
// user ID tests walk tables of cases, while the others write registry keys or store records and
// read them back through the functions under test. The environment registered here is set up by
// gtest before the first test and torn down after the last, so all tests share it. Within a test
// the order of steps matters, because later checks build on records saved earlier.
static ::testing::Environment *const machineRoot =
    ::testing::AddGlobalTestEnvironment(new TestMachineRoot);

// The file streams and remove() need a native path, while the installer's own functions are given
// the Windows one. A failed translation is recorded, but the test goes on.
static std::string NativePath(const char *windowsPath) {
    char native[1024];
    EXPECT_TRUE(TranslatePath(windowsPath, native, sizeof native));
    return native;
}

// The "(none)" result lets a case expect that no file was made, which an empty text could not tell
// from an empty file.
static std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    if (!in) return "(none)";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(HostsFile, AddsOnlyTheLinesThatAreMissing) {
    struct Case {
        const char *before;  // null: no file
        const char *hostName;
        const char *addresses;
        const char *after;
        int hostListed;
    } cases[] = {
        {nullptr, "mail.example.com", "10.0.0.5 10.0.0.6",
         "10.0.0.5 mail.example.com\n127.0.0.1 localhost\n", 1},
        // Names are compared without case; the file is left as it is.
        {"10.1.1.1 MAIL.Example.com\n127.0.0.1 loopback\n", "mail.example.com", "10.0.0.5",
         "10.1.1.1 MAIL.Example.com\n127.0.0.1 loopback\n", 1},
        // "localhost" alone is enough for the loopback line.
        {"::1 localhost\n", "mail.example.com", "10.0.0.5",
         "::1 localhost\n10.0.0.5 mail.example.com\n", 1},
        {"# only a comment", "mail.example.com", "192.168.100.200",
         "# only a comment192.168.100.200 mail.example.com\n127.0.0.1 localhost\n", 1},
        // Too short to be a real name or address list: nothing happens.
        {nullptr, "a.bc", "10.0.0.5", "(none)", 0},
        {nullptr, "mail.example.com", "1.2.3", "(none)", 0},
    };
    std::string hosts = NativePath("C:\\WINDOWS\\system32\\drivers\\etc\\HOSTS");
    for (const Case &each : cases) {
        // Each case starts without the file, so lines written by the case before cannot satisfy
        // this one.
        remove(hosts.c_str());
        if (each.before) {
            CreateDirectoryPath("C:\\WINDOWS\\system32\\drivers\\etc");
            std::ofstream(hosts) << each.before;
        }
        EXPECT_EQ(UpdateHostsFile(each.hostName, each.addresses), each.hostListed) << each.after;
        EXPECT_EQ(ReadFile(hosts), each.after) << (each.before ? each.before : "(no file)");
    }
}

// Text 11372 stands for a name that is too short: "ab" fails and "abc" passes. Text 10919 stands
// for a refused character or position: a dot is accepted inside "J.Smith_2" but not at the end of
// "abc.".
TEST(UserIds, LengthAndCharacters) {
    struct Case {
        const char *userId;
        uint32_t textId;  // 0: accepted
    } cases[] = {
        {"ab", 11372},        {"", 11372},           {"abc", 0},
        {"J.Smith_2", 0},     {"semi;colon", 0},     {"a b", 10919},
        {"jo@home", 10919},   {"a,b", 10919},        {"a-b", 10919},
        {"a=b", 10919},       {"<ab>", 10919},       {"ab!", 10919},
        {"#ab", 10919},       {"../etc", 10919},     {"a\\b", 10919},
        {"a:b", 10919},       {"abc.", 10919},       {"tab\there", 10919},
        {"caf\xc3\xa9", 10919},
    };
    for (const Case &each : cases) {
        // Reset for each case, because an accepted ID must leave the number at 0.
        uint32_t textId = 0;
        EXPECT_EQ(CheckUserId(each.userId, &textId), each.textId == 0) << each.userId;
        EXPECT_EQ(textId, each.textId) << each.userId;
    }
}

TEST(TcpipKeys, HostNameAndAddresses) {
    // Zeroed, so names and address slots that are not filled in below are empty texts.
    TcpipAdapter adapters[2] = {};
    strcpy(adapters[0].name, "eth0");
    strcpy(adapters[0].addresses[0], "10.0.0.5");
    strcpy(adapters[0].addresses[1], "10.0.0.6");
    adapters[0].addressCount = 2;
    strcpy(adapters[1].name, "eth1");
    strcpy(adapters[1].addresses[0], "0.0.0.0");
    strcpy(adapters[1].addresses[1], "10.9.9.9");
    adapters[1].addressCount = 2;
    ASSERT_TRUE(WriteTcpipRegistry("mail.example.com", adapters, 2));
    char text[256];
    EXPECT_EQ(ReadTcpipHostName(text, sizeof text), strlen("mail.example.com"));
    EXPECT_STREQ(text, "mail.example.com");
    // An adapter whose first address is 0.0.0.0 has none.
    EXPECT_EQ(ReadTcpipAddresses(text, sizeof text), strlen("10.0.0.5 10.0.0.6"));
    EXPECT_STREQ(text, "10.0.0.5 10.0.0.6");
    // The count leaves out eth1 as well, including its second address 10.9.9.9.
    EXPECT_EQ(CountLocalAddresses(0), 2u);

    // With the adapters swapped, the one without addresses comes first, so the reader must pass
    // over it and go on to the next instead of stopping there.
    std::swap(adapters[0], adapters[1]);
    // Writing again must replace the earlier values, and a host name without a domain must come
    // back without a trailing dot.
    ASSERT_TRUE(WriteTcpipRegistry("bare", adapters, 2));
    ReadTcpipHostName(text, sizeof text);
    EXPECT_STREQ(text, "bare");
    ReadTcpipAddresses(text, sizeof text);
    EXPECT_STREQ(text, "10.0.0.5 10.0.0.6");
}

// ASSERT_TRUE returns from this helper only, not from the test calling it. The stored size counts
// the terminating NUL, as registry strings do.
static void SetString(const char *keyPath, const char *name, const char *value) {
    RegistryKey key;
    ASSERT_TRUE(RegistryCreateKey(keyPath, &key, nullptr));
    RegistrySetValue(key, name, kRegSz, value, (uint32_t)strlen(value) + 1);
    RegistryCloseKey(key);
}

TEST(InstallerLibrary, HostsAndUsersGoToTheServersStore) {
    ASSERT_TRUE(OpenUserDatabase());
    HostRecord host = {};
    // The name must be unknown at this point, or the save below would not show that a new host is
    // created.
    EXPECT_FALSE(LookupHostByName(&host, "steps.example.com"));
    strcpy(host.hostName, "steps.example.com");
    strcpy(host.topDirectory, "C:\\STEPS");
    strcpy(host.addresses, "10.7.0.1");
    host.flags = kHostSystemUsers;
    ASSERT_TRUE(SaveHostRecord(&host));
    HostRecord stored;
    ASSERT_TRUE(LookupHostByName(&stored, "steps.example.com"));
    EXPECT_EQ(stored.flags, kHostSystemUsers);
    EXPECT_STREQ(stored.addresses, "10.7.0.1");
    // The record started with a zero hostId, so this match needs the save to hand the stored ID
    // back to the caller's record.
    EXPECT_EQ(stored.hostId, host.hostId);
    // Saving again changes the flags of the same host.
    host.flags = 0;
    ASSERT_TRUE(SaveHostRecord(&host));
    ASSERT_TRUE(LookupHostByName(&stored, "steps.example.com"));
    EXPECT_EQ(stored.flags, 0u);

    UserRecord user = {};
    strcpy(user.userName, "walter");
    strcpy(user.fullName, "Walter W");
    strcpy(user.password, "walter-pass-5");
    user.flags = kUserMadeBySetup;
    ASSERT_TRUE(AddUser(&user, &host));
    EXPECT_EQ(user.password[0], '\0');  // wiped once stored
    uint32_t handle = 0;
    EXPECT_TRUE(VerifyPassword(&stored, "walter", "walter-pass-5", 0, "IMAP", 0, &handle));
    EXPECT_FALSE(VerifyPassword(&stored, "walter", "other", 0, "IMAP", 0, &handle));
    UserRecord found;
    // Found in capitals although stored as "walter", so user names are matched without case.
    ASSERT_TRUE(LookupUser(&found, &stored, "WALTER"));
    EXPECT_EQ(found.flags, kUserMadeBySetup);
    // The test never sets this directory; it is made from the host's topDirectory, "users" and the
    // user name.
    EXPECT_STREQ(found.mailDirectory, "C:\\STEPS\\users\\walter");
    // A second user of that name is refused, and so is one without a password.
    strcpy(user.password, "again-pass");
    EXPECT_FALSE(AddUser(&user, &host));
    // Only the name changes here. The case counts on the refused call above having wiped
    // "again-pass" too, which leaves this user without a password.
    strcpy(user.userName, "nopass");
    EXPECT_FALSE(AddUser(&user, &host));

    EXPECT_TRUE(AddAlias(&host, "staff", "listhost.exe steps.example.com staff"));
    // Adding an alias that exists already succeeds, while below a host that was never saved is
    // refused.
    EXPECT_TRUE(AddAlias(&host, "staff", "replaced"));
    HostRecord unknown = {};
    strcpy(unknown.hostName, "nowhere.example.com");
    EXPECT_FALSE(AddAlias(&unknown, "staff", "x"));
}

TEST(InstallerLibrary, OldUsersAreReadOnlyWithTheirPassword) {
    SetString("SOFTWARE\\Tarnwell\\Orvex\\olduser", "Password", "old-pass-1");
    SetString("SOFTWARE\\Tarnwell\\Orvex\\olduser", "FullName", "Old User");
    // This key exists but has no Password value, so the refusal below comes from the missing
    // password and not from a missing key.
    SetString("SOFTWARE\\Tarnwell\\Orvex\\nopassword", "FullName", "No Password");
    // Left uninitialized, so the reader itself has to fill every field compared below.
    UserRecord user;
    ASSERT_TRUE(ReadOldUser(&user, "", "olduser"));
    EXPECT_STREQ(user.userName, "olduser");
    EXPECT_STREQ(user.password, "old-pass-1");
    EXPECT_STREQ(user.fullName, "Old User");
    EXPECT_FALSE(ReadOldUser(&user, "", "nopassword"));
    EXPECT_FALSE(ReadOldUser(&user, "", "missing"));
    // A name that would leave the database's key is never looked up.
    EXPECT_FALSE(ReadOldUser(&user, "", "..\\Global"));
}
