/*
 * Checks how Windows-style paths become native ones, by calling TranslatePath directly and by
 * running the orvexctl tool. The fixture builds a small tree in mixed case under the temporary
 * machine root, so a result can be compared with the spelling on disk. Two tables feed in paths
 * and compare the native text or the error code, and a third test probes the size of the output
 * buffer. The tool tests start the built program through a shell and judge it by its output and
 * exit status, so they need no fixture tree.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/test_root.h"

// Registered during static initialisation, before RUN_ALL_TESTS starts. googletest takes ownership
// of the object, so nothing here deletes it.
static ::testing::Environment *const testRoot =
    ::testing::AddGlobalTestEnvironment(new TestMachineRoot);

// A fixture tree under C:\ with names in mixed case.
class TranslatePathTest : public ::testing::Test {
protected:
    std::string drive;
    void SetUp() override {
        drive = std::string(MachineRoot()) + "/drive_c";
        MakeTestTree(drive, {"MAIL/", "MAIL/Inbox.mbx", "MAIL/Users/", "MAIL/Users/Bob/"});
    }
};

TEST_F(TranslatePathTest, MapsDrivesSeparatorsCaseAndDots) {
    std::string root = MachineRoot();
    // Components that exist take the spelling on disk; after a missing one the caller's spelling
    // stays, so C:\mail\NoSuch\bob ends in MAIL/NoSuch/bob. Dots are resolved on the text, which
    // is why C:\nosuch\..\mail works without a nosuch directory. Surplus ".." stops at the drive,
    // but a relative native result keeps it: a\..\..\b gives ../b.
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {"C:\\MAIL\\x", drive + "/MAIL/x"},
        {"c:/mail/INBOX.MBX", drive + "/MAIL/Inbox.mbx"},
        {"C:\\mail\\users\\BOB\\New.TXT", drive + "/MAIL/Users/Bob/New.TXT"},
        {"C:\\mail\\NoSuch\\bob", drive + "/MAIL/NoSuch/bob"},
        {"C:\\Mail\\.\\Users\\..\\inbox.mbx\\", drive + "/MAIL/Inbox.mbx"},
        {"C:\\MAIL\\..\\..\\..\\x", drive + "/x"},
        {"C:\\nosuch\\..\\mail\\inbox.mbx", drive + "/MAIL/Inbox.mbx"},
        {"C:..\\mail", drive + "/MAIL"},
        {"C:", drive},
        {"C:\\", drive},
        {"\\mail\\inbox.mbx", drive + "/MAIL/Inbox.mbx"},
        {"D:\\Data", root + "/drive_d/Data"},
        {"z:\\", root + "/drive_z"},
        {drive + "\\mail/users\\bob", drive + "/MAIL/Users/Bob"},
        {"/srv/../..//x/./y", "/x/y"},
        {"/", "/"},
        {"a\\..\\..\\b", "../b"},
    };
    for (const Case &c : cases) {
        char native[4096];
        // ASSERT, because after a refused call native may hold no string to compare.
        ASSERT_EQ(TranslatePath(c.path.c_str(), native, sizeof native), 1) << c.path;
        EXPECT_EQ(std::string(native), c.expected) << c.path;
    }
}

TEST_F(TranslatePathTest, RefusesMalformedAndOverLongInput) {
    // 3 + 128 + 1 + 127 characters make 259, one below kMaxPath, so that limit counts the closing
    // NUL.
    std::string longest = "C:\\" + std::string(128, 'a') + "\\" + std::string(127, 'b');
    ASSERT_EQ(longest.size(), kMaxPath - 1);
    std::string tooLong = longest + "b";
    // Also 259 characters in all, so the whole length passes and the single component of 256 is
    // what gets refused.
    std::string longName = "C:\\" + std::string(256, 'n');
    // 402 characters: a native path may exceed kMaxPath, though its components are held to the
    // same limit as those of a Windows path.
    std::string nativeLong = "/" + std::string(200, 'd') + "/" + std::string(200, 'e');
    struct Case {
        std::string path;
        uint32_t error;  // 0: accepted
    } cases[] = {
        {longest, 0},
        {tooLong, kErrorFilenameExcedRange},
        {longName, kErrorFilenameExcedRange},
        {"/" + std::string(256, 'n'), kErrorFilenameExcedRange},
        {nativeLong, 0},
        {"", kErrorInvalidName},
        {"C:\\a\x01" "b", kErrorInvalidName},
        {"/tmp/a\nb", kErrorInvalidName},
        {"1:\\x", kErrorInvalidName},
        {"\\\\server\\share\\x", kErrorInvalidName},
        {"C:\\a*b", kErrorInvalidName},
        {"C:\\a?b", kErrorInvalidName},
        {"C:\\a:b", kErrorInvalidName},
        {"C:\\a<b>", kErrorInvalidName},
    };
    for (const Case &c : cases) {
        char native[4096];
        // Cleared so that a code left by an earlier row cannot pass for this one's.
        SetLastErrorCode(0);
        int ok = TranslatePath(c.path.c_str(), native, sizeof native);
        EXPECT_EQ(ok, c.error == 0 ? 1 : 0) << c.path;
        if (c.error) {
            EXPECT_EQ(GetLastErrorCode(), c.error) << c.path;
        }
    }
}

TEST_F(TranslatePathTest, ResultThatDoesNotFitIsRefusedWithoutOverflow) {
    std::string expected = drive + "/MAIL/Inbox.mbx";
    char native[512];
    memset(native, 'X', sizeof native);
    // This size has room for the text but not for its NUL, so it is the largest that must fail;
    // one byte more succeeds below.
    ASSERT_EQ(TranslatePath("C:\\mail\\inbox.mbx", native, expected.size()), 0);
    EXPECT_EQ(GetLastErrorCode(), kErrorFilenameExcedRange);
    EXPECT_EQ(native[expected.size()], 'X');  // nothing written past the buffer
    ASSERT_EQ(TranslatePath("C:\\mail\\inbox.mbx", native, expected.size() + 1), 1);
    EXPECT_EQ(std::string(native), expected);
}

TEST(OrvexctlPath, PrintsTheNativePathUnderTheRoot) {
    const char *bin = getenv("ORVEX_BIN");
    ASSERT_NE(bin, nullptr);
    std::string command = std::string("ORVEX_ROOT=/tmp/orvex-path-check '") + bin +
                          "/orvexctl' path 'C:\\MAIL\\x' 2>&1";
    FILE *out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[512] = "";
    ASSERT_NE(fgets(line, sizeof line, out), nullptr);
    EXPECT_EQ(pclose(out), 0);
    EXPECT_STREQ(line, "/tmp/orvex-path-check/drive_c/MAIL/x\n");

    // The order of the redirections matters: stderr is first joined to the pipe, then stdout alone
    // is sent away. The other way round both would be discarded.
    command = std::string("'") + bin + "/orvexctl' path 'C:\\bad*name' 2>&1 >/dev/null";
    out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string error;
    while (fgets(line, sizeof line, out)) error += line;
    EXPECT_NE(pclose(out), 0);
    EXPECT_NE(error.find("orvexctl: "), std::string::npos);
    // An empty text would pass here too, as both sides become npos; the check above rules that
    // out.
    EXPECT_EQ(error.find('\n'), error.size() - 1);  // one line
}
