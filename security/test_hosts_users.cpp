/*
 * Exercises host and user administration together with the lookups the server uses, against a real
 * store and real directories. Records are made through the administration calls, then read back
 * through lookups and lists, partly by raw byte offset to pin the record layout. Tables of bad
 * input check both the refusal and the wording of its reason. The tests may share one store, so
 * each uses host names of its own and does not count on being first.
 */
#include <cstring>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "security/test_security_support.h"

// The server reads these fields by byte offset, not through the declarations.
static std::string TextAt(const void *record, size_t offset) {
    return std::string((const char *)record + offset);
}
// Copied with memcpy because reading through a cast pointer would break the alignment and aliasing
// rules for an arbitrary offset.
static uint32_t WordAt(const void *record, size_t offset) {
    uint32_t word;
    memcpy(&word, (const char *)record + offset, sizeof word);
    return word;
}

// Lists the stored hosts in the order ListHosts reports them. The callback captures nothing, so
// the vector travels through the context pointer and is cast back inside.
static std::vector<std::string> HostNames() {
    std::vector<std::string> names;
    char error[256];
    EXPECT_TRUE(ListHosts(
        [](const HostRecord *host, void *context) {
            ((std::vector<std::string> *)context)->push_back(host->hostName);
        },
        &names, error, sizeof error))
        << error;
    return names;
}

TEST(HostLookup, BuiltInHostUntilOneIsAddedThenByAddressElseFirstCreated) {
    HostRecord host;
    // Each test program has a fresh root; run alone (as ctest does), the store starts empty.
    if (HostNames().empty()) {
        // The 0x55 fill stands for a caller's uninitialised record: a field the lookup failed to
        // write would show up as a run of 'U' instead of looking empty.
        memset(&host, 0x55, sizeof host);
        EXPECT_EQ(LookupHostByAddress(&host, "10.1.1.1"), 0);
        EXPECT_EQ(TextAt(&host, 0), "localhost");
        // Offset 784 is where the top directory starts. Resizing or moving a field before it makes
        // this fail even though code using the field names still compiles and works.
        EXPECT_EQ(TextAt(&host, 784), "C:\\MAIL");
    }
    AddTestHost("first.example", "10.1.1.1, 10.1.1.2", "C:\\MAIL");
    AddTestHost("second.example", "10.2.2.2", "/srv/second");
    std::vector<std::string> names = HostNames();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names.back(), "second.example");  // listed in the order created
    HostRecord first;
    // The first host may come from another test in the same store, so the expected fallback is
    // read from the store and not assumed to be first.example.
    ASSERT_TRUE(LookupHostByName(&first, names.front().c_str()));
    struct {
        const char *address;
        const char *host;
        const char *topDirectory;
    } cases[] = {
        {"10.2.2.2", "second.example", "/srv/second"},
        {"10.1.1.2", "first.example", "C:\\MAIL"},
        {"10.1.1.1", "first.example", "C:\\MAIL"},
        // Unclaimed addresses go to the first host created.
        {"192.168.9.9", first.hostName, first.topDirectory},
        {"", first.hostName, first.topDirectory},
        {"10.2.2.22", first.hostName, first.topDirectory},  // whole addresses only
    };
    for (const auto &c : cases) {
        memset(&host, 0x55, sizeof host);
        // The result is 1 for the fallback as well; 0 is kept for the built-in host, so callers
        // cannot tell from it whether the address was claimed.
        EXPECT_EQ(LookupHostByAddress(&host, c.address), 1) << c.address;
        EXPECT_EQ(TextAt(&host, 0), c.host) << c.address;
        EXPECT_EQ(TextAt(&host, 784), c.topDirectory) << c.address;
    }
    ASSERT_TRUE(LookupHostByName(&host, "FIRST.example"));
    // The list was given with a blank after the comma and comes back without it, because the
    // normalised form is what gets stored.
    EXPECT_STREQ(host.addresses, "10.1.1.1,10.1.1.2");
}

TEST(HostAdministration, RefusesBadOrConflictingHosts) {
    AddTestHost("taken.example", "10.3.3.3", "C:\\MAIL\\taken");
    struct {
        const char *name;
        const char *addresses;
        const char *topDirectory;
        const char *reason;
    } cases[] = {
        {"TAKEN.example", "10.3.3.4", "C:\\X", "already exists"},
        {"other.example", "10.3.3.3", "C:\\X", "already belongs to host \"taken.example\""},
        {"other.example", "10.4.4.4,10.4.4.4", "C:\\X", "listed twice"},
        {"other.example", "10.4.4", "C:\\X", "bad address"},
        {"other.example", "10.4.4.256", "C:\\X", "bad address"},
        {"other.example", "10.04.4.4", "C:\\X", "bad address"},
        {"other.example", "10.4.4.4,", "C:\\X", "bad address"},
        {"other.example", "host.example", "C:\\X", "bad address"},
        {"other.example", "10.4.4.4", "relative\\dir", "bad top directory"},
        {"other.example", "10.4.4.4", "", "bad top directory"},
        {"bad name", "10.4.4.4", "C:\\X", "bad host name"},
        {"", "10.4.4.4", "C:\\X", "bad host name"},
    };
    for (const auto &c : cases) {
        // Cleared for each case, so that a message left by the row before cannot satisfy the
        // check.
        char error[256] = "";
        EXPECT_EQ(AddHost(c.name, c.addresses, c.topDirectory, error, sizeof error), 0)
            << c.name << " " << c.addresses;
        EXPECT_NE(strstr(error, c.reason), nullptr) << error;
    }
    // Nothing of the refused hosts was kept, not even a half-added one.
    HostRecord host;
    EXPECT_FALSE(LookupHostByName(&host, "other.example"));
    HostRecord unclaimed;
    // Several refused hosts asked for 10.4.4.4. Had one left its address behind, this lookup would
    // not end at the same fallback host as an address nobody ever named.
    LookupHostByAddress(&host, "10.4.4.4");
    LookupHostByAddress(&unclaimed, "10.250.250.250");
    EXPECT_STREQ(host.hostName, unclaimed.hostName);
}

TEST(UserLookup, FindsUsersWithoutCaseOnTheirOwnHostOnly) {
    AddTestHost("mail.example", "10.5.5.5", "C:\\MAIL");
    // The trailing slash is deliberate: the mail directory expected for carol below has no doubled
    // slash.
    AddTestHost("native.example", "10.5.5.6", "/srv/native/");
    AddTestUser("mail.example", "Alice", "alice-secret");
    AddTestUser("native.example", "carol", "carol-secret");
    AddTestUser("native.example", "dave", "dave-secret", "D:\\elsewhere\\dave");

    HostRecord mail, native;
    ASSERT_TRUE(LookupHostByName(&mail, "mail.example"));
    ASSERT_TRUE(LookupHostByName(&native, "native.example"));
    UserRecord user;
    for (const char *name : {"alice", "ALICE", "Alice"}) {
        memset(&user, 0x55, sizeof user);
        ASSERT_NE(LookupUser(&user, &mail, name), 0) << name;
        // Offset 166 holds the mail directory. It follows the spelling given when the user was
        // added, so a login as "ALICE" still leads to the directory named Alice.
        EXPECT_EQ(TextAt(&user, 166), "C:\\MAIL\\users\\Alice");
        EXPECT_EQ(WordAt(&user, 148), 0u);
        EXPECT_STREQ(user.userName, "Alice");
        EXPECT_STREQ(user.password, "");  // never handed out
    }
    // Alice exists on mail.example only, so the name must be matched together with its host.
    EXPECT_EQ(LookupUser(&user, &native, "alice"), 0);
    EXPECT_EQ(LookupUser(&user, &mail, "alic"), 0);
    EXPECT_EQ(LookupUser(&user, &mail, ""), 0);

    ASSERT_NE(LookupUser(&user, &native, "Carol"), 0);
    EXPECT_EQ(TextAt(&user, 166), "/srv/native/users/carol");
    ASSERT_NE(LookupUser(&user, &native, "dave"), 0);
    // A mail directory given explicitly is kept as it is, in place of one built from the host's
    // top directory.
    EXPECT_EQ(TextAt(&user, 166), "D:\\elsewhere\\dave");

    char error[256];
    ASSERT_TRUE(SetUserDisabled("mail.example", "aLiCe", 1, error, sizeof error)) << error;
    ASSERT_NE(LookupUser(&user, &mail, "alice"), 0);
    // The word at offset 148 holds the flags, and bit 0 marks a disabled login. LookupUser still
    // finds such a user; refusing the login is left to VerifyPassword.
    EXPECT_EQ(WordAt(&user, 148) & 1u, 1u);
    ASSERT_TRUE(SetUserDisabled("mail.example", "alice", 0, error, sizeof error)) << error;
    ASSERT_NE(LookupUser(&user, &mail, "alice"), 0);
    EXPECT_EQ(WordAt(&user, 148) & 1u, 0u);

    std::vector<std::string> names;
    ASSERT_TRUE(ListUsers(
        "native.example",
        [](const UserRecord *u, void *context) {
            ((std::vector<std::string> *)context)->push_back(u->userName);
        },
        &names, error, sizeof error));
    EXPECT_EQ(names, (std::vector<std::string>{"carol", "dave"}));

    ASSERT_TRUE(DeleteUser("native.example", "CAROL", error, sizeof error)) << error;
    EXPECT_EQ(LookupUser(&user, &native, "carol"), 0);
}

TEST(UserAdministration, RefusesBadUsersAndReportsWhatIsMissing) {
    AddTestHost("users.example", "10.6.6.6", "C:\\MAIL");
    AddTestUser("users.example", "erin", "erin-secret");
    // One character more than kLongestPassword, the shortest password that must be refused for its
    // length.
    std::string tooLong(33, 'p');
    struct {
        const char *host;
        const char *user;
        const char *password;
        const char *reason;
    } adds[] = {
        {"users.example", "ERIN", "x", "already exists"},
        {"nowhere.example", "frank", "x", "unknown host \"nowhere.example\""},
        {"users.example", "frank", "", "empty password"},
        {"users.example", "frank", tooLong.c_str(), "longer than 32"},
        {"users.example", "..\\frank", "x", "bad user name"},
        {"users.example", "fr ank", "x", "bad user name"},
        {"users.example", ".frank", "x", "bad user name"},
        {"users.example", "", "x", "bad user name"},
    };
    // Since every attempt to add frank is refused, the name stays free, and no later row can fail
    // merely because he already exists.
    for (const auto &c : adds) {
        char error[256] = "";
        EXPECT_EQ(AddUser(c.host, c.user, nullptr, nullptr, c.password, error, sizeof error), 0)
            << c.user;
        EXPECT_NE(strstr(error, c.reason), nullptr) << c.user << ": " << error;
    }
    char error[256] = "";
    EXPECT_EQ(AddUser("users.example", "frank", nullptr, "relative", "x", error, sizeof error), 0);
    EXPECT_NE(strstr(error, "bad mail directory"), nullptr) << error;

    EXPECT_EQ(SetUserDisabled("users.example", "nobody", 1, error, sizeof error), 0);
    EXPECT_NE(strstr(error, "unknown user \"nobody\""), nullptr) << error;
    // Erin does exist, but on users.example, so the host must be reported as the missing part.
    EXPECT_EQ(DeleteUser("nowhere.example", "erin", error, sizeof error), 0);
    EXPECT_NE(strstr(error, "unknown host"), nullptr) << error;
    EXPECT_EQ(SetUserPassword("users.example", "erin", "", error, sizeof error), 0);
    EXPECT_NE(strstr(error, "empty password"), nullptr) << error;
    EXPECT_EQ(
        ListUsers(
            "nowhere.example", [](const UserRecord *, void *) {}, nullptr, error, sizeof error),
        0);
    EXPECT_NE(strstr(error, "unknown host"), nullptr) << error;
}

TEST(EnsureDirectory, CreatesParentsForWindowsAndNativePaths) {
    // ORVEX_ROOT must be set before this runs, as a std::string cannot be built from a null
    // pointer.
    std::string root = getenv("ORVEX_ROOT");
    EXPECT_EQ(EnsureDirectory("C:\\MAIL\\users\\Grace\\sub"), 1);
    char native[kMaxPath * 2];
    // The Windows path is translated separately to learn where the directory should be, so that
    // stat checks the disk itself and not just the returned 1.
    ASSERT_TRUE(TranslatePath("C:\\MAIL\\users\\Grace\\sub", native, sizeof native));
    struct stat status;
    ASSERT_EQ(stat(native, &status), 0) << native;
    EXPECT_TRUE(S_ISDIR(status.st_mode));

    std::string nativePath = root + "/native/a/b";
    EXPECT_EQ(EnsureDirectory(nativePath.c_str()), 1);
    ASSERT_EQ(stat(nativePath.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(EnsureDirectory(nativePath.c_str()), 1);  // already there

    std::string file = root + "/plain-file";
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // the next call.
    std::ofstream(file) << "x";
    // A parent that is a plain file passes the test for existing, so it is not replaced. Creating
    // "below" under it then fails, and the final attribute check yields 0.
    EXPECT_EQ(EnsureDirectory((file + "/below").c_str()), 0);
}
