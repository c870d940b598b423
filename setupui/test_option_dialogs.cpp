/*
 * Checks the dialogs whose options are numbered buttons: radio groups, check boxes and the custom
 * installation page. Option n is the control 450 + n, and symbols set before opening decide what
 * is checked, greyed or shown. Clicks on radio buttons and plain check boxes change just the
 * dialog, and a turn button then writes the state to symbols, sets DLGEVENT and flags the script
 * to go on. On the custom installation page a click on a check box is itself an answer. Dialogs
 * stay open after an answer, so one test can play several turns on the same window.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/test_root.h"
#include "setupui/test_fixture.h"

static ::testing::Environment *const testRoot =
    ::testing::AddGlobalTestEnvironment(new TestMachineRoot);

namespace {

// The ids run without a gap from 451 to 460, which gives the clamping cases a known upper end.
// These radio buttons do not check themselves, so the dialog procedure has to move the mark when
// one is clicked.
const ResourceDialogControl tenOptions[] = {
    {"BUTTON", "1", 451, kTestChild | kStyleTabStop | kStyleGroup | kButtonRadio, 0, 0, 40, 10},
    {"BUTTON", "2", 452, kTestChild | kButtonRadio, 0, 10, 40, 10},
    {"BUTTON", "3", 453, kTestChild | kButtonRadio, 0, 20, 40, 10},
    {"BUTTON", "4", 454, kTestChild | kButtonRadio, 0, 30, 40, 10},
    {"BUTTON", "5", 455, kTestChild | kButtonRadio, 0, 40, 40, 10},
    {"BUTTON", "6", 456, kTestChild | kButtonRadio, 0, 50, 40, 10},
    {"BUTTON", "7", 457, kTestChild | kButtonRadio, 0, 60, 40, 10},
    {"BUTTON", "8", 458, kTestChild | kButtonRadio, 0, 70, 40, 10},
    {"BUTTON", "9", 459, kTestChild | kButtonRadio, 0, 80, 40, 10},
    {"BUTTON", "10", 460, kTestChild | kButtonRadio, 0, 90, 40, 10},
    TURN_BUTTONS,
};
const ResourceDialog tenOptionsTemplate = TEMPLATE("TENOPTIONS", tenOptions);

using RadioDialog = SetupDialogTest;

// Returns the id of the checked option, or 0 when none is. The loop goes on after a hit so that a
// second checked button is reported as a failure instead of being hidden by the first.
uint32_t CheckedOption(WindowHandle dialog) {
    uint32_t checked = 0;
    for (uint32_t id = 451; id <= 460; id++)
        if (DialogIsButtonChecked(dialog, id)) {
            EXPECT_EQ(checked, 0u) << "two options checked";
            checked = id;
        }
    return checked;
}

// An unset or empty value means option 1, whereas "0" and text without a leading number check
// nothing. Leading blanks are skipped and digits count up to the first other character, so "  7"
// gives 457 and "2b" gives 452. Numbers past the last option are cut to it: "12" gives 460.
TEST_F(RadioDialog, RadioDefaultPreselectsAnOption) {
    struct {
        const char *value;  // null: unset
        uint32_t checked;
    } cases[] = {{nullptr, 451}, {"", 451}, {"0", 0}, {"3", 453}, {"  7", 457}, {"12", 460}, {"x", 0}, {"2b", 452}};
    for (const auto &each : cases) {
        // Symbols outlive a dialog, so they are cleared for each case; otherwise the unset case
        // would depend on what ran before it.
        SetupSymbolsClear();
        if (each.value) FSetSymbolValue("RadioDefault", each.value);
        OpenTemplate(tenOptionsTemplate, Procedure("FRadioDlgProc"));
        EXPECT_EQ(CheckedOption(dialog), each.checked) << (each.value ? each.value : "unset");
        WindowDestroy(dialog);
    }
}

TEST_F(RadioDialog, OptionsGreyedDisablesOthersButNeverThePreselectedOne) {
    // The installer's first run: only the initial installation can be chosen.
    FSetSymbolValue("RadioDefault", "1");
    // The blank item greys nothing; the items are option numbers, not positions in the list.
    SetList("OptionsGreyed", {" ", "2", "3"});
    Open("800", "FRadioDlgProc");
    EXPECT_TRUE(WindowIsEnabled(Item(451)));
    EXPECT_FALSE(WindowIsEnabled(Item(452)));
    EXPECT_FALSE(WindowIsEnabled(Item(453)));
    WindowDestroy(dialog);

    FSetSymbolValue("RadioDefault", "2");
    // Option 2 is both greyed and preselected, and the preselection wins. "0", "11" and "abc" name
    // no option and must leave the others as they are.
    SetList("OptionsGreyed", {"2", "3", "0", "11", "abc"});
    Open("800", "FRadioDlgProc");
    EXPECT_TRUE(WindowIsEnabled(Item(451)));
    EXPECT_TRUE(WindowIsEnabled(Item(452)));
    EXPECT_EQ(DialogIsButtonChecked(dialog, 452), kButtonChecked);
    EXPECT_FALSE(WindowIsEnabled(Item(453)));
    Click(453);  // greyed: no choice
    EXPECT_EQ(CheckedOption(dialog), 452u);
}

// Each answer writes DLGEVENT and the option's number, not its control id: 453 is reported as "3",
// and no choice as "0". Taking the reactivation flag also clears it, which is why a later check
// can show that a mere choice did not set it again.
TEST_F(RadioDialog, ButtonsEndTheTurnWithTheEventAndTheCheckedOption) {
    FSetSymbolValue("RadioDefault", "0");
    Open("800", "FRadioDlgProc");
    EXPECT_EQ(CheckedOption(dialog), 0u);
    Click(403);
    EXPECT_EQ(Symbol("DLGEVENT"), "CONTINUE");
    EXPECT_EQ(Symbol("ButtonChecked"), "0");
    EXPECT_TRUE(SetupScriptTakeReactivation());
    EXPECT_TRUE(WindowIsValid(dialog));  // it stays until the installer removes it

    Click(452);
    EXPECT_EQ(CheckedOption(dialog), 452u);
    EXPECT_FALSE(SetupScriptTakeReactivation());  // choosing is not an answer
    Click(453);
    EXPECT_EQ(CheckedOption(dialog), 453u);
    Click(424);
    EXPECT_EQ(Symbol("DLGEVENT"), "EXIT");
    EXPECT_EQ(Symbol("ButtonChecked"), "3");

    Key(Item(453), kKeyEscape);
    EXPECT_EQ(Symbol("DLGEVENT"), "CANCEL");
    WindowSendMessage(dialog, kMsgClose, 0, 0);
    EXPECT_EQ(Symbol("DLGEVENT"), "CANCEL");

    // Emptied first, so that the CONTINUE below can come only from the double click, which both
    // checks option 2 and ends the turn.
    FSetSymbolValue("DLGEVENT", "");
    DoubleClick(452);
    EXPECT_EQ(Symbol("DLGEVENT"), "CONTINUE");
    EXPECT_EQ(Symbol("ButtonChecked"), "2");
    EXPECT_TRUE(SetupScriptTakeReactivation());
}

// No option is clicked here: the "2" in the answer is the preselection itself. Back is then
// pressed on the same window, which Continue left open.
TEST_F(RadioDialog, BackOnTheDatabaseOptions) {
    FSetSymbolValue("RadioDefault", "2");
    Open("801", "FRadioDlgProc");
    Key(Item(452), kKeyReturn);  // Return presses Continue, the default
    EXPECT_EQ(Symbol("DLGEVENT"), "CONTINUE");
    EXPECT_EQ(Symbol("ButtonChecked"), "2");
    Click(402);
    EXPECT_EQ(Symbol("DLGEVENT"), "BACK");
}

// Check boxes that do not toggle themselves, one missing number, and one beyond it.
const ResourceDialogControl checkOptions[] = {
    {"BUTTON", "A", 451, kTestChild | kStyleTabStop | kStyleGroup | kButtonCheckBox, 0, 0, 40, 10},
    {"BUTTON", "B", 452, kTestChild | kStyleTabStop | kButtonCheckBox, 0, 10, 40, 10},
    {"BUTTON", "C", 453, kTestChild | kStyleTabStop | kButtonCheckBox, 0, 20, 40, 10},
    {"BUTTON", "D", 454, kTestChild | kStyleTabStop | kButtonCheckBox, 0, 30, 40, 10},
    {"BUTTON", "F", 456, kTestChild | kStyleTabStop | kButtonCheckBox, 0, 50, 40, 10},
    TURN_BUTTONS,
};
// Box 455 is left out on purpose for the test below, which expects four items in the answer
// although 456 exists beyond the gap.
const ResourceDialog checkTemplate = TEMPLATE("CHECK", checkOptions);

using CheckDialog = SetupDialogTest;

// Item n of CheckItemsIn sets box 450 + n, and the answer comes back in the same order. The match
// heeds case, so the fourth item "on" leaves 454 unchecked. Greyed box 452 ignores its click but
// still has its item in the answer.
TEST_F(CheckDialog, ReadsTogglesAndWritesOneItemPerOptionButton) {
    SetList("CheckItemsIn", {"ON", "OFF", "ON", "on"});
    SetList("OptionsGreyed", {"2", "12"});
    OpenTemplate(checkTemplate, Procedure("FCheckDlgProc"));
    EXPECT_EQ(DialogIsButtonChecked(dialog, 451), kButtonChecked);
    EXPECT_EQ(DialogIsButtonChecked(dialog, 452), kButtonUnchecked);
    EXPECT_EQ(DialogIsButtonChecked(dialog, 453), kButtonChecked);
    EXPECT_EQ(DialogIsButtonChecked(dialog, 454), kButtonUnchecked);  // only "ON" is on
    EXPECT_FALSE(WindowIsEnabled(Item(452)));

    Click(451);
    Click(454);
    Click(452);  // greyed
    Key(Item(453), kKeySpace);
    EXPECT_FALSE(SetupScriptTakeReactivation());
    Click(403);
    EXPECT_EQ(Symbol("DLGEVENT"), "CONTINUE");
    // From ON, OFF, ON, OFF: 451 was clicked off, 452 is greyed, Space turned 453 off, and 454 was
    // clicked on.
    EXPECT_EQ(ListSymbol("CheckItemsOut"), (std::vector<std::string>{"OFF", "OFF", "OFF", "ON"}));
    EXPECT_TRUE(SetupScriptTakeReactivation());

    // The next turn rebuilds the list rather than adding to it.
    Click(451);
    Click(402);
    EXPECT_EQ(Symbol("DLGEVENT"), "BACK");
    EXPECT_EQ(ListSymbol("CheckItemsOut"), (std::vector<std::string>{"ON", "OFF", "OFF", "ON"}));
}

const ResourceDialogControl customInstall[] = {
    {"BUTTON", "Servers", 451, kTestChild | kStyleTabStop | kStyleGroup | kButtonAutoCheckBox, 0, 0, 40, 10},
    {"BUTTON", "Tools", 452, kTestChild | kStyleTabStop | kButtonAutoCheckBox, 0, 10, 40, 10},
    {"BUTTON", "Help", 453, kTestChild | kStyleTabStop | kButtonAutoCheckBox, 0, 20, 40, 10},
    {"STATIC", "", 541, kTestChild, 50, 0, 40, 10},
    {"STATIC", "", 542, kTestChild, 50, 10, 40, 10},
    {"STATIC", "", 543, kTestChild, 50, 20, 40, 10},
    {"STATIC", "", 431, kTestChild, 100, 0, 40, 10},
    {"STATIC", "", 432, kTestChild, 100, 10, 40, 10},
    {"STATIC", "", 433, kTestChild, 100, 20, 40, 10},
    {"STATIC", "", 434, kTestChild, 100, 30, 40, 10},
    {"STATIC", "", 435, kTestChild, 100, 40, 40, 10},
    {"STATIC", "", 436, kTestChild, 100, 50, 40, 10},
    {"STATIC", "Drive", 438, kTestChild, 150, 30, 40, 10},
    {"STATIC", "Drive", 439, kTestChild, 150, 40, 40, 10},
    {"STATIC", "Drive", 440, kTestChild, 150, 50, 40, 10},
    {"BUTTON", "Path", 416, kTestButton, 0, 100, 40, 14},
    {"BUTTON", "Options", 521, kTestButton, 50, 100, 40, 14},
    {"BUTTON", "More", 522, kTestButton, 100, 100, 40, 14},
    {"BUTTON", "Install", 1, kTestButton, 150, 100, 40, 14},
    TURN_BUTTONS,
};
const ResourceDialog customTemplate = TEMPLATE("CUSTINST", customInstall);

using CustomInstallDialog = SetupDialogTest;

TEST_F(CustomInstallDialog, ShowsItsSymbolsAndHandsEachButtonItsEvent) {
    SetList("CheckItemsState", {"ON", "OFF", "OFF"});
    SetList("StatusItemsText", {"1200 K", "300 K", "40 K"});
    // Items 1 to 6 go to 431 to 436. Item 5 is empty, so its label 439 is hidden while 438 and 440
    // stay.
    SetList("DriveStatusText", {"C:", "Needed: 1540 K", "Free: 9000 K", "D:", "", "E:"});
    OpenTemplate(customTemplate, Procedure("FCustInstDlgProc"));
    EXPECT_EQ(DialogIsButtonChecked(dialog, 451), kButtonChecked);
    EXPECT_EQ(DialogIsButtonChecked(dialog, 452), kButtonUnchecked);
    EXPECT_EQ(Text(542), "300 K");
    EXPECT_EQ(Text(432), "Needed: 1540 K");
    EXPECT_EQ(Text(434), "D:");
    EXPECT_TRUE(WindowIsVisible(Item(438)));
    EXPECT_FALSE(WindowIsVisible(Item(439)));
    EXPECT_TRUE(WindowIsVisible(Item(440)));

    // Ids 1 and 403 give the same event. The check boxes answer at once with their own number,
    // without waiting for a turn button.
    struct {
        uint32_t id;
        const char *event;
    } buttons[] = {{452, "CHK2"}, {453, "CHK3"}, {521, "BTN1"}, {522, "BTN2"}, {416, "PATH"},
                   {1, "CONTINUE"}, {403, "CONTINUE"}, {402, "BACK"}, {424, "EXIT"}, {2, "CANCEL"}};
    for (const auto &each : buttons) {
        // Two neighbouring rows both expect CONTINUE; without the reset the second would pass on
        // the first one's event.
        FSetSymbolValue("DLGEVENT", "");
        Click(each.id);
        EXPECT_EQ(Symbol("DLGEVENT"), each.event) << each.id;
        EXPECT_TRUE(SetupScriptTakeReactivation()) << each.id;
    }
    // 451 started ON and was not clicked, while 452 and 453 were each toggled once from OFF.
    EXPECT_EQ(ListSymbol("CheckItemsState"), (std::vector<std::string>{"ON", "ON", "ON"}));

    // Shown again: the installer's new symbols come in.
    SetList("CheckItemsState", {"OFF", "OFF", "ON"});
    // Item 4 is now empty, item 5 filled and item 6 absent, so the labels turn round: 438 and 440
    // hide, 439 appears. A missing item counts like an empty one.
    SetList("DriveStatusText", {"C:", "", "", "", "F:"});
    // The dialog is not reopened: this message makes the same window read its symbols again, and a
    // nonzero result says the procedure handled it.
    EXPECT_NE(WindowSendMessage(dialog, 0x840C, 0, 0), 0);
    EXPECT_EQ(DialogIsButtonChecked(dialog, 451), kButtonUnchecked);
    EXPECT_EQ(DialogIsButtonChecked(dialog, 453), kButtonChecked);
    EXPECT_FALSE(WindowIsVisible(Item(438)));
    EXPECT_TRUE(WindowIsVisible(Item(439)));
    EXPECT_FALSE(WindowIsVisible(Item(440)));
}

}  // namespace
