/*
 * Tests the path from an information file to installed files: opening the file, adding its
 * sections to the copy list, running the copy and checking the result code, the text drawn on
 * stderr and the files in the target. The CopyList fixture builds a small distribution and opens
 * its information file before each of its tests. Record, set as the progress hook, notes what is
 * on screen at each step and can interrupt the copy. Two plain tests cover the progress gauge and
 * the removal of a file.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/files.h"
#include "setupkit/test_support.h"

namespace {

struct CopyList : ToolkitTest {
    std::string source, target, infPath;

    void SetUp() override {
        ToolkitTest::SetUp();
        source = Directory("dist");
        // Each test installs somewhere of its own.
        target = std::string(MachineRoot()) + "/installed-" + testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir((source + "/web").c_str(), 0777);
        WriteFile(source + "/IMAPHOST", "server image");
        // The execute bits are set here so that the first test can check that they survive the
        // copy.
        chmod((source + "/IMAPHOST").c_str(), 0755);
        WriteFile(source + "/orvexctl", "tool");
        WriteFile(source + "/web/up.gif", "GIF89a");
        WriteFile(source + "/setupuien.LRC", "texts");
        infPath = source + "/ntorvsvc.inf";
        // The entries cover a name alone, a separate target with a comment after it, a quoted
        // target and a blank line. The file named under [Broken] is never created, so a copy that
        // includes that section has a missing source.
        WriteFile(infPath,
                  "; the distribution\n"
                  "[Files]\n"
                  "IMAPHOST\n"
                  "orvexctl, tools\\orvexctl   ; into a subdirectory\n"
                  "web\\up.gif, \"Web\\up.gif\"\n"
                  "\n"
                  "[enres]\n"
                  "setupuien.LRC\n"
                  "[Broken]\n"
                  "missing.dll\n");
        ASSERT_EQ(FOpenInf(infPath.c_str(), 1, 0), 1);
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the installation ends before the base fixture is
        // torn down.
        TerminateInstall();
        ToolkitTest::TearDown();
    }
};

struct Progress {
    std::vector<size_t> done;
    std::vector<std::string> boards;  // the billboard shown at each step
    // The number of finished files at which Record interrupts the copy; 0 lets it run to the end.
    size_t quitAt = 0;
};

void Record(size_t done, size_t total, const char *, void *context) {
    Progress *progress = (Progress *)context;
    progress->done.push_back(done);
    std::string board;
    // Looks through the frame's children for a dialog with text in item 1001. The text is cut to
    // 12 characters, just enough for "This product", and a step with no billboard records an empty
    // string.
    for (WindowHandle child = WindowGetFirstChild(HwndFrame()); child; child = WindowGetNextSibling(child)) {
        char text[64] = "";
        if (DialogIsDialog(child)) DialogGetItemText(child, 1001, text, sizeof text);
        if (text[0]) board = std::string(text).substr(0, 12);
    }
    progress->boards.push_back(board);
    if (progress->quitAt && done == progress->quitAt) raise(SIGINT);  // Ctrl-C
    (void)total;
}

TEST_F(CopyList, SectionsAreCopiedWithProgressAndBillboards) {
    ResetCopyList();
    // The directories end in a slash here and have none in the next call, so both ways of joining
    // a path are covered.
    ASSERT_TRUE(FAddSectionFilesToCopyList("Files", (source + "/").c_str(), (target + "/").c_str()));
    // The file spells this section [enres], so the lookup must ignore case.
    ASSERT_TRUE(FAddSectionFilesToCopyList("ENRES", source.c_str(), target.c_str()));
    EXPECT_FALSE(FAddSectionFilesToCopyList("GRRES", source.c_str(), target.c_str()));
    // Three files from [Files] and one from [enres]; the refused section added nothing.
    ASSERT_EQ(SetupCopyListLength(), 4u);
    char from[512], to[512];
    ASSERT_TRUE(SetupCopyListEntry(1, from, sizeof from, to, sizeof to));
    EXPECT_EQ(std::string(from), source + "/orvexctl");
    // The list keeps the backslash from the information file, while the copied file is later read
    // at tools/orvexctl, so the separator is turned only when the copy is made.
    EXPECT_EQ(std::string(to), target + "/tools\\orvexctl");

    std::string ui = SetupUiFile();
    FAddToBillboardList(ui.c_str(), 5001, "FModelessDlgProc", 5);
    FAddToBillboardList(ui.c_str(), 5003, "FModelessDlgProc", 5);
    ProSetPos(180, 130);
    Progress progress;
    SetupCopySetProgressHook(Record, &progress);
    // The gauge and the billboards are drawn on stderr, so it is captured for the checks below.
    testing::internal::CaptureStderr();
    int result = GrcCopyFilesInCopyList(HinstFrame());
    std::string drawn = testing::internal::GetCapturedStderr();
    ASSERT_EQ(result, kGrcOkay) << drawn;

    EXPECT_EQ(ReadFile(target + "/IMAPHOST"), "server image");
    struct stat st;
    ASSERT_EQ(stat((target + "/IMAPHOST").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);  // programs stay runnable
    EXPECT_EQ(ReadFile(target + "/tools/orvexctl"), "tool");
    EXPECT_EQ(ReadFile(target + "/Web/up.gif"), "GIF89a");
    EXPECT_EQ(ReadFile(target + "/setupuien.LRC"), "texts");
    EXPECT_FALSE(PathExists((target + "/IMAPHOST.setup-part").c_str()));

    // Four files give five reports: one before the first file and one after each.
    EXPECT_EQ(progress.done, (std::vector<size_t>{0, 1, 2, 3, 4}));
    // Half the copy under each billboard, the first up from the start.
    EXPECT_EQ(progress.boards, (std::vector<std::string>{"", "This product", "This product", "Remember!\n\n ",
                                                         "Remember!\n\n "}));
    EXPECT_NE(drawn.find("[##############################] 100%"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("This product includes"), std::string::npos) << drawn;
    // The billboards are children of the frame, so any child still there after the copy fails the
    // test.
    for (WindowHandle child = WindowGetFirstChild(HwndFrame()); child; child = WindowGetNextSibling(child))
        ADD_FAILURE() << "billboard left on screen";

    // A second copy replaces what is there, also a read-only file.
    WriteFile(source + "/IMAPHOST", "newer image");
    PathSetReadOnly((target + "/IMAPHOST").c_str(), 1);
    // Without the hook, the second copy adds nothing to progress.
    SetupCopySetProgressHook(nullptr, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(GrcCopyFilesInCopyList(HinstFrame()), kGrcOkay);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadFile(target + "/IMAPHOST"), "newer image");
}

TEST_F(CopyList, AMissingSourceCopiesNothingAndAQuitStopsTheCopy) {
    ResetCopyList();
    ASSERT_TRUE(FAddSectionFilesToCopyList("Files", source.c_str(), target.c_str()));
    ASSERT_TRUE(FAddSectionFilesToCopyList("Broken", source.c_str(), target.c_str()));
    testing::internal::CaptureStderr();
    EXPECT_EQ(GrcCopyFilesInCopyList(HinstFrame()), kGrcSourceMissing);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("missing.dll"), std::string::npos) << said;
    // The missing file is last in the list, yet not even the target directory exists, which shows
    // that the sources are checked before anything is copied.
    EXPECT_FALSE(PathExists(target.c_str()));

    ResetCopyList();
    EXPECT_EQ(SetupCopyListLength(), 0u);
    ASSERT_TRUE(FAddSectionFilesToCopyList("Files", source.c_str(), target.c_str()));
    Progress progress;
    // The interrupt comes in the report after the first file, so IMAPHOST is already in place and
    // orvexctl is not.
    progress.quitAt = 1;
    SetupCopySetProgressHook(Record, &progress);
    testing::internal::CaptureStderr();
    EXPECT_EQ(GrcCopyFilesInCopyList(HinstFrame()), kGrcUserQuit);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(PathExists((target + "/IMAPHOST").c_str()));
    EXPECT_FALSE(PathExists((target + "/tools/orvexctl").c_str()));

    // Without the frame's instance nothing is copied.
    EXPECT_EQ(GrcCopyFilesInCopyList(0), kGrcNoInstall);
}

TEST_F(CopyList, MalformedOrMissingInformationFilesAreRefused) {
    struct {
        const char *text;
        // The result FOpenInf must return: 1 when the text is accepted, 0 when it is refused.
        int opens;
    } cases[] = {
        {"[Files]\nIMAPHOST\n", 1},
        {"IMAPHOST\n[Files]\n", 0},            // a file before any section
        {"[Files\nIMAPHOST\n", 0},             // an unclosed section name
        {"[Files]\na, b, c\n", 0},             // three fields
        {"[Files]\n\"unclosed\n", 0},
        {"[Files] ; comment\n, dest\n", 0},    // no source
        {"; only comments\n\n", 1},
    };
    std::string path = Directory("infs") + "/case.inf";
    for (const auto &each : cases) {
        WriteFile(path, each.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(FOpenInf(path.c_str(), 1, 0), each.opens) << each.text;
        testing::internal::GetCapturedStderr();
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(FOpenInf((source + "/none.inf").c_str(), 1, 0), 0);
    testing::internal::GetCapturedStderr();
    // The last file that opened held only comments and the one after it was missing, so no [Files]
    // section is found. The fixture's own file, which has one, is no longer in use.
    EXPECT_FALSE(FAddSectionFilesToCopyList("Files", source.c_str(), target.c_str()));
}

// Width counts only the places between the brackets. Marks and percentage are both cut down to
// whole numbers: 1 of 3 at width 10 gives 3 marks and 33%. A total of 0 is a case of its own,
// since nothing can be divided by it.
TEST(ProgressGauge, FillsInProportion) {
    struct {
        size_t done, total;
        int width;
        const char *drawn;
    } cases[] = {
        {0, 4, 10, "[          ]   0%"},
        {1, 3, 10, "[###       ]  33%"},
        {2, 4, 10, "[#####     ]  50%"},
        {4, 4, 10, "[##########] 100%"},
        {9, 4, 4, "[####] 100%"},  // more than all is all
        {0, 0, 4, "[####] 100%"},  // nothing to copy is done
    };
    for (const auto &each : cases) {
        char out[64];
        FormatProgressGauge(each.done, each.total, each.width, out, sizeof out);
        EXPECT_STREQ(out, each.drawn) << each.done << "/" << each.total;
    }
}

TEST(RemoveFile, ReadOnlyAndMissingFiles) {
    std::string path = std::string(MachineRoot()) + "/orvex.cpl";
    WriteFile(path, "applet");
    PathSetReadOnly(path.c_str(), 1);
    // The read-only mark set above must not prevent the removal.
    EXPECT_EQ(YnrcRemoveFile(path.c_str(), 256), kYnrcYes);
    EXPECT_FALSE(PathExists(path.c_str()));
    // The file is already gone by now, and removing a missing file still counts as success.
    EXPECT_EQ(YnrcRemoveFile(path.c_str(), 256), kYnrcYes);
}

}  // namespace

namespace {

TEST_F(CopyList, TheDistributionInstallsFromItsInformationFile) {
    const char *bin = getenv("ORVEX_BIN");
    // The test needs ORVEX_BIN in the environment to find the distribution, and fails when it is
    // not set.
    ASSERT_NE(bin, nullptr);
    std::string dist = std::string(bin) + "/../distribution";
    // Takes the place of the small information file that SetUp opened.
    ASSERT_EQ(FOpenInf((dist + "/ntorvsvc.inf").c_str(), 1, 0), 1);
    // All eight sections must be present, but only three of them are copied below.
    for (const char *section : {"Files", "ENRES", "GRRES", "FRRES", "JPRES", "KNRES", "F351", "F35"})
        EXPECT_TRUE(SetupInfHasSection(section)) << section;

    ResetCopyList();
    for (const char *section : {"Files", "ENRES", "F351"})
        ASSERT_TRUE(FAddSectionFilesToCopyList(section, (dist + "/").c_str(), target.c_str()));
    testing::internal::CaptureStderr();
    int result = GrcCopyFilesInCopyList(HinstFrame());
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(result, kGrcOkay) << said;
    for (const char *file : {"IMAPHOST", "orvexctl", "orvmsg.dll", "orvimapen.LRC", "setupuien.LRC", "liborvexsec.so"}) {
        struct stat st;
        EXPECT_EQ(stat((target + "/" + file).c_str(), &st), 0) << file;
    }
    // The server program must still be executable once it is installed.
    EXPECT_EQ(access((target + "/IMAPHOST").c_str(), X_OK), 0);
}

}  // namespace
