/*
 * Checks that message texts are found by library selector and number, that they format with the
 * inserts listed for them, and that fixed fallback texts come back when a text or library is not
 * there. The fixture loads the libraries before each of its tests and releases them afterwards, so
 * a test that needs them unloaded releases them itself. The one test outside the fixture starts
 * this same program again from another directory and judges the outcome by the child's exit code.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/message_format.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "server/language.h"
#include "server/log.h"

namespace {

// How a text is used: shown or placed inside another line as it is, or
// formatted as a whole log line with inserts of the given kinds
// ('n' number, 't' text), %1 being the thread id where the first is 'n'.
enum TextUse { kBare, kLogLine, kFormat };

// One letter in inserts stands for one insert, in order: {3, 10768, kLogLine, "nttt"} is text
// 10768 of library 3, taking a number and then three texts. For kBare rows the string is empty and
// is not read.
struct TextCase {
    uint32_t selector;
    uint32_t number;
    TextUse use;
    const char *inserts;
};

const TextCase textCases[] = {
    {1, 10009, kBare, ""}, {1, 10010, kBare, ""},
    {2, 10215, kBare, ""}, {2, 10216, kBare, ""}, {2, 10231, kBare, ""},
    {2, 10236, kBare, ""}, {2, 10723, kBare, ""}, {2, 10724, kBare, ""},
    {2, 10733, kBare, ""}, {2, 10754, kBare, ""}, {2, 10775, kBare, ""},
    {2, 10793, kBare, ""}, {2, 10796, kBare, ""}, {2, 10826, kBare, ""},
    {2, 10888, kLogLine, "n"}, {2, 11536, kFormat, "n"}, {2, 11592, kBare, ""},
    {2, 11603, kBare, ""}, {2, 11607, kBare, ""}, {2, 11608, kBare, ""},
    {2, 11647, kLogLine, "nn"}, {2, 11653, kBare, ""}, {2, 11678, kLogLine, "nn"},
    {2, 11679, kLogLine, "nn"}, {2, 11705, kBare, ""},
    {3, 10059, kFormat, "t"}, {3, 10768, kLogLine, "nttt"}, {3, 10815, kBare, ""},
    {3, 11222, kLogLine, "t"}, {3, 11224, kLogLine, "nttn"}, {3, 11225, kLogLine, "nttn"},
    {3, 11227, kLogLine, "nt"}, {3, 11228, kLogLine, "nt"}, {3, 11229, kLogLine, "nt"},
    {3, 11230, kLogLine, "nt"}, {3, 11231, kLogLine, "nt"}, {3, 11232, kLogLine, "n"},
    {3, 11233, kLogLine, "ntnn"}, {3, 11234, kLogLine, "nt"}, {3, 11235, kLogLine, "n"},
    {3, 11249, kLogLine, "t"}, {3, 11250, kLogLine, "ntn"}, {3, 11251, kLogLine, "t"},
    {3, 11252, kLogLine, "ntnnn"}, {3, 11253, kLogLine, "nttt"}, {3, 11255, kLogLine, "ntnnn"},
    {3, 11269, kLogLine, "nt"}, {3, 11270, kLogLine, "t"}, {3, 11276, kBare, ""},
    {3, 11552, kLogLine, "n"},
};

class LanguageTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, but TearDown still runs.
    void SetUp() override {
        char path[512];
        uint32_t selector = 0;
        ASSERT_EQ(LoadLanguageLibraries(path, sizeof path, &selector), 1) << path;
    }
    // FallbackTexts and AnUnbuiltLanguageFallsBackToEnglish have already released the libraries
    // when they end, so a second release in a row has to be accepted.
    void TearDown() override { ReleaseLanguageLibraries(); }
};

TEST_F(LanguageTest, EveryTextIsInItsLibraryAndTakesItsInserts) {
    for (const TextCase &c : textCases) {
        // Names the row in a failure, as in 3:10768, since the whole table runs inside one test.
        SCOPED_TRACE(std::to_string(c.selector) + ":" + std::to_string(c.number));
        char text[kMessageTextSize];
        // An ASSERT ends the whole test, so rows after a missing text are not tried; the EXPECTs
        // further down let the loop go on.
        ASSERT_EQ(LoadMessageText(c.selector, c.number, text), 1) << text;
        ASSERT_NE(text[0], '\0');
        std::string_view view(text);
        if (c.use == kBare) {
            // Shown or inserted as it is, so it must not hold inserts.
            EXPECT_EQ(view.find('%'), std::string_view::npos) << text;
            continue;
        }
        // Owns the strings that the text inserts point to, so it must live until FormatMessageText
        // has run.
        std::vector<std::string> texts;
        std::vector<MessageInsert> inserts;
        for (size_t i = 0; c.inserts[i]; i++) {
            if (c.inserts[i] == 't') {
                texts.push_back("insert" + std::to_string(i + 1));
                // The pointer stays null for now. A later push_back can move the strings in texts,
                // and with them the characters a pointer taken here would refer to.
                inserts.push_back(InsertText(nullptr));
            } else {
                // Each number differs by its position, so a swapped or dropped insert shows: the
                // third insert of "ntn" is 0x1002.
                inserts.push_back(InsertNumber(0x1000 + i));
            }
        }
        // texts holds the 't' inserts only, hence its own index t. For "nttn", inserts[1] gets
        // texts[0], "insert2", and inserts[2] gets texts[1], "insert3".
        for (size_t i = 0, t = 0; c.inserts[i]; i++)
            if (c.inserts[i] == 't') inserts[i].text = texts[t++].c_str();

        char out[2048];
        ASSERT_GT(FormatMessageText(text, inserts.data(), inserts.size(), out, sizeof out), 0u)
            << text;
        std::string_view line(out);
        for (const std::string &t : texts) EXPECT_NE(line.find(t), std::string_view::npos) << out;
        for (size_t i = 0; c.inserts[i]; i++) {
            if (c.inserts[i] != 'n') continue;
            char hex[16], decimal[16];
            // The text itself decides how a number is shown, so either form passes: for the first
            // insert 00001000 or 4096.
            snprintf(hex, sizeof hex, "%08zx", 0x1000 + i);
            snprintf(decimal, sizeof decimal, "%zu", 0x1000 + i);
            EXPECT_TRUE(line.find(hex) != line.npos || line.find(decimal) != line.npos)
                << "insert " << i + 1 << " missing from " << out;
        }
        if (c.use == kLogLine) {
            // The log knows event lines by this opening bracket, as test_log.cpp shows. A text
            // that lost it would be written only while the trace is on.
            if (c.inserts[0] == 'n') {
                EXPECT_EQ(line[0], '(') << out;
            }
            EXPECT_EQ(line.back(), '\n') << out;
        }
    }
}

// A failed lookup returns 0 but still fills the buffer. The wording differs by cause: a number the
// library lacks, or no library for the selector.
TEST_F(LanguageTest, FallbackTexts) {
    char text[kMessageTextSize];
    EXPECT_EQ(LoadMessageText(3, 99999, text), 0);
    EXPECT_STREQ(text, "DEBUG - Unable to load string 99999");
    EXPECT_EQ(LoadMessageText(7, 10009, text), 0);
    EXPECT_STREQ(text, "DEBUG - App Dll not loaded");

    // From here on library 1 is absent, and unlike libraries 2 and 3 it is not loaded on demand.
    ReleaseLanguageLibraries();
    EXPECT_EQ(LoadMessageText(1, 10009, text), 0);
    EXPECT_STREQ(text, "DEBUG - App Dll not loaded");
    // The other two are loaded for the one call only.
    EXPECT_EQ(LoadMessageText(2, 11653, text), 1) << text;
    EXPECT_EQ(LoadMessageText(3, 10815, text), 1) << text;
    // Null after two successful lookups, so the libraries loaded for those calls were not kept.
    EXPECT_EQ(LanguageLibrary(2), nullptr);
    EXPECT_EQ(LanguageLibrary(3), nullptr);
}

TEST_F(LanguageTest, SocketErrorTextCarriesTheNumber) {
    std::string text = SocketErrorText(10054);
    EXPECT_NE(text.find("10054"), std::string::npos) << text;
}

TEST_F(LanguageTest, AnUnbuiltLanguageFallsBackToEnglish) {
    // The fixture has loaded the libraries under the caller's locale; they must go before they can
    // be loaded under another one.
    ReleaseLanguageLibraries();
    const char *saved = getenv("LC_ALL");
    // Copied at once, because the setenv calls below may invalidate the pointer from getenv.
    std::string savedValue = saved ? saved : "";
    for (const char *locale : {"de_DE.UTF-8", "ja_JP.UTF-8"}) {
        SCOPED_TRACE(locale);
        setenv("LC_ALL", locale, 1);
        char path[512] = "";
        uint32_t selector = 0;
        EXPECT_EQ(LoadLanguageLibraries(path, sizeof path, &selector), 1) << path;
        char text[kMessageTextSize];
        EXPECT_EQ(LoadMessageText(1, 10009, text), 1);
        EXPECT_STREQ(text, "IMAPHOST");
        ReleaseLanguageLibraries();
    }
    // saved is only compared with null here, to tell a variable that was unset from one that was
    // empty.
    if (saved)
        setenv("LC_ALL", savedValue.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

// Runs a copy of this test program from a directory without the libraries;
// the copy, seeing ORVEX_LANGUAGE_CHILD, checks the texts it gets there.
TEST(LanguageLibraries, MissingLibrariesGiveTheFallbackTexts) {
    char directory[512];
    ProgramDirectory(directory, sizeof directory);
    // Parent and child run this same body; the variable selects the child's half.
    if (getenv("ORVEX_LANGUAGE_CHILD")) {
        char path[512] = "";
        uint32_t selector = 0;
        EXPECT_EQ(LoadLanguageLibraries(path, sizeof path, &selector), 0);
        // On failure the selector and path report which library could not be loaded and the file
        // that was tried.
        EXPECT_EQ(selector, (uint32_t)kLibraryCdl);
        EXPECT_EQ(std::string(path), std::string(directory) + "/orvcdlen.LRC");
        char text[kMessageTextSize];
        EXPECT_EQ(LoadMessageText(3, 10768, text), 0);
        EXPECT_EQ(std::string(text),
                  "DEBUG - Unable to load DLL " + std::string(directory) + "/orvcsten.LRC");
        EXPECT_EQ(LoadMessageText(1, 10009, text), 0);
        EXPECT_STREQ(text, "DEBUG - App Dll not loaded");
        // Without this return the child would go on to copy and start the program itself.
        return;
    }
    namespace fs = std::filesystem;
    fs::path lonely = fs::path(getenv("ORVEX_ROOT")) / "lonely";
    fs::create_directories(lonely);
    char program[512];
    ProgramFileName(program, sizeof program);
    fs::path copy = lonely / "language_child";
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);

    // Appended, not a literal prepended to a temporary: GCC 12 at -O3 warns
    // falsely of an overlapping copy there.
    std::string commandLine(1, '"');
    // The quotes keep a path with spaces in one argument, and the filter limits the child to this
    // test.
    commandLine += copy.string();
    commandLine += "\" --gtest_filter=LanguageLibraries.MissingLibrariesGiveTheFallbackTexts";
    // Set only around the start. If it stayed set, a repeated run in this process would take the
    // child's half.
    setenv("ORVEX_LANGUAGE_CHILD", "1", 1);
    ProcessId pid = 0;
    int started = ProcessStart(commandLine.c_str(), 0, &pid);
    unsetenv("ORVEX_LANGUAGE_CHILD");
    ASSERT_EQ(started, 1);
    // Starts at 99 so that a code that was not filled in cannot pass for success.
    uint32_t exitCode = 99;
    ASSERT_EQ(ProcessWait(pid, 30000, &exitCode), 1);
    // gtest exits with a nonzero code when an expectation fails, which is how the child's checks
    // reach the parent.
    EXPECT_EQ(exitCode, 0u);
    fs::remove_all(lonely);
}

}  // namespace
