/*
 * Drives dialogs through the dialog runner and checks what each answer leaves behind: symbols
 * written by the dialog procedures, return values, the dialogs still on screen and the answer
 * sections still unused. A typical test loads a script or pipes text into standard input, shows a
 * dialog, then reads DLGEVENT and ButtonChecked. Script, symbols, dialogs and environment are
 * shared by the whole process, so the order of steps within a test matters: a showing uses up the
 * next section for its dialog, and later checks depend on what earlier showings consumed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>
#include <string>

#include "platform/current_directory.h"
#include "platform/test_root.h"
#include "setupkit/test_support.h"

// GoogleTest takes ownership of the environment, so it must not be deleted here. The variable
// exists so that the registration runs during static initialisation, before any test starts.
static ::testing::Environment *const testRoot =
    ::testing::AddGlobalTestEnvironment(new TestMachineRoot);

namespace {

struct DialogRunner : ToolkitTest {
    std::string library = SetupUiFile();

    // The same library serves for the dialog and its help. With help left at 0 the help procedure
    // name is null as well.
    int Show(uint32_t id, const char *procedure, uint32_t help = 0) {
        return FDoDialogExt(HwndFrame(), library.c_str(), id, procedure, library.c_str(), help,
                            help ? "FHelpDlgProc" : nullptr);
    }
    // Sets the symbols the options dialog starts from; call it before Show.
    void InstallOptions(const char *preset, bool greyOthers) {
        FSetSymbolValue("RadioDefault", preset);
        // Removed first so that a call without greying does not inherit the list of an earlier
        // call.
        FRemoveSymbol("OptionsGreyed");
        if (greyOthers) {
            // An empty value reads as an empty list, so the appended items make a list of exactly
            // " ", "2" and "3", which leaves option 1 usable.
            FSetSymbolValue("OptionsGreyed", "");
            FAddListItem("OptionsGreyed", " ");
            FAddListItem("OptionsGreyed", "2");
            FAddListItem("OptionsGreyed", "3");
        }
    }
};

TEST_F(DialogRunner, ScriptAnswersOptionsAndButtonsWithRealClicks) {
    // Sections are taken per dialog, not strictly from top to bottom: the first showing of 800
    // takes option 3, dialog 100 takes the last section, and the second showing of 800 takes
    // option 2. "e&xit" finds the Exit button because case and the ampersand do not count.
    ASSERT_TRUE(SetupAnswersLoadText(
        "; two showings of the options dialog, then the welcome\n"
        "[800]\noption=3\nbutton=CONTINUE\n"
        "[800]\noption=2\nbutton=e&xit\n"
        "[100]\nbutton=EXIT\n"));
    InstallOptions("1", false);
    ASSERT_EQ(Show(800, "FRadioDlgProc", 900), 1);
    EXPECT_EQ(SymbolText("DLGEVENT"), "CONTINUE");
    EXPECT_EQ(SymbolText("ButtonChecked"), "3");
    WindowHandle options = SetupTopDialog();
    ASSERT_NE(options, 0u);
    EXPECT_TRUE(WindowIsVisible(options));  // the dialog stays until removed

    // Shown again over a dialog above it: the same window, re-initialised, the one above removed.
    ASSERT_EQ(Show(100, "FInfoDlgProc"), 1);
    EXPECT_EQ(SymbolText("DLGEVENT"), "EXIT");
    EXPECT_EQ(SetupDialogCount(), 2);
    ASSERT_EQ(Show(800, "FRadioDlgProc", 900), 1);
    EXPECT_EQ(SetupTopDialog(), options);
    EXPECT_EQ(SetupDialogCount(), 1);
    EXPECT_EQ(SymbolText("DLGEVENT"), "EXIT");
    // The change from "3" to "2" shows that the repeated showing used the second [800] section.
    EXPECT_EQ(SymbolText("ButtonChecked"), "2");
    EXPECT_EQ(SetupAnswersLeft(""), 0u);
    EXPECT_EQ(SetupAnswersMisses(), 0);

    FKillNDialogs(1);
    EXPECT_EQ(SetupDialogCount(), 0);
    // Removal destroys the window, so the handle saved earlier no longer names one.
    EXPECT_FALSE(WindowIsValid(options));
}

TEST_F(DialogRunner, GreyedOptionsCannotBeClickedAndAMissingAnswerExits) {
    // An option that cannot be set does not stop the rest of its section: the preset 1 stays
    // checked and CONTINUE is still clicked.
    ASSERT_TRUE(SetupAnswersLoadText("[800]\noption=3\nbutton=CONTINUE\n"));
    InstallOptions("1", true);
    ASSERT_EQ(Show(800, "FRadioDlgProc"), 1);
    EXPECT_EQ(SymbolText("ButtonChecked"), "1");  // option 3 is greyed: the click does not reach it
    EXPECT_EQ(SymbolText("DLGEVENT"), "CONTINUE");

    // No section left: Exit, so an unattended run never waits on a person.
    ASSERT_EQ(Show(800, "FRadioDlgProc"), 1);
    EXPECT_EQ(SymbolText("DLGEVENT"), "EXIT");
    // A dialog without Exit is answered with Cancel.
    ASSERT_EQ(Show(6400, "FInfo0DlgProc"), 1);
    EXPECT_EQ(SymbolText("DLGEVENT"), "CANCEL");
}

TEST_F(DialogRunner, HelpIsShownThenClosedBeforeTheNextAnswer) {
    // Both sections are spent in a single Show. HELP leaves the dialog waiting, so the runner asks
    // again and takes the second [100], whose button lets the script go on.
    ASSERT_TRUE(SetupAnswersLoadText("[100]\nbutton=HELP\n[100]\nbutton=CONTINUE\n"));
    ASSERT_EQ(Show(100, "FInfoDlgProc", 900), 1);
    EXPECT_EQ(SymbolText("DLGEVENT"), "CONTINUE");
    EXPECT_EQ(SetupHelpWindow(), 0u);
    EXPECT_EQ(SetupAnswersLeft("100"), 0u);
}

TEST_F(DialogRunner, ModelessNoticesReturnAtOnceWithoutAnAnswer) {
    ASSERT_TRUE(SetupAnswersLoadText("[100]\nbutton=CONTINUE\n"));
    ASSERT_EQ(Show(5006, "FModelessDlgProc"), 1);
    // Show came back without consuming anything, so the one section loaded is still there, while
    // the notice itself stays on screen.
    EXPECT_EQ(SetupAnswersLeft(""), 1u);
    EXPECT_TRUE(WindowIsVisible(SetupTopDialog()));
}

// Each call spoils one thing only: the library path, then the procedure name, then the dialog
// number. None may leave a dialog counted as shown.
TEST_F(DialogRunner, MissingLibraryProcedureOrDialogFails) {
    EXPECT_EQ(FDoDialogExt(HwndFrame(), "/nonexistent/setupuien.LRC", 100, "FInfoDlgProc", nullptr, 0, nullptr), 0);
    EXPECT_EQ(Show(100, "FNoSuchDlgProc"), 0);
    EXPECT_EQ(Show(12345, "FInfoDlgProc"), 0);
    EXPECT_EQ(SetupDialogCount(), 0);
}

TEST_F(DialogRunner, AnswerScriptNamedByTheEnvironment) {
    std::string path = Directory("answers") + "/setup.ini";
    // Also covers carriage returns at the line ends, spaces around the equals sign, and a button
    // named on a line by itself without "button=".
    WriteFile(path, "[800]\r\noption = 2\r\nCONTINUE\r\n");
    setenv("ORVEX_SETUP_ANSWERS", path.c_str(), 1);
    // The variable is read only once, so the reset must follow setenv for the next dialog to load
    // the file.
    SetupAnswersReset();
    InstallOptions("1", false);
    ASSERT_EQ(Show(800, "FRadioDlgProc"), 1);
    EXPECT_TRUE(SetupAnswersScripted());
    EXPECT_EQ(SymbolText("ButtonChecked"), "2");
    EXPECT_EQ(SymbolText("DLGEVENT"), "CONTINUE");

    // A failed load drops the script that was in use, and the variable, which still names a good
    // file, is not consulted in its place.
    EXPECT_FALSE(SetupAnswersLoad("/nonexistent/answers.ini"));
    EXPECT_FALSE(SetupAnswersScripted());
    char problem[256];
    SetupAnswersProblem(problem, sizeof problem);
    EXPECT_STREQ(problem, "cannot be read (error 3)");

    // Named but unreadable: refused, and no dialog then waits on the terminal.
    setenv("ORVEX_SETUP_ANSWERS", "/nonexistent/answers.ini", 1);
    SetupAnswersReset();
    EXPECT_EQ(SetupAnswersFromEnvironment(), -1);
    ASSERT_EQ(Show(800, "FRadioDlgProc"), 1);
    EXPECT_EQ(SymbolText("DLGEVENT"), "EXIT");
    EXPECT_GT(SetupAnswersMisses(), 0);
    // The environment outlives the test; left set, it would make later dialogs count as unattended
    // instead of asking the terminal.
    unsetenv("ORVEX_SETUP_ANSWERS");
}

TEST_F(DialogRunner, AMalformedScriptIsRefusedWithItsLine) {
    struct Case {
        const char *text;
        const char *problem;
    } cases[] = {
        {"; setup answers\noption=1\n[800]\n", "line 2: an answer before the first section"},
        {"[800]\nbutton=CONTINUE\n\n[7801\n", "line 4: a section name without its ]"},
        {"[800]\noptoin=2\n", "line 2: unknown answer \"optoin\""},
    };
    for (const Case &each : cases) {
        EXPECT_FALSE(SetupAnswersLoadText(each.text)) << each.text;
        char problem[256];
        SetupAnswersProblem(problem, sizeof problem);
        EXPECT_STREQ(problem, each.problem);
    }
}

TEST_F(DialogRunner, SectionsNeverUsedAreReported) {
    ASSERT_TRUE(SetupAnswersLoadText("[100]\nCONTINUE\n[801]\noption=1\nCONTINUE\n[100]\nEXIT\n"));
    ASSERT_EQ(Show(100, "FInfoDlgProc"), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SetupAnswersReportUnused(), 2u);
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_NE(written.find("section [801] at line 3 was not used"), std::string::npos) << written;
    EXPECT_NE(written.find("section [100] at line 6 was not used"), std::string::npos) << written;
}

// The setup program's own procedure for the user-ID dialog: OK refuses short texts.
std::vector<std::string> seenTexts;
intptr_t UserIdProcedure(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    if (message == kMsgInitDialog) return 1;
    if (message != kMsgCommand) return 0;
    uint32_t id = LowWord(wParam);
    if (id == 1) {
        char text[64];
        DialogGetItemText(dialog, 1000, text, sizeof text);
        // Recorded before the length check, so that refused texts can be seen too. "ab" has 2
        // characters and leaves the dialog open; "jsmith" has 6 and ends it with 1.
        seenTexts.push_back(text);
        if (strlen(text) >= 3) DialogEnd(dialog, 1);
        return 1;
    }
    if (id == 2) {
        DialogEnd(dialog, 2);
        return 1;
    }
    return 0;
}
// Claims every command as handled but never calls DialogEnd, so no button can close the dialog.
intptr_t StubbornProcedure(WindowHandle, uint32_t message, uintptr_t, intptr_t) {
    return message == kMsgInitDialog || message == kMsgCommand;
}

TEST_F(DialogRunner, OwnModalDialogsAreAnsweredAgainWhileTheyStay) {
    ASSERT_TRUE(SetupAnswersLoadText(
        "[DLG_USERID]\n1000=ab\nbutton=OK\n"
        "[DLG_USERID]\n1000=jsmith\nOK\n"
        "[DLG_USERID]\nbutton=ESCAPE\n"));
    seenTexts.clear();
    {
        ModuleHandle ui = ModuleLoad(SetupUiFile().c_str());
        ASSERT_NE(ui, nullptr);
        // One call uses two sections: after "ab" is refused the dialog is still up and gets the
        // next answer.
        EXPECT_EQ(SetupRunDialog(ui, "DLG_USERID", HwndFrame(), UserIdProcedure, 0), 1);
        EXPECT_EQ(seenTexts, (std::vector<std::string>{"ab", "jsmith"}));
        // Escape goes through the dialog manager as Cancel.
        EXPECT_EQ(SetupRunDialog(ui, "DLG_USERID", HwndFrame(), UserIdProcedure, 0), 2);
        // A dialog that no answer ends is cancelled rather than left waiting.
        EXPECT_EQ(SetupRunDialog(ui, "DLG_USERID", HwndFrame(), StubbornProcedure, 0), kIdCancel);
        ModuleRelease(ui);
    }
    EXPECT_EQ(SetupAnswersLeft(""), 0u);
}

// Standard input replaced by a pipe holding what a person types.
struct PipedInput {
    int saved = -1;
    explicit PipedInput(const std::string &typed) {
        int ends[2];
        if (pipe(ends) != 0) return;
        if (write(ends[1], typed.data(), typed.size()) != (ssize_t)typed.size()) ADD_FAILURE();
        // The write end is closed before anything is read, so the reader meets the end of the
        // input after the last typed line instead of blocking. The whole text has to fit in the
        // pipe's buffer, as nobody reads while it is written.
        close(ends[1]);
        fflush(stdin);
        saved = dup(0);
        dup2(ends[0], 0);
        close(ends[0]);
        // An end-of-file mark left on the stream by earlier reading would otherwise hide the new
        // input.
        clearerr(stdin);
    }
    // Puts the real input back when the scope closes, which is why the tests keep this object in a
    // block of its own around the showing.
    ~PipedInput() {
        dup2(saved, 0);
        close(saved);
        clearerr(stdin);
    }
};

// Ends the dialog with the button's id, whatever it is.
intptr_t EndWithButton(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    if (message == kMsgInitDialog) return 1;
    if (message != kMsgCommand) return 0;
    DialogEnd(dialog, LowWord(wParam));
    return 1;
}

TEST_F(DialogRunner, ButtonsAreNamedByTheirOwnTextOrNumber) {
    // "Add a user?" has Continue as button 1 and "Add a user" as button 2: the
    // names OK and Cancel are not its buttons, whatever their ids elsewhere.
    struct Case {
        const char *answer;
        intptr_t button;
        int missed;
    } cases[] = {
        {"button=Continue", 1, 0}, {"button=add a user", 2, 0}, {"button=&Add", 2, 0},
        {"button=1", 1, 0},        {"button=2", 2, 0},          {"Add a user", 2, 0},
        // Absent: the answer given for want of one is the default button, not "Add a user".
        {"button=OK", 1, 1},       {"button=CANCEL", 1, 1},     {"button=403", 1, 1},
        {"button=EXIT", 1, 1},
    };
    ModuleHandle ui = ModuleLoad(SetupUiFile().c_str());
    ASSERT_NE(ui, nullptr);
    for (const Case &each : cases) {
        // Loaded afresh for each case, because the showing uses up its only section.
        ASSERT_TRUE(SetupAnswersLoadText((std::string("[DLG_ADDMORE]\n") + each.answer + "\n").c_str()));
        testing::internal::CaptureStderr();
        EXPECT_EQ(SetupRunDialog(ui, "DLG_ADDMORE", HwndFrame(), EndWithButton, 0), each.button) << each.answer;
        std::string written = testing::internal::GetCapturedStderr();
        EXPECT_EQ(SetupAnswersMisses() > 0, each.missed != 0) << each.answer << "\n" << written;
    }

    // A person at the terminal sees the buttons' own texts.
    SetupAnswersReset();
    testing::internal::CaptureStderr();
    intptr_t chosen;
    {
        PipedInput typed("add a user\n");
        chosen = SetupRunDialog(ui, "DLG_ADDMORE", HwndFrame(), EndWithButton, 0);
    }
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(chosen, 2) << written;
    EXPECT_NE(written.find("buttons: [Continue] [Add a user]\n"), std::string::npos) << written;
    ModuleRelease(ui);
}

TEST_F(DialogRunner, WithoutAScriptThePersonAtTheTerminalAnswers) {
    InstallOptions("1", true);
    testing::internal::CaptureStderr();
    int shown;
    {
        // One showing reads all of this: the comment and blank line are passed over, nonsense=1
        // and the greyed option 3 are refused with a message, HELP opens the help and the dialog
        // asks again, and "continue" finally ends the wait.
        PipedInput typed("; a comment\nnonsense=1\noption=3\nHELP\n\noption=1\ncontinue\n");
        shown = Show(800, "FRadioDlgProc", 900);
    }
    std::string written = testing::internal::GetCapturedStderr();
    ASSERT_EQ(shown, 1) << written;
    EXPECT_EQ(SymbolText("DLGEVENT"), "CONTINUE");
    EXPECT_EQ(SymbolText("ButtonChecked"), "1");
    for (const char *expected : {"Installation Options (dialog 800)", "option 1 [x] Initial installation",
                                 "option 3 [ ] Remove from system (greyed)",
                                 "buttons: [Continue] [Exit] [Help]\n",
                                 "unknown answer \"nonsense\"", "option 3 is greyed",
                                 "Orvex Server for Windows NT Help"})
        EXPECT_NE(written.find(expected), std::string::npos) << expected << "\n" << written;

    // At the end of the input the dialog is answered with Exit.
    testing::internal::CaptureStderr();
    {
        // An empty pipe is at its end at once, as if the person had closed the input.
        PipedInput typed("");
        shown = Show(800, "FRadioDlgProc");
    }
    written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(SymbolText("DLGEVENT"), "EXIT");
}

TEST_F(DialogRunner, FrameSourceDirectoryBitmapCursorAndShutdown) {
    char current[512];
    ASSERT_TRUE(CurrentDirectory(current, sizeof current));
    EXPECT_EQ(SymbolText("STF_SRCDIR"), std::string(current) + "\\");
    // The frame is already up, yet the call still replaces the source directory. The quotes keep
    // the space inside one word, and the backslash is appended to the path as given.
    EXPECT_EQ(InitializeFrame("/S \"/srv/setup files\""), 1);
    EXPECT_EQ(SymbolText("STF_SRCDIR"), "/srv/setup files\\");
    EXPECT_EQ(InitializeFrame("/Q"), -1);

    EXPECT_EQ(FSetBitmap(library.c_str(), 1), 1);
    EXPECT_EQ(FSetBitmap(library.c_str(), 99), 0);
    EXPECT_EQ(FSetBitmap("/nonexistent.LRC", 1), 0);
    uint32_t bitmap = 0;
    // The two failed calls before this must leave the earlier background in place, so the number
    // is still 1.
    EXPECT_TRUE(SetupFrameBitmap(nullptr, 0, &bitmap));
    EXPECT_EQ(bitmap, 1u);

    SetupCursor outer = HShowWaitCursor();
    SetupCursor inner = HShowWaitCursor();
    // Waits nest: after the inner restore one request is still open and the hourglass stays; the
    // outer restore ends it.
    FRestoreCursor(inner);
    EXPECT_TRUE(SetupWaitCursorShown());
    FRestoreCursor(outer);
    EXPECT_FALSE(SetupWaitCursorShown());

    ASSERT_TRUE(SetupAnswersLoadText("[100]\nCONTINUE\n"));
    ASSERT_EQ(Show(100, "FInfoDlgProc"), 1);
    // Both handles are saved before the shutdown, since afterwards the frame can no longer be
    // asked for them.
    WindowHandle frame = HwndFrame(), shown = SetupTopDialog();
    TerminateFrame();
    EXPECT_EQ(HwndFrame(), 0u);
    EXPECT_EQ(HinstFrame(), 0);
    EXPECT_FALSE(WindowIsValid(frame));
    EXPECT_FALSE(WindowIsValid(shown));
    EXPECT_EQ(SetupDialogCount(), 0);
}

}  // namespace
