/*
 * Tests INI files at two levels. The ProfileText tests work on strings in memory: finding values,
 * listing names, and edits that must leave the other lines as they were. The Profile fixture goes
 * through real files under the temporary root, where a bare file name means the Windows directory.
 * There a write is checked by the native file's exact text or by reading back with
 * ProfileGetString and ProfileGetInt. The last test lets several processes write to one file at
 * once.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/profile_text.h"
#include "platform/test_root.h"

// Holds one specimen of each awkward form: a key before any section, stray quotes, a key without
// '=', and a second [_global] that differs in case. The name lists and the CR LF edit below spell
// out what follows from these lines, so they must change together.
static const char sampleIni[] =
    "; suite settings\r\n"
    "stray=before any section\r\n"
    "[_GLOBAL]\r\n"
    "MAILDIR = C:\\MAIL  \r\n"
    "HostName=\"  quoted host  \"\r\n"
    "Single='x'\r\n"
    "Mixed=\"half'\r\n"
    "Lonely\"=\"\r\n"
    "Formula=a=b\r\n"
    "BareKey\r\n"
    ";MAILDIR=commented out\r\n"
    "\r\n"
    "[ Pager ]\r\n"
    "Port=3\r\n"
    "[_global]\r\n"
    "MAILDIR=second copy\r\n"
    "Extra=1\r\n";

TEST(ProfileText, ValuesAreFoundWithoutCaseAndTrimmed) {
    struct Case {
        const char *section, *key;
        int found;
        const char *value;
    } cases[] = {
        {"_GLOBAL", "MAILDIR", 1, "C:\\MAIL"},        // blanks trimmed; first section wins
        {"_global", "maildir", 1, "C:\\MAIL"},
        {"_GLOBAL", "HostName", 1, "  quoted host  "},  // quotes removed, blanks inside kept
        {"_GLOBAL", "Single", 1, "x"},
        {"_GLOBAL", "Mixed", 1, "\"half'"},             // unmatched quotes stay
        {"_GLOBAL", "Formula", 1, "a=b"},
        {"_GLOBAL", "BareKey", 1, ""},
        {"pager", "PORT", 1, "3"},                      // section name trimmed
        {"_GLOBAL", "Extra", 0, ""},                    // only in the second copy
        {"_GLOBAL", "stray", 0, ""},
        {"Missing", "Port", 0, ""},
    };
    for (const Case &c : cases) {
        // A value that the lookup is sure to replace, so a key found with empty text, such as
        // BareKey, differs from one left unset.
        std::string value = "<unset>";
        EXPECT_EQ(ProfileFindValue(sampleIni, c.section, c.key, &value), c.found) << c.key;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.key;
        }
    }
    // The explicit length keeps the embedded NULs, at which a plain literal would be cut: 8 bytes
    // for _GLOBAL and 6 for Pager. The second copy adds no entry.
    EXPECT_EQ(ProfileListSections(sampleIni), std::string("_GLOBAL\0Pager\0", 14));
    // The seven names with their NULs add up to 54 bytes. The commented-out line is no key, and
    // Extra is absent because it stands in the second copy.
    EXPECT_EQ(ProfileListKeys(sampleIni, "_Global"),
              std::string("MAILDIR\0HostName\0Single\0Mixed\0Lonely\"\0Formula\0BareKey\0", 54));
    EXPECT_EQ(ProfileListKeys(sampleIni, "Missing"), "");
}

TEST(ProfileText, EditsKeepEveryOtherLine) {
    // [a] is a later copy of [A]. Setting or deleting a key touches the first copy, while deleting
    // the section removes both.
    const std::string text = "; head\n[A]\nkey=1\n; note\n\n[B]\nb=2\n[a]\nkey=dup\n";
    struct Case {
        const char *what, *section, *key, *value;
        // Null when the edit must change nothing, in which case the changed flag must be 0 as
        // well.
        const char *expected;
    } cases[] = {
        {"replace keeps the key's case", "a", "KEY", "new",
         "; head\n[A]\nkey=new\n; note\n\n[B]\nb=2\n[a]\nkey=dup\n"},
        {"new key before the blank line", "A", "other", "v",
         "; head\n[A]\nkey=1\n; note\nother=v\n\n[B]\nb=2\n[a]\nkey=dup\n"},
        {"new section at the end", "C", "c", "3",
         "; head\n[A]\nkey=1\n; note\n\n[B]\nb=2\n[a]\nkey=dup\n[C]\nc=3\n"},
        {"delete a key", "A", "Key", nullptr, "; head\n[A]\n; note\n\n[B]\nb=2\n[a]\nkey=dup\n"},
        {"delete a section and its copies", "a", nullptr, nullptr, "; head\n[B]\nb=2\n"},
        {"delete a missing key", "B", "nothing", nullptr, nullptr},
        {"delete a missing section", "Z", nullptr, nullptr, nullptr},
        {"same value again", "B", "b", "2", nullptr},
    };
    for (const Case &c : cases) {
        // Neither 0 nor 1, so a flag that was never set fails the comparison.
        int changed = -1;
        // A null value deletes the key and a null key deletes the section, including the comments
        // and blank lines inside it. Writing the value already there does not count as a change.
        std::string edited = ProfileEditText(text, c.section, c.key, c.value, &changed);
        EXPECT_EQ(edited, c.expected ? c.expected : text) << c.what;
        EXPECT_EQ(changed, c.expected != nullptr) << c.what;
    }
    // CR LF files stay CR LF, comments and spacing untouched.
    std::string edited = ProfileEditText(sampleIni, "Pager", "Terminal", "555", nullptr);
    std::string expected = sampleIni;
    // The 8 skips the line "Port=3\r\n" itself, so the new key is expected right behind it and
    // before the next section.
    expected.replace(expected.find("Port=3\r\n") + 8, 0, "Terminal=555\r\n");
    EXPECT_EQ(edited, expected);
    EXPECT_EQ(ProfileEditText("", "S", "k", "v", nullptr), "[S]\nk=v\n");
    // A stray CR before the line end belongs to no name: the key written is
    // the one read back, not a second one behind it.
    std::string value;
    edited = ProfileEditText("[S]\nk\r\r\nj= 2\r\r\n", "S", "k", "v", nullptr);
    // The edited text uses LF here, so j drops the CR of its CR LF ending but keeps the stray one
    // and the blank before the 2. Reading trims both away.
    EXPECT_EQ(edited, "[S]\nk=v\nj= 2\r\n");
    EXPECT_EQ(ProfileFindValue(edited, "S", "k", &value), 1);
    EXPECT_EQ(value, "v");
    EXPECT_EQ(ProfileFindValue(edited, "S", "j", &value), 1);
    EXPECT_EQ(value, "2");
}

class Profile : public ::testing::Test {
protected:
    std::string windowsDirectory;
    void SetUp() override {
        // Keeps these tests from touching files outside a temporary root: a fatal failure in SetUp
        // makes googletest skip the test body.
        ASSERT_NE(strstr(MachineRoot(), "/orvex-root-"), nullptr) << MachineRoot();
        windowsDirectory = std::string(MachineRoot()) + "/drive_c/WINDOWS";
    }
    static std::string ReadText(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(Profile, BareNamesLiveInTheWindowsDirectory) {
    // With no file given, the write goes to win.ini.
    ASSERT_TRUE(ProfileWriteString("Pager", "Port", "2", nullptr));
    ASSERT_TRUE(ProfileWriteString("options", "WEBDOCS", "C:\\MAIL\\Web", "watchhost.ini"));
    EXPECT_EQ(ReadText(windowsDirectory + "/win.ini"), "[Pager]\nPort=2\n");
    EXPECT_EQ(ReadText(windowsDirectory + "/watchhost.ini"), "[options]\nWEBDOCS=C:\\MAIL\\Web\n");
    char out[64];
    // The full path in another case reaches the file written above under its bare name. The result
    // is the value's length, 11, without the NUL.
    EXPECT_EQ(ProfileGetString("OPTIONS", "webdocs", "", out, sizeof out, "C:\\windows\\WATCHHOST.INI"), 11u);
    EXPECT_STREQ(out, "C:\\MAIL\\Web");
    EXPECT_EQ(ProfileGetInt("pager", "port", 1, "win.ini"), 2u);

    // A path with a directory is taken as it is.
    mkdir((std::string(MachineRoot()) + "/drive_c/cfg").c_str(), 0755);
    ASSERT_TRUE(ProfileWriteString("_GLOBAL", "MAILDIR", "D:\\Mail", "C:\\cfg\\orvex.ini"));
    EXPECT_EQ(ReadText(std::string(MachineRoot()) + "/drive_c/cfg/orvex.ini"),
              "[_GLOBAL]\nMAILDIR=D:\\Mail\n");
    // A missing directory is not created; the write fails.
    EXPECT_FALSE(ProfileWriteString("_GLOBAL", "MAILDIR", "x", "C:\\nowhere\\orvex.ini"));
}

TEST_F(Profile, DefaultsAndTheCutRules) {
    const char *file = "cuts.ini";
    ASSERT_TRUE(ProfileWriteString("S", "Long", "abcdefgh", file));
    ASSERT_TRUE(ProfileWriteString("S", "Number", " 42abc ", file));
    ASSERT_TRUE(ProfileWriteString("S", "Word", "abc", file));
    ASSERT_TRUE(ProfileWriteString("S", "Empty", "", file));
    ASSERT_TRUE(ProfileWriteString("T", "t", "1", file));

    char out[64];
    memset(out, 'X', sizeof out);
    // A null default acts as an empty one. The X fill makes sure that the terminator was really
    // written.
    EXPECT_EQ(ProfileGetString("S", "Missing", nullptr, out, sizeof out, file), 0u);
    EXPECT_STREQ(out, "");
    // Trailing blanks of the default are dropped, so six characters give four.
    EXPECT_EQ(ProfileGetString("S", "Missing", "dflt  ", out, sizeof out, file), 4u);
    EXPECT_STREQ(out, "dflt");
    // A file that does not exist is read like one without the key.
    EXPECT_EQ(ProfileGetString("Nope", "Long", "d", out, sizeof out, "nofile.ini"), 1u);
    EXPECT_STREQ(out, "d");
    EXPECT_EQ(ProfileGetString("S", "Long", "", out, 5, file), 4u);  // cut: size - 1
    EXPECT_STREQ(out, "abcd");

    // Lists: each name with its NUL, then one more; cut lists end in two NULs at size - 2.
    EXPECT_EQ(ProfileGetString(nullptr, nullptr, "", out, sizeof out, file), 4u);
    EXPECT_EQ(std::string(out, 5), std::string("S\0T\0\0", 5));
    // 5 + 7 + 5 + 6 bytes for the four names and their NULs make 23; the NUL that closes the list
    // is written but not counted.
    EXPECT_EQ(ProfileGetString("s", nullptr, "", out, sizeof out, file), 23u);
    EXPECT_EQ(std::string(out, 24), std::string("Long\0Number\0Word\0Empty\0\0", 24));
    memset(out, 'X', sizeof out);
    // Nine bytes leave seven for names, so "Long", its NUL and "Nu" are followed by the two
    // closing NULs.
    EXPECT_EQ(ProfileGetString("S", nullptr, "", out, 9, file), 7u);
    EXPECT_EQ(std::string(out, 9), std::string("Long\0Nu\0\0", 9));
    EXPECT_EQ(ProfileGetString(nullptr, nullptr, "", out, 5, file), 4u);  // exact fit
    EXPECT_EQ(ProfileGetString("Nope", nullptr, "", out, sizeof out, file), 0u);
    EXPECT_EQ(std::string(out, 2), std::string("\0\0", 2));

    // Leading digits count and the rest is ignored, so " 42abc " gives 42. A value without digits
    // gives 0, whereas an empty or missing one gives the default.
    struct IntCase {
        const char *key;
        int def;
        uint32_t expected;
    } ints[] = {{"Number", 7, 42}, {"Word", 7, 0}, {"Empty", 7, 7}, {"Missing", 9, 9}};
    for (const IntCase &c : ints) EXPECT_EQ(ProfileGetInt("S", c.key, c.def, file), c.expected) << c.key;
}

TEST_F(Profile, WritesDeleteAndRefuseLineBreaks) {
    const char *file = "edits.ini";
    ASSERT_TRUE(ProfileWriteString("A", "k1", "1", file));
    ASSERT_TRUE(ProfileWriteString("A", "k2", "2", file));
    ASSERT_TRUE(ProfileWriteString("B", "k", "3", file));
    ASSERT_TRUE(ProfileWriteString("a", "K1", nullptr, file));
    char out[32];
    // The default comes back with its length, 4, which shows that the delete found k1 although it
    // was named in another case.
    EXPECT_EQ(ProfileGetString("A", "k1", "gone", out, sizeof out, file), 4u);
    EXPECT_STREQ(out, "gone");
    ASSERT_TRUE(ProfileWriteString("b", nullptr, nullptr, file));
    EXPECT_EQ(ReadText(windowsDirectory + "/edits.ini"), "[A]\nk2=2\n");

    std::string before = ReadText(windowsDirectory + "/edits.ini");
    // Each row would write something that reads back differently: a line break makes a second
    // line, "a=b" becomes key a, "A]" closes the header early, "[X]" looks like a section and ";k"
    // like a comment. A blank key trims to nothing, and without a section there is nowhere to
    // write.
    struct Bad {
        const char *section, *key, *value;
    } bad[] = {{"A", "k", "two\nlines"}, {"A", "k\r", "v"}, {"A", "a=b", "v"}, {"A]", "k", "v"},
               {"A", "[X]", "v"},      {"A", ";k", "v"},   {"A", " ", "v"},   {nullptr, "k", "v"}};
    for (const Bad &b : bad) {
        EXPECT_FALSE(ProfileWriteString(b.section, b.key, b.value, file)) << (b.key ? b.key : "");
        EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorInvalidParameter);
    }
    EXPECT_EQ(ReadText(windowsDirectory + "/edits.ini"), before);

    // Deleting from a file that does not exist succeeds and creates nothing.
    EXPECT_TRUE(ProfileWriteString("A", "k", nullptr, "absent.ini"));
    EXPECT_TRUE(ProfileWriteString("A", nullptr, nullptr, "absent.ini"));
    EXPECT_NE(access((windowsDirectory + "/absent.ini").c_str(), F_OK), 0);
}

// The writers share one file, so a write based on text that another has since changed would drop
// that writer's key.
TEST_F(Profile, ConcurrentWritersLoseNothing) {
    const char *file = "race.ini";
    const int writers = 3, count = 40;
    pid_t children[writers];
    for (int w = 0; w < writers; w++) {
        children[w] = fork();
        if (children[w] == 0) {
            int ok = 1;
            for (int i = 0; i < count; i++) {
                char section[16], key[16];
                snprintf(section, sizeof section, "W%d", w);
                snprintf(key, sizeof key, "k%d", i);
                ok &= ProfileWriteString(section, key, "v", file);
            }
            // _exit leaves without running exit handlers or static destructors, which belong to
            // the parent's test run.
            _exit(ok ? 0 : 1);
        }
    }
    for (pid_t pid : children) {
        int status = 0;
        // The children must have ended before the file is read, or the count below could catch a
        // writer halfway.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int w = 0; w < writers; w++) {
        char section[16];
        snprintf(section, sizeof section, "W%d", w);
        char list[1024];
        uint32_t length = ProfileGetString(section, nullptr, "", list, sizeof list, file);
        int keys = 0;
        // Each name in the list carries its own NUL within the returned length, so counting NULs
        // counts keys. Forty short names take 150 bytes, so the list is not cut.
        for (uint32_t i = 0; i < length; i++) keys += list[i] == '\0';
        EXPECT_EQ(keys, count) << section;
    }
}
