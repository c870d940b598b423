/*
 * Exercises sealing a short secret under a key file in the user's home and opening it again. The
 * fixture points HOME at a folder named after the running test, so the first Protect there makes
 * the key that later calls read. The tests then alter the sealed text, the key or the modes on
 * disk and check the return value together with the last error code.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/data_protection.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace {

// Each test has a home of its own under the machine root.
class DataProtection : public ::testing::Test {
protected:
    std::string home;
    void SetUp() override {
        home = std::string(MachineRoot()) + "/home-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir(home.c_str(), 0700);
        setenv("HOME", home.c_str(), 1);
    }
    std::string Protect(const std::string &secret) {
        char out[512];
        EXPECT_EQ(ProtectUserData(secret, out, sizeof out), 1);
        return out;
    }
    std::string KeyFolder() { return home + "/.orvex-keys"; }
};

}  // namespace

TEST_F(DataProtection, RoundTripsAndHidesTheSecret) {
    for (std::string secret : {std::string(""), std::string("hunter2"), std::string("14charpassword"),
                               std::string("caf\xc3\xa9 \x01\x7f")}) {
        std::string sealed = Protect(secret);
        EXPECT_TRUE(IsProtectedUserData(sealed));
        // The size function counts the terminating zero, hence the + 1.
        EXPECT_LE(sealed.size() + 1, ProtectedUserDataSize(secret.size()));
        // An empty string is found at position 0 of whatever is searched, so the check would fail
        // for it without meaning anything.
        if (!secret.empty()) {
            EXPECT_EQ(sealed.find(secret), std::string::npos);
        }
        EXPECT_NE(Protect(secret), sealed);  // a fresh nonce each time
        char out[64];
        ASSERT_EQ(UnprotectUserData(sealed, out, sizeof out), 1);
        EXPECT_EQ(std::string(out), secret);
    }
    struct stat st;
    ASSERT_EQ(stat(KeyFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((KeyFolder() + "/user.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
}

TEST_F(DataProtection, PlainValuesPassUnchanged) {
    char out[32];
    for (const char *plain : {"", "hunter2", "orvexdp", "ORVEXDP1:abc"}) {
        ASSERT_EQ(UnprotectUserData(plain, out, sizeof out), 1) << plain;
        EXPECT_STREQ(out, plain);
    }
    // The text has 16 characters and needs 17 bytes with its zero.
    EXPECT_EQ(UnprotectUserData("longer than four", out, 4), 0);
    EXPECT_EQ(GetLastErrorCode(), kErrorInsufficientBuffer);
}

TEST_F(DataProtection, AlteredOrForeignValuesFail) {
    std::string sealed = Protect("hunter2");
    std::string flipped = sealed;
    // A reference into flipped, so the assignment below changes the string itself. Swapping to A
    // or B guarantees a different character that is still a base64 letter, which leaves the
    // content wrong but not the alphabet.
    char &middle = flipped[flipped.size() / 2 + 5];
    middle = middle == 'A' ? 'B' : 'A';
    std::string cases[] = {
        flipped,
        sealed.substr(0, sealed.size() - 1),
        sealed + "A",
        std::string(kProtectedPrefix),
        std::string(kProtectedPrefix) + "!!!not base64!!!",
        std::string(kProtectedPrefix) + sealed.substr(kProtectedPrefix.size(), 20),
    };
    for (const std::string &value : cases) {
        // Filled beforehand so that the empty string at the end proves the failing call cleared
        // the buffer.
        char out[64] = "untouched";
        // Reset so that the code left by the previous case cannot satisfy the check.
        SetLastErrorCode(0);
        EXPECT_EQ(UnprotectUserData(value, out, sizeof out), 0) << value;
        EXPECT_EQ(GetLastErrorCode(), kErrorInvalidData) << value;
        EXPECT_STREQ(out, "");
    }

    // Another key (another user's file, or a lost one) opens nothing.
    std::string keyPath = KeyFolder() + "/user.key";
    ASSERT_EQ(unlink(keyPath.c_str()), 0);
    Protect("makes a new key");
    char out[64];
    EXPECT_EQ(UnprotectUserData(sealed, out, sizeof out), 0);
    EXPECT_EQ(GetLastErrorCode(), kErrorInvalidData);
}

TEST_F(DataProtection, RefusesAKeyOthersCanReach) {
    std::string sealed = Protect("hunter2");
    char out[600];
    // The path is appended to the key folder; an empty one means the folder itself.
    struct Case {
        const char *path;
        mode_t mode;
    } cases[] = {{"", 0755}, {"/user.key", 0644}};
    for (const Case &c : cases) {
        std::string path = KeyFolder() + c.path;
        // The right mode is put back after each case, so the second one tests the file's mode
        // alone and the final opening succeeds.
        mode_t good = c.path[0] ? 0600 : 0700;
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        EXPECT_EQ(UnprotectUserData(sealed, out, sizeof out), 0) << path;
        EXPECT_EQ(ProtectUserData("x", out, sizeof out), 0) << path;
        EXPECT_EQ(GetLastErrorCode(), kErrorAccessDenied) << path;
        chmod(path.c_str(), good);
    }
    ASSERT_EQ(UnprotectUserData(sealed, out, sizeof out), 1);
    EXPECT_STREQ(out, "hunter2");
    // One byte less than the seven letters of the secret call for.
    EXPECT_EQ(ProtectUserData("hunter2", out, ProtectedUserDataSize(7) - 1), 0);
    EXPECT_EQ(GetLastErrorCode(), kErrorInsufficientBuffer);
}
