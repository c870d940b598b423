/*
 * Tests a registry that is kept as REGEDIT4 text in one hive file. The RegistryText tests format
 * and parse hives in memory, including the line number and wording of each fault. The Registry
 * fixture removes the hive file before each test and then works through key handles, often
 * comparing their answers with the file's text. A handle stands for a path and the file is the
 * state that handles, threads and processes share. Several tests therefore change the file behind
 * an open handle, from written text or from child processes, and expect the next call to notice.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/registry_text.h"
#include "platform/test_root.h"

static std::string HivePath() {
    char path[PATH_MAX];
    RegistryHivePath(path, sizeof path);
    return path;
}

static std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Puts a hive in place without the registry functions. The directory may not exist yet, so it is
// made first; mkdir creates one level, and its failure on an existing directory is ignored. The
// stream closes on return, so the text is complete before the next registry call reads it.
static void WriteText(const std::string &path, const std::string &text) {
    std::string directory = path.substr(0, path.rfind('/'));
    mkdir(directory.c_str(), 0755);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Passes the value's four bytes in host order. The tests that look at raw bytes expect the lowest
// byte first.
static int SetDword(RegistryKey key, const char *name, uint32_t value) {
    return RegistrySetValue(key, name, kRegDword, &value, sizeof value);
}

// size goes in as the capacity and comes back as the length of the data. The NUL of a stored
// string is part of that data, so "dflt" comes back as five characters. "<error>" stands for a
// failed query, including one whose data exceeds the 512 bytes.
static std::string QueryText(RegistryKey key, const char *name) {
    char data[512];
    uint32_t size = sizeof data, type = 0;
    if (!RegistryQueryValue(key, name, &type, data, &size)) return "<error>";
    return std::string(data, size);
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        // The program's temporary root (test_root.h), never a real machine's hive.
        ASSERT_NE(strstr(MachineRoot(), "/orvex-root-"), nullptr) << MachineRoot();
        // Reached after the check above has passed, so a hive outside the temporary root is never
        // removed. Each test thus starts without a hive file.
        unlink(HivePath().c_str());
    }
};

// ---- the .reg text ----

static RegistryHive SampleHive() {
    RegistryHive hive;
    RegistryKeyRecord *key = RegistryAddKey(&hive, "SOFTWARE\\Tarnwell\\Orvex\\Global", nullptr);
    std::string longBinary;
    // Counting to 300 covers the 256 byte values and begins again, and makes the value long enough
    // to need several lines of text.
    for (int i = 0; i < 300; i++) longBinary.push_back((char)i);
    // The lengths are explicit because the data holds NULs of its own. Some values fit no simple
    // notation: a dword of two bytes, a string without its NUL, and one with a line break. They
    // must come back byte for byte all the same.
    key->values = {
        {"", kRegSz, std::string("default\0", 8)},
        {"TopDir", kRegExpandSz, std::string("%SystemRoot%\\Mail\0", 19)},
        {"Quoted \"name\" \\ here", kRegSz, std::string("a \"b\" \\c\\\0", 10)},
        {"Port", kRegDword, std::string("\x8f\x00\x00\x00", 4)},
        {"Short", kRegDword, std::string("\x01\x02", 2)},
        {"List", kRegMultiSz, std::string("one\0two words\0\0", 15)},
        {"Empty", kRegBinary, ""},
        {"Long", kRegBinary, longBinary},
        {"Lines", kRegSz, std::string("first\nsecond\0", 13)},
        {"NoNul", kRegSz, "raw"},
        {"Nothing", kRegNone, "\x7f"},
        {"Bytes", kRegSz, std::string("caf\xc3\xa9\0", 6)},
    };
    // A key without values must survive the round trip as well, and the ']' in its name must not
    // be taken for the end of the header.
    RegistryAddKey(&hive, "SOFTWARE\\Empty key [x]", nullptr);
    // The empty path is the root key itself.
    RegistryAddKey(&hive, "", nullptr)->values.push_back({"AtRoot", kRegSz, std::string("r\0", 2)});
    return hive;
}

// Keys may be compared in any order, but values are compared by position, as their order is kept
// in the text.
static void ExpectSameHive(const RegistryHive &a, const RegistryHive &b) {
    // With equal sizes, finding each key of a in b proves that the sets match, so no second pass
    // from b is needed.
    ASSERT_EQ(a.size(), b.size());
    for (const auto &entry : a) {
        auto other = b.find(entry.first);
        ASSERT_NE(other, b.end()) << entry.second.path;
        EXPECT_EQ(entry.second.path, other->second.path);
        // ASSERT, because the loop indexes b's values by the number in a. It leaves this function
        // alone; the calling test goes on.
        ASSERT_EQ(entry.second.values.size(), other->second.values.size()) << entry.second.path;
        for (size_t i = 0; i < entry.second.values.size(); i++) {
            const RegistryValueRecord &x = entry.second.values[i], &y = other->second.values[i];
            EXPECT_EQ(x.name, y.name);
            EXPECT_EQ(x.type, y.type) << x.name;
            EXPECT_EQ(x.data, y.data) << x.name;
        }
    }
}

TEST(RegistryText, EveryValueKindRoundTrips) {
    RegistryHive hive = SampleHive();
    std::string text = FormatRegistryText(hive);
    RegistryHive parsed;
    size_t line = 0;
    char problem[200] = "";
    ASSERT_TRUE(ParseRegistryText(text, &parsed, &line, problem, sizeof problem))
        << "line " << line << ": " << problem << "\n" << text;
    ExpectSameHive(hive, parsed);
    // Formatting the parsed hive gives the same text again, so rewriting a file does not make it
    // drift.
    EXPECT_EQ(FormatRegistryText(parsed), text);

    // rfind with position 0 can match nowhere but at the start, which makes it a test for a
    // prefix.
    EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
    // The newline at each end of these patterns ties the match to a whole line.
    EXPECT_NE(text.find("\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwell\\Orvex\\Global]\n"), std::string::npos);
    EXPECT_NE(text.find("\n@=\"default\"\n"), std::string::npos);
    EXPECT_NE(text.find("\n\"Quoted \\\"name\\\" \\\\ here\"=\"a \\\"b\\\" \\\\c\\\\\"\n"),
              std::string::npos);
    // The stored bytes 8f 00 00 00 are read lowest first and printed as one number.
    EXPECT_NE(text.find("\n\"Port\"=dword:0000008f\n"), std::string::npos);
    EXPECT_NE(text.find("\n\"List\"=hex(7):6f,6e,65,00,74,77,6f,20,77,6f,72,64,73,00,00\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n\"Empty\"=hex:\n"), std::string::npos);
    // A line break cannot stand inside a quoted string that occupies one line, so this string is
    // written as hex with its type number, 1.
    EXPECT_NE(text.find("\n\"Lines\"=hex(1):"), std::string::npos);
    EXPECT_NE(text.find("\n\"TopDir\"=hex(2):"), std::string::npos);
    // The 300-byte value alone takes 899 characters as hex with commas, so staying within 80
    // proves that the writer breaks such values over continuation lines.
    std::istringstream lines(text);
    std::string oneLine;
    while (std::getline(lines, oneLine)) EXPECT_LE(oneLine.size(), 80u) << oneLine;
}

TEST(RegistryText, ReadsHandWrittenForms) {
    // CR LF endings, comments, blanks around '=', upper-case hex, merged sections.
    const char *text =
        "REGEDIT4\r\n\r\n; a comment\r\n[HKEY_LOCAL_MACHINE\\A\\B]\r\n"
        "\"x\" = dword:2A\r\n\"bin\"=hex:01, FF,\\\r\n    0a\r\n"
        "[hkey_local_machine\\a\\b]\r\n\"X\"=\"again\"\r\n";
    RegistryHive hive;
    size_t line = 0;
    char problem[200] = "";
    ASSERT_TRUE(ParseRegistryText(text, &hive, &line, problem, sizeof problem)) << line << problem;
    // The hive is indexed by the folded path, so a lookup has to fold first. The record itself
    // keeps the spelling met first, here A\B.
    const RegistryKeyRecord &key = hive.at(RegistryFoldPath("A\\B"));
    EXPECT_EQ(key.path, "A\\B");
    // The parent exists although no section names it.
    EXPECT_NE(hive.find(RegistryFoldPath("a")), hive.end());
    ASSERT_EQ(key.values.size(), 2u);
    EXPECT_EQ(key.values[0].name, "x");
    // The later "X" meets the earlier "x" in the merged key: it replaces type and data, so the
    // dword becomes a string, while the first spelling and the position stay.
    EXPECT_EQ(key.values[0].type, (uint32_t)kRegSz);
    EXPECT_EQ(key.values[0].data, std::string("again\0", 6));
    // The backslash at the line end joins the next line, whose indentation is skipped.
    EXPECT_EQ(key.values[1].data, "\x01\xff\x0a");
}

TEST(RegistryText, FaultsAreReportedWithTheirLine) {
    // One character over the limit; the key path below goes one over its own.
    std::string tooLongName = "\"" + std::string(kMaxValueName + 1, 'n') + "\"=\"x\"";
    std::string tooLongKey = "[HKEY_LOCAL_MACHINE\\" + std::string(kMaxKeyPath + 1, 'k') + "]";
    struct Case {
        std::string text;
        size_t line;
        // A fragment that the message must contain, so the rest of its wording is free to change.
        const char *words;
    } cases[] = {
        {"", 1, "header"},
        {"[HKEY_LOCAL_MACHINE\\A]\n", 1, "header"},
        {"REGEDIT4\n\"x\"=\"y\"\n", 2, "before the first key"},
        {"REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"unterminated\n", 4, "unterminated"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"a\\qb\"\n", 3, "escape"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"a\" junk\n", 3, "after the closing quote"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:123456789\n", 3, "dword"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:12g\n", 3, "dword"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=hex:01,02,\\\n  03,zz\n", 4, "hex byte"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=hex:01,\\\n", 3, "end of the file"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=hex(2:00\n", 3, "hex(type)"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=-\n", 3, "deletion"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"\n", 3, "'='"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n", 2, "outside"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\n", 2, "']'"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 2, "bad key path"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\nstray words\n", 3, "unrecognised"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n" + tooLongName + "\n", 3, "too long"},
        {"REGEDIT4\n" + tooLongKey + "\n", 2, "too long"},
    };
    for (const Case &c : cases) {
        RegistryHive hive;
        size_t line = 0;
        char problem[200] = "";
        EXPECT_FALSE(ParseRegistryText(c.text, &hive, &line, problem, sizeof problem)) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
        EXPECT_NE(strstr(problem, c.words), nullptr) << c.text << " gave: " << problem;
    }
}

// ---- the registry functions ----

TEST_F(Registry, KeysAndValuesIgnoreCaseAndKeepTheirOwn) {
    RegistryKey key;
    int created = -1;
    // The missing parents are created along the way; SOFTWARE is opened by itself further down.
    ASSERT_TRUE(RegistryCreateKey("SOFTWARE\\Tarnwell\\Orvex", &key, &created));
    EXPECT_EQ(created, 1);
    RegistryKey again;
    // Another spelling opens the same key, which the created flag reports as 0.
    ASSERT_TRUE(RegistryCreateKey("software\\TARNWELL\\orvex", &again, &created));
    EXPECT_EQ(created, 0);
    RegistryCloseKey(again);

    ASSERT_TRUE(SetDword(key, "MultiFlag", 1));
    ASSERT_TRUE(SetDword(key, "MULTIFLAG", 2));  // same value, first spelling kept
    // A null name means the default value, also reachable as "" and written as '@' in the file.
    // The 5 includes the NUL.
    ASSERT_TRUE(RegistrySetValue(key, nullptr, kRegSz, "dflt", 5));
    RegistryKey opened;
    ASSERT_TRUE(RegistryOpenKey("Software\\tarnwell\\ORVEX", &opened));
    uint32_t type = 0, value = 0, size = sizeof value;
    ASSERT_TRUE(RegistryQueryValue(opened, "multiflag", &type, &value, &size));
    EXPECT_EQ(type, (uint32_t)kRegDword);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(QueryText(opened, ""), std::string("dflt\0", 5));

    char name[64];
    uint32_t dataSize = 0;
    // Without a data buffer the call reports just the name, type and size. Values come in the
    // order they were first set, so the default value follows at index 1.
    ASSERT_TRUE(RegistryEnumValue(opened, 0, name, sizeof name, &type, nullptr, &dataSize));
    EXPECT_STREQ(name, "MultiFlag");
    EXPECT_EQ(dataSize, 4u);
    ASSERT_TRUE(RegistryEnumValue(opened, 1, name, sizeof name, &type, nullptr, &dataSize));
    EXPECT_STREQ(name, "");
    EXPECT_FALSE(RegistryEnumValue(opened, 2, name, sizeof name, &type, nullptr, &dataSize));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorNoMoreItems);

    RegistryKey parent;
    ASSERT_TRUE(RegistryOpenKey("SOFTWARE", &parent));
    ASSERT_TRUE(RegistryCreateKey("SOFTWARE\\alpha", &again, nullptr));
    RegistryCloseKey(again);
    ASSERT_TRUE(RegistryCreateKey("SOFTWARE\\Tarnwell Two", &again, nullptr));
    RegistryCloseKey(again);
    std::vector<std::string> names;
    for (uint32_t i = 0; RegistryEnumKey(parent, i, name, sizeof name); i++) names.push_back(name);
    // Makes sure that the loop stopped because the list ran out and not for some other failure.
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorNoMoreItems);
    // Direct children alone are listed, so Orvex is missing. The order ignores case: by plain byte
    // values "alpha" would come after "Tarnwell".
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Tarnwell", "Tarnwell Two"}));
    // Eight characters and a NUL do not fit in five bytes, and the call fails instead of handing
    // back a cut name.
    EXPECT_FALSE(RegistryEnumKey(parent, 1, name, 5));  // "Tarnwell" does not fit
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorMoreData);

    EXPECT_FALSE(RegistryOpenKey("SOFTWARE\\Missing", &again));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorFileNotFound);
    EXPECT_FALSE(RegistryQueryValue(opened, "Missing", &type, nullptr, &size));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorFileNotFound);

    std::string hive = ReadText(HivePath());
    // The file shows what the handles reported: the first spelling of the name, the latest number,
    // and the default value in second place.
    EXPECT_NE(hive.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwell\\Orvex]\n\"MultiFlag\"=dword:00000002\n@=\"dflt\"\n"),
              std::string::npos)
        << hive;
    RegistryCloseKey(key);
    RegistryCloseKey(opened);
    RegistryCloseKey(parent);
    // A handle can be closed once; the second attempt is refused as invalid.
    EXPECT_FALSE(RegistryCloseKey(parent));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorInvalidHandle);
}

TEST_F(Registry, QueryReportsTheSizeItNeeds) {
    RegistryKey key;
    ASSERT_TRUE(RegistryCreateKey("Q", &key, nullptr));
    ASSERT_TRUE(RegistrySetValue(key, "Text", kRegSz, "hello", 6));
    uint32_t type = 0, size = 0;
    // With a null buffer the call succeeds and reports the size, so a caller can ask first and
    // allocate afterwards.
    ASSERT_TRUE(RegistryQueryValue(key, "Text", &type, nullptr, &size));
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(type, (uint32_t)kRegSz);
    char small[5] = "????";
    size = sizeof small;
    // One byte short: the call fails, size turns from 5 into the 6 that are needed, and the buffer
    // is left untouched.
    EXPECT_FALSE(RegistryQueryValue(key, "Text", &type, small, &size));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorMoreData);
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(small, "????");
    char exact[6];
    // size is both input and output, so it is set afresh before each call that passes a buffer.
    size = sizeof exact;
    ASSERT_TRUE(RegistryQueryValue(key, "Text", &type, exact, &size));
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(exact, "hello");
    RegistryCloseKey(key);
}

TEST_F(Registry, DeletingKeysAndValues) {
    RegistryKey child, parent;
    ASSERT_TRUE(RegistryCreateKey("Top\\Child", &child, nullptr));
    ASSERT_TRUE(RegistryOpenKey("Top", &parent));
    ASSERT_TRUE(SetDword(parent, "p", 1));
    ASSERT_TRUE(SetDword(child, "c", 1));

    // A key with subkeys is refused, not deleted along with them, so a tree has to be taken down
    // from the leaves.
    EXPECT_FALSE(RegistryDeleteKey("TOP"));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorKeyHasChildren);
    // The empty path names the root, which cannot be deleted.
    EXPECT_FALSE(RegistryDeleteKey(""));
    EXPECT_FALSE(RegistryDeleteKey("Top\\Nothing"));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorFileNotFound);

    ASSERT_TRUE(RegistryDeleteValue(child, "C"));
    EXPECT_FALSE(RegistryDeleteValue(child, "c"));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorFileNotFound);
    // Set again so that the key is deleted while holding a value, which would give away a
    // recreated key that is not empty.
    ASSERT_TRUE(SetDword(child, "c", 1));
    ASSERT_TRUE(RegistryDeleteKey("top\\child"));
    ASSERT_TRUE(RegistryDeleteKey("top"));

    // A handle names its key by path: once the key is gone, it says so.
    uint32_t type, size = 4, value;
    // The handle is still open, so the error is "deleted" and neither "invalid handle" nor "not
    // found".
    EXPECT_FALSE(RegistryQueryValue(parent, "p", &type, &value, &size));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorKeyDeleted);
    EXPECT_FALSE(SetDword(parent, "p", 2));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorKeyDeleted);
    char name[32];
    EXPECT_FALSE(RegistryEnumKey(parent, 0, name, sizeof name));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorKeyDeleted);

    // Recreated, it holds none of the old values.
    RegistryKey fresh;
    // Creating the child brings back its parent too. Both old handles then work again without
    // being reopened, since their paths exist once more, and both report no values.
    ASSERT_TRUE(RegistryCreateKey("Top\\Child", &fresh, nullptr));
    EXPECT_FALSE(RegistryEnumValue(parent, 0, name, sizeof name, &type, nullptr, &size));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorNoMoreItems);
    EXPECT_FALSE(RegistryEnumValue(child, 0, name, sizeof name, &type, nullptr, &size));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorNoMoreItems);
    RegistryCloseKey(fresh);
    RegistryCloseKey(child);
    RegistryCloseKey(parent);
}

TEST_F(Registry, OverlongNamesAndDataAreRefused) {
    // The longest path and value name are allowed in full; the variants beside them lie just
    // beyond the limits.
    std::string longestPath(kMaxKeyPath, 'k');
    std::string tooLongPath = "A\\" + std::string(kMaxKeyPath, 'k');
    std::string longestName(kMaxValueName, 'v');
    std::string tooLongName(kMaxValueName + 1, 'v');
    RegistryKey key;
    ASSERT_TRUE(RegistryCreateKey(longestPath.c_str(), &key, nullptr));
    ASSERT_TRUE(SetDword(key, longestName.c_str(), 1));
    // Taken after the valid writes, so that the comparison further down shows that no refused call
    // altered the file.
    std::string before = ReadText(HivePath());

    RegistryKey other;
    EXPECT_FALSE(RegistryCreateKey(tooLongPath.c_str(), &other, nullptr));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorFilenameExcedRange);
    EXPECT_FALSE(RegistryOpenKey(tooLongPath.c_str(), &other));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorFilenameExcedRange);
    EXPECT_FALSE(RegistryDeleteKey(tooLongPath.c_str()));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorFilenameExcedRange);

    struct Refused {
        const char *what;
        // A doubled backslash would leave a component without a name, and a line break or control
        // character would not fit in a header line of the text format.
        const char *path;
    } badPaths[] = {{"empty component", "A\\\\B"}, {"line break", "A\nB"}, {"control", "A\x01"}};
    for (const Refused &bad : badPaths) {
        EXPECT_FALSE(RegistryCreateKey(bad.path, &other, nullptr)) << bad.what;
        EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorInvalidParameter) << bad.what;
    }

    EXPECT_FALSE(SetDword(key, tooLongName.c_str(), 1));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorInvalidParameter);
    EXPECT_FALSE(SetDword(key, "two\nlines", 1));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorInvalidParameter);
    // One byte over the limit. The same buffer serves again below, with one byte less, for the
    // largest value allowed.
    std::vector<char> big(kMaxValueData + 1, 'x');
    EXPECT_FALSE(RegistrySetValue(key, "big", kRegBinary, big.data(), (uint32_t)big.size()));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorInvalidParameter);
    EXPECT_EQ(ReadText(HivePath()), before);

    // The largest value is accepted and comes back whole.
    ASSERT_TRUE(RegistrySetValue(key, "big", kRegBinary, big.data(), (uint32_t)kMaxValueData));
    // The buffer is one byte larger than the data, so the size that comes back must be the value's
    // own and not the capacity passed in.
    uint32_t type, size = (uint32_t)big.size();
    std::vector<char> back(big.size());
    ASSERT_TRUE(RegistryQueryValue(key, "big", &type, back.data(), &size));
    EXPECT_EQ(size, (uint32_t)kMaxValueData);
    EXPECT_EQ(memcmp(back.data(), big.data(), kMaxValueData), 0);
    RegistryCloseKey(key);
}

TEST_F(Registry, DamagedHiveIsReportedAndLeftAlone) {
    const std::string damaged =
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Keep]\n\"a\"=dword:00000001\n\"b\"=hex:01,0x\n";
    WriteText(HivePath(), damaged);
    RegistryKey key;
    // The undamaged key cannot be opened either: one bad line makes the whole hive unusable.
    EXPECT_FALSE(RegistryOpenKey("Keep", &key));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorRegistryCorrupt);
    char problem[200];
    ASSERT_GT(RegistryLastProblem(problem, sizeof problem), 0u);
    EXPECT_EQ(strncmp(problem, "HKLM.reg line 5: ", 17), 0) << problem;

    // Writing is refused as well. A new file made from what could be parsed would lose the rest
    // for good.
    EXPECT_FALSE(RegistryCreateKey("Keep\\New", &key, nullptr));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorRegistryCorrupt);
    EXPECT_FALSE(RegistryDeleteKey("Keep"));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorRegistryCorrupt);
    std::string text;
    EXPECT_FALSE(RegistryExport(&text));
    EXPECT_EQ(ReadText(HivePath()), damaged);

    // A handle opened before the damage cannot write through it either.
    WriteText(HivePath(), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Keep]\n");
    ASSERT_TRUE(RegistryOpenKey("Keep", &key));
    WriteText(HivePath(), damaged);
    // The handle was opened on a good file. The write still fails, which shows that it goes by the
    // file as it is now.
    EXPECT_FALSE(SetDword(key, "c", 3));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorRegistryCorrupt);
    EXPECT_FALSE(RegistryDeleteValue(key, "a"));
    EXPECT_EQ(ReadText(HivePath()), damaged);

    // Once repaired, it is used again.
    WriteText(HivePath(), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Keep]\n\"a\"=dword:00000001\n");
    // The handle from before the damage is good again at once, without being reopened.
    ASSERT_TRUE(SetDword(key, "c", 3));
    EXPECT_EQ(QueryText(key, "a"), std::string("\x01\0\0\0", 4));
    RegistryCloseKey(key);
}

// Runs body in a child process; returns the child's pid.
template <typename Body>
static pid_t RunChild(Body body) {
    pid_t pid = fork();
    // _exit keeps the child from running the parent's exit handlers and static destructors. A true
    // result from body becomes status 0.
    if (pid == 0) _exit(body() ? 0 : 1);
    return pid;
}

// Folds the outcome into one number: the exit status, 128 plus the signal for a killed child, or
// -1 if the wait failed. Zero therefore means a normal end with success.
static int WaitChild(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(Registry, ChangesOfOtherProcessesAreSeen) {
    RegistryKey key;
    ASSERT_TRUE(RegistryCreateKey("Shared", &key, nullptr));
    ASSERT_TRUE(SetDword(key, "n", 1));
    uint32_t type, value = 0, size = 4;
    ASSERT_TRUE(RegistryQueryValue(key, "n", &type, &value, &size));
    EXPECT_EQ(value, 1u);
    // Same size, possibly the same inode and time stamp: still seen.
    pid_t pid = RunChild([] {
        // The child opens a handle of its own, and the parent's handle must then see the change.
        // The stored number is written with eight digits either way, so the file keeps its length.
        RegistryKey k;
        return RegistryOpenKey("Shared", &k) && SetDword(k, "n", 2);
    });
    ASSERT_EQ(WaitChild(pid), 0);
    size = 4;
    ASSERT_TRUE(RegistryQueryValue(key, "n", &type, &value, &size));
    EXPECT_EQ(value, 2u);
    pid = RunChild([] { return RegistryDeleteKey("Shared"); });
    ASSERT_EQ(WaitChild(pid), 0);
    // A deletion by another process is reported to an open handle just like one made in this
    // process.
    EXPECT_FALSE(RegistryQueryValue(key, "n", &type, &value, &size));
    EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorKeyDeleted);
    RegistryCloseKey(key);
}

// Sets v0, v1 and so on in order and stops at the first failure, so what is stored runs from v0
// without a gap; the test with killed writers relies on that. Returns 1 when the values were set
// and the key closed.
static int WriteNumberedValues(const char *path, int count) {
    RegistryKey key;
    if (!RegistryCreateKey(path, &key, nullptr)) return 0;
    for (int i = 0; i < count; i++) {
        char name[16];
        snprintf(name, sizeof name, "v%d", i);
        if (!SetDword(key, name, (uint32_t)i)) return 0;
    }
    return RegistryCloseKey(key);
}

TEST_F(Registry, ConcurrentWritersLoseNothing) {
    const int writers = 4, count = 100;
    std::vector<pid_t> children;
    for (int w = 0; w < writers; w++) {
        // The children are forked before any thread starts. A forked child has the calling thread
        // alone, so a lock held by another thread at that moment would stay locked in it for ever.
        children.push_back(RunChild([w] {
            char path[32];
            snprintf(path, sizeof path, "Race\\Process%d", w);
            return WriteNumberedValues(path, count);
        }));
    }
    // Threads of this process write at the same time.
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; t++) {
        // t is captured by value because the loop moves on while the thread runs.
        threads.emplace_back([t] {
            char path[32];
            snprintf(path, sizeof path, "Race\\Thread%d", t);
            EXPECT_TRUE(WriteNumberedValues(path, count / 2));
        });
    }
    // Threads and children must have finished before the hive is read, or keys could still lack
    // values.
    for (std::thread &thread : threads) thread.join();
    for (pid_t pid : children) EXPECT_EQ(WaitChild(pid), 0);

    std::string text = ReadText(HivePath());
    RegistryHive hive;
    size_t line;
    char problem[200];
    ASSERT_TRUE(ParseRegistryText(text, &hive, &line, problem, sizeof problem)) << problem;
    // Indices 0 to 3 are the processes with 100 values each, 4 and 5 the two threads with 50 each.
    // A change made from an outdated copy of the hive would show as a smaller count.
    for (int w = 0; w < writers + 2; w++) {
        char path[32];
        if (w < writers) snprintf(path, sizeof path, "Race\\Process%d", w);
        else snprintf(path, sizeof path, "Race\\Thread%d", w - writers);
        auto key = hive.find(RegistryFoldPath(path));
        ASSERT_NE(key, hive.end()) << path;
        EXPECT_EQ(key->second.values.size(), (size_t)(w < writers ? count : count / 2)) << path;
    }
}

TEST_F(Registry, KilledWritersNeverTearTheHive) {
    RegistryKey keep;
    ASSERT_TRUE(RegistryCreateKey("Stable", &keep, nullptr));
    // A value from before the killings, which must outlive them in each round.
    ASSERT_TRUE(SetDword(keep, "kept", 7));
    RegistryCloseKey(keep);
    for (int round = 0; round < 12; round++) {
        pid_t pid = RunChild([round] {
            char path[32];
            snprintf(path, sizeof path, "Killed\\Round%d", round);
            // Far more values than can be written before the kill, so the signal meets a writer at
            // work. If the child did finish, the expected 137 would not come back.
            return WriteNumberedValues(path, 100000);
        });
        // Delays from 5 to 25 ms in steps of 4, each used twice, so that the kill lands at
        // different points of the writing.
        usleep(5000 + 4000 * (round % 6));
        kill(pid, SIGKILL);
        EXPECT_EQ(WaitChild(pid), 128 + SIGKILL);

        RegistryHive hive;
        size_t line;
        char problem[200];
        // The file is parsed directly, with no registry call in between that could hide or mend a
        // torn text.
        ASSERT_TRUE(ParseRegistryText(ReadText(HivePath()), &hive, &line, problem, sizeof problem))
            << "round " << round << " line " << line << ": " << problem;
        ASSERT_EQ(hive.at(RegistryFoldPath("Stable")).values.size(), 1u);
        // Each writer set v0, v1, ... in turn: what survives is an unbroken run.
        for (int r = 0; r <= round; r++) {
            char path[32];
            snprintf(path, sizeof path, "Killed\\Round%d", r);
            auto key = hive.find(RegistryFoldPath(path));
            // A writer may die before its key reaches the file, so a missing key is no failure.
            if (key == hive.end()) continue;
            const std::vector<RegistryValueRecord> &values = key->second.values;
            for (size_t i = 0; i < values.size(); i++) {
                std::string name = "v";
                name += std::to_string(i);
                // A gap or a wrong order would mean that a later change was stored without an
                // earlier one. Earlier rounds are checked again, because later writers changed the
                // same file.
                ASSERT_EQ(values[i].name, name) << path;
            }
        }
    }
    // The lock died with its holders: writing still works.
    RegistryKey key;
    ASSERT_TRUE(RegistryOpenKey("Stable", &key));
    EXPECT_TRUE(SetDword(key, "after", 1));
    RegistryCloseKey(key);
}
