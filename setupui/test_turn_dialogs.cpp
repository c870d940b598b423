/*
 * Checks how information, quit, help, billboard and confirmation dialogs take part in the exchange
 * with the setup script. A dialog answers by writing DLGEVENT and raising a flag that lets the
 * script go on, which the tests take, and so clear, with SetupScriptTakeReactivation. Help raises
 * no flag and writes no event, while billboards raise the flag on opening. The last tests send the
 * toolkit's own messages and make symbol writes fail, where the outcome is the loss of the whole
 * frame window.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/test_root.h"
#include "setupui/test_fixture.h"

static ::testing::Environment *const testRoot =
    ::testing::AddGlobalTestEnvironment(new TestMachineRoot);

namespace {

using TurnDialogs = SetupDialogTest;

// The same button can count in one procedure and not in another: 424 is EXIT for FInfoDlgProc and
// FQuitDlgProc, but FInfo0DlgProc ignores it, leaving DLGEVENT empty and the script waiting.
TEST_F(TurnDialogs, InformationDialogsAnswerWithTheirButtons) {
    struct {
        const char *dialog;
        const char *procedure;
        uint32_t button;
        const char *event;  // "" when the button is no answer
    } cases[] = {
        {"100", "FInfoDlgProc", 403, "CONTINUE"}, {"100", "FInfoDlgProc", 424, "EXIT"},
        {"100", "FInfoDlgProc", 402, "BACK"},     {"100", "FInfoDlgProc", 2, "CANCEL"},
        {"200", "FQuitDlgProc", 403, "CONTINUE"}, {"200", "FQuitDlgProc", 424, "EXIT"},
        {"400", "FInfo0DlgProc", 403, "CONTINUE"}, {"400", "FInfo0DlgProc", 424, ""},
        {"6400", "FInfo0DlgProc", 2, "CANCEL"},   {"6400", "FInfo0DlgProc", 402, "BACK"},
        {"700", "FInfoDlgProc", 403, "CONTINUE"},
    };
    for (const auto &each : cases) {
        SetupSymbolsClear();
        Open(each.dialog, each.procedure);
        // Drops a flag left by an earlier case or by opening, so the check below sees just what
        // the button did.
        SetupScriptTakeReactivation();
        // A button the template lacks is sent as the command it would give.
        WindowSendMessage(dialog, kMsgCommand, MakeLong(each.button, kButtonClicked), (intptr_t)Item(each.button));
        Pump();
        EXPECT_EQ(Symbol("DLGEVENT"), each.event) << each.dialog << " " << each.button;
        // The flag must go with the event: raised when there is one, down when the button is no
        // answer.
        EXPECT_EQ(SetupScriptTakeReactivation(), each.event[0] != 0) << each.dialog << " " << each.button;
        EXPECT_TRUE(WindowIsValid(frame));
        WindowDestroy(dialog);
    }
}

TEST_F(TurnDialogs, EscapeAndTheCloseBoxCancel) {
    Open("6400", "FInfo0DlgProc");
    Key(Item(403), kKeyEscape);
    EXPECT_EQ(Symbol("DLGEVENT"), "CANCEL");
    // Both ways of closing give CANCEL, so the first one's event is removed before the second is
    // tried.
    FSetSymbolValue("DLGEVENT", "");
    WindowSendMessage(dialog, kMsgSysCommand, 0xF060, 0);
    EXPECT_EQ(Symbol("DLGEVENT"), "CANCEL");
    EXPECT_TRUE(WindowIsValid(dialog));
    // Cancelling left the dialog open, and it can still give a different answer.
    Key(Item(403), kKeyReturn);
    EXPECT_EQ(Symbol("DLGEVENT"), "CONTINUE");
}

// Help opens beside the dialog that asked for it and is no answer, so DLGEVENT stays empty and the
// script keeps waiting throughout. A second press while it is open gives the same window, and
// after closing, the button creates it anew.
TEST_F(TurnDialogs, HelpShowsTheHelpDialogWhichClosesWithoutAnEvent) {
    SetupSetHelpDialog(SetupUiPath().c_str(), 900, "FHelpDlgProc", frame);
    Open("100", "FInfoDlgProc");
    Click(408);
    WindowHandle help = SetupHelpWindow();
    // An assertion that stops the test, since the steps below work on this window.
    ASSERT_NE(help, 0u);
    EXPECT_TRUE(WindowIsVisible(help));
    char caption[64];
    WindowGetText(help, caption, sizeof caption);
    EXPECT_STREQ(caption, "Orvex Server for Windows NT Help");
    EXPECT_EQ(Symbol("DLGEVENT"), "");
    EXPECT_FALSE(SetupScriptTakeReactivation());
    Click(408);
    EXPECT_EQ(SetupHelpWindow(), help);  // shown once

    // The help dialog's Continue closes it; Escape does too.
    WindowHandle under = dialog;
    // The click helper works on the fixture's dialog, so the help window takes its place for a
    // while. The old handle must be put back before pressing Help again, as that button belongs to
    // the dialog underneath.
    dialog = help;
    Click(424);
    EXPECT_FALSE(WindowIsValid(help));
    EXPECT_EQ(SetupHelpWindow(), 0u);
    dialog = under;
    Click(408);
    help = SetupHelpWindow();
    ASSERT_NE(help, 0u);
    dialog = help;
    Key(DialogGetItem(help, 424), kKeyEscape);
    EXPECT_EQ(SetupHelpWindow(), 0u);
    WindowSendMessage(help, 0x8411, 0, 0);  // gone; nothing to answer
    dialog = under;
    EXPECT_EQ(Symbol("DLGEVENT"), "");
    EXPECT_FALSE(SetupScriptTakeReactivation());

    // The help dialog's procedure alone: no symbol, whatever the message.
    SetupSetHelpDialog(nullptr, 0, nullptr, 0);
    // With the help dialog unregistered, the button opens nothing.
    Click(408);
    EXPECT_EQ(SetupHelpWindow(), 0u);
    WindowHandle standalone = DialogCreate(SetupUiLibrary(), "900", frame, Procedure("FHelpDlgProc"), 0);
    ASSERT_NE(standalone, 0u);
    WindowSendMessage(standalone, 0x8411, 0, 0);
    EXPECT_EQ(Symbol("DLGEVENT"), "");
    EXPECT_FALSE(SetupScriptTakeReactivation());
    WindowDestroy(standalone);
}

TEST_F(TurnDialogs, BillboardsLetTheScriptGoOnAtOnce) {
    for (const char *name : {"5001", "5002", "5003", "5004", "5006", "5007"}) {
        Open(name, "FModelessDlgProc");
        // The flag is up with no button pressed: a billboard waits for nobody, and DLGEVENT stays
        // empty because there is no answer to give.
        EXPECT_TRUE(SetupScriptTakeReactivation()) << name;
        EXPECT_TRUE(WindowIsVisible(dialog));
        EXPECT_EQ(Symbol("DLGEVENT"), "");
        WindowDestroy(dialog);
    }
}

// Six text lines, of which the last three, 434 to 436, have the fixed labels 438 to 440 beside
// them.
const ResourceDialogControl confirmControls[] = {
    {"STATIC", "", 431, kTestChild, 0, 0, 100, 10},
    {"STATIC", "", 432, kTestChild, 0, 10, 100, 10},
    {"STATIC", "", 433, kTestChild, 0, 20, 100, 10},
    {"STATIC", "", 434, kTestChild, 0, 30, 100, 10},
    {"STATIC", "", 435, kTestChild, 0, 40, 100, 10},
    {"STATIC", "", 436, kTestChild, 0, 50, 100, 10},
    {"STATIC", "Directory:", 438, kTestChild, 110, 30, 40, 10},
    {"STATIC", "Host:", 439, kTestChild, 110, 40, 40, 10},
    {"STATIC", "Users:", 440, kTestChild, 110, 50, 40, 10},
    TURN_BUTTONS,
};
const ResourceDialog confirmTemplate = TEMPLATE("CONFIRM", confirmControls);

// Five items for six lines. Item 4 has text, so its label 438 shows; an empty item 5 and an absent
// item 6 both hide theirs.
TEST_F(TurnDialogs, ConfirmationShowsItsLinesAndTheirLabels) {
    SetList("ConfirmTextIn", {"Initial installation", "Orvex user database", "", "C:\\ORVEX", ""});
    OpenTemplate(confirmTemplate, Procedure("FConfirmDlgProc"));
    EXPECT_EQ(Text(431), "Initial installation");
    EXPECT_EQ(Text(434), "C:\\ORVEX");
    EXPECT_TRUE(WindowIsVisible(Item(438)));
    EXPECT_FALSE(WindowIsVisible(Item(439)));  // empty item
    EXPECT_FALSE(WindowIsVisible(Item(440)));  // no item
    Click(402);
    EXPECT_EQ(Symbol("DLGEVENT"), "BACK");
}

// One dialog of each kind of turn, for the toolkit's own messages.
struct Kind {
    const char *dialog;
    const char *procedure;
    uint32_t button;         // ends the turn
    const char *failing;     // the symbol whose write the button needs besides DLGEVENT
};
// The radio dialog writes its option besides the event, so its case fails that write. The others
// write just the event, so DLGEVENT itself is made to fail.
const Kind kinds[] = {
    {"800", "FRadioDlgProc", 403, "ButtonChecked"},
    {"100", "FInfoDlgProc", 403, "DLGEVENT"},
    {"200", "FQuitDlgProc", 424, "DLGEVENT"},
    {"400", "FInfo0DlgProc", 403, "DLGEVENT"},
};

// An answer that cannot be stored must not let the script go on with old symbols: the frame goes,
// the dialog inside it goes too, and no flag is raised.
TEST_F(TurnDialogs, AFailingSymbolWriteDestroysTheFrame) {
    for (const Kind &each : kinds) {
        // The case before destroyed its frame, so each one needs a new frame to open in.
        NewFrame();
        SetupSymbolSetWriteFault(nullptr);
        SetupScriptTakeReactivation();
        Open(each.dialog, each.procedure);
        // Set after opening, so that the button's write is the one that fails and not something
        // done while the dialog starts.
        SetupSymbolSetWriteFault(each.failing);
        Click(each.button);
        EXPECT_FALSE(WindowIsValid(frame)) << each.dialog;
        EXPECT_FALSE(WindowIsValid(dialog)) << each.dialog;
        EXPECT_FALSE(SetupScriptTakeReactivation()) << each.dialog;
    }
}

// Being shown again is handled but is no answer, so the flag stays down. Being reactivated is one:
// it writes REACTIVATE, raises the flag and leaves the dialog open.
TEST_F(TurnDialogs, ReactivatedAndShownAgain) {
    for (const Kind &each : kinds) {
        NewFrame();
        SetupSymbolSetWriteFault(nullptr);
        SetupScriptTakeReactivation();
        Open(each.dialog, each.procedure);
        EXPECT_NE(WindowSendMessage(dialog, 0x840C, 0, 0), 0) << each.dialog;
        EXPECT_FALSE(SetupScriptTakeReactivation());
        EXPECT_NE(WindowSendMessage(dialog, 0x8411, 0, 0), 0) << each.dialog;
        EXPECT_EQ(Symbol("DLGEVENT"), "REACTIVATE") << each.dialog;
        EXPECT_TRUE(SetupScriptTakeReactivation()) << each.dialog;
        EXPECT_TRUE(WindowIsValid(dialog));

        // The same message now cannot store its event, and the frame is destroyed just as for a
        // failing button.
        SetupSymbolSetWriteFault("DLGEVENT");
        WindowSendMessage(dialog, 0x8411, 0, 0);
        EXPECT_FALSE(WindowIsValid(frame)) << each.dialog;
    }
}

}  // namespace
