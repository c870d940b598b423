/*
 * Drives the edit-field dialog procedures and the input-method guard through live windows, with
 * posted keys and clicks, and checks both the fields and the symbols they leave behind. The
 * edit-dialog tests set their input symbols first, because the field is filled as the dialog
 * opens, then type or click and read the output symbols. The guard functions are called directly.
 * An input context that a test obtains has to be released again, since some tests count the
 * references.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/input_method.h"
#include "platform/test_root.h"
#include "setupui/ime_guard.h"
#include "setupui/test_fixture.h"

static ::testing::Environment *const testRoot =
    ::testing::AddGlobalTestEnvironment(new TestMachineRoot);

namespace {

// The array order is the Tab order that the guard test walks. Field 428 is the neighbour that
// lends its window procedure for comparison and takes the focus away from 427.
const ResourceDialogControl editControls[] = {
    {"EDIT", "", 427, kTestChild | kStyleTabStop | kStyleGroup | kEditAutoHorizontalScroll, 0, 0, 200, 12},
    {"EDIT", "", 428, kTestChild | kStyleTabStop, 0, 20, 200, 12},
    TURN_BUTTONS,
};
const ResourceDialog editTemplate = TEMPLATE("EDIT", editControls);

// A person's input method, configured for the field and switched on before the dialog is initialised.
DialogProcedure editProcedure = nullptr;
// editProcedure has to be set before the dialog is created, since every message is passed on to
// it. It is a global because a dialog procedure is a plain function pointer and carries no state.
intptr_t EditWithOpenInputMethod(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == kMsgInitDialog) {
        // This comes before the message is passed on, so the wrapped procedure meets an input
        // method that is already open and has something to close.
        WindowHandle field = DialogGetItem(dialog, 427);
        InputMethodAttach(field);
        InputContext context = InputContextGet(field);
        InputContextSetOpenStatus(context, 1);
        InputContextRelease(field, context);
    }
    return editProcedure(dialog, message, wParam, lParam);
}

int OpenState(WindowHandle window) {
    InputContext context = InputContextGet(window);
    int open = InputContextGetOpenStatus(context);
    InputContextRelease(window, context);
    return open;
}

using EditDialog = SetupDialogTest;

// The text has 11 characters, so 0 to 11 is all of it and 11 to 11 is a caret at the end. An empty
// value and the lower-case "all" expect the same as END, so the keyword has to match in case.
TEST_F(EditDialog, EditFocusPlacesTheSelection) {
    struct {
        const char *focus;
        uint32_t start, end;
    } cases[] = {{"ALL", 0, 11}, {"START", 0, 0}, {"END", 11, 11}, {"", 11, 11}, {"all", 11, 11}};
    for (const auto &each : cases) {
        FSetSymbolValue("EditTextIn", "C:\\ORVEXSVR");
        FSetSymbolValue("EditFocus", each.focus);
        OpenTemplate(editTemplate, Procedure("FEditDlgProc"));
        EXPECT_EQ(Text(427), "C:\\ORVEXSVR");
        EXPECT_EQ(WindowGetFocus(), Item(427)) << each.focus;
        // 99 lies outside the text, so a message that wrote nothing could not pass for a right
        // answer.
        uint32_t start = 99, end = 99;
        WindowSendMessage(Item(427), kMsgEditGetSelection, (uintptr_t)&start, (intptr_t)&end);
        EXPECT_EQ(start, each.start) << each.focus;
        EXPECT_EQ(end, each.end) << each.focus;
        WindowDestroy(dialog);
    }
}

TEST_F(EditDialog, LimitsTheFieldToSixtySixCharactersEitherWay) {
    std::string longText(70, 'A');
    FSetSymbolValue("EditTextIn", longText.c_str());
    OpenTemplate(editTemplate, Procedure("FEditDlgProc"));
    EXPECT_EQ(Text(427), std::string(66, 'A'));
    Type(Item(427), "bb");
    EXPECT_EQ(Text(427).size(), 66u);

    DialogSetItemText(dialog, 427, "");
    // 60 letters and 8 digits make 68 characters, so the last two, 7 and 8, are dropped.
    Type(Item(427), std::string(60, 'x') + "12345678");
    EXPECT_EQ(Text(427), std::string(60, 'x') + "123456");
    Click(403);
    EXPECT_EQ(Symbol("DLGEVENT"), "CONTINUE");
    EXPECT_EQ(Symbol("EditTextOut"), std::string(60, 'x') + "123456");
}

TEST_F(EditDialog, GuardKeepsTheInputMethodClosedUntilTheTurnEnds) {
    editProcedure = Procedure("FEditDlgProc");
    FSetSymbolValue("EditTextIn", "D:\\MAIL");
    OpenTemplate(editTemplate, EditWithOpenInputMethod);
    WindowHandle field = Item(427);
    // 428 has the same window class and no guard, so its procedure is the one 427 must have again
    // after the turn.
    WindowProcedure plain = WindowGetProcedure(Item(428));
    EXPECT_NE(WindowGetProcedure(field), plain);  // subclassed
    EXPECT_EQ(OpenState(field), 0);                // closed at once

    // A person switches the input method on while the field has the focus.
    InputContext context = InputContextGet(field);
    // No message is pumped before the next check, so the guard has to close the input method
    // within this call.
    InputContextSetOpenStatus(context, 1);
    EXPECT_EQ(InputContextGetOpenStatus(context), 0);
    // Away from the field, the guard leaves the other field's input method alone.
    WindowSetFocus(Item(428));
    InputMethodAttach(Item(428));
    InputContext other = InputContextGet(Item(428));
    InputContextSetOpenStatus(other, 1);
    EXPECT_EQ(InputContextGetOpenStatus(other), 1);
    InputContextRelease(Item(428), other);
    // Back in the field, the input method is closed again as the field gets the focus.
    InputContextSetOpenStatus(context, 1);
    // With the focus on 428, the open status of 427 sticks. The 0 read after the Tab round
    // therefore comes from the focus returning.
    EXPECT_EQ(InputContextGetOpenStatus(context), 1);
    Key(Item(428), kKeyTab);
    Key(Item(403), kKeyTab);
    Key(Item(402), kKeyTab);
    Key(Item(424), kKeyTab);
    Key(Item(2), kKeyTab);
    Key(Item(408), kKeyTab);
    EXPECT_EQ(WindowGetFocus(), field);
    EXPECT_EQ(InputContextGetOpenStatus(context), 0);
    InputContextRelease(field, context);
    EXPECT_EQ(InputContextReferences(field), 0);  // every context got was released

    Key(field, 0x23);  // End: Tab had selected the whole text
    Type(field, "X");
    Click(402);
    EXPECT_EQ(Symbol("DLGEVENT"), "BACK");
    EXPECT_EQ(Symbol("EditTextOut"), "D:\\MAILX");
    EXPECT_EQ(WindowGetProcedure(field), plain);  // restored
    WindowDestroy(dialog);
}

TEST_F(EditDialog, AFailedWriteOfTheTextDestroysTheFrame) {
    FSetSymbolValue("EditTextIn", "C:\\ORVEX");
    OpenTemplate(editTemplate, Procedure("FEditDlgProc"));
    SetupSymbolSetWriteFault("EditTextOut");
    Click(403);
    EXPECT_FALSE(WindowIsValid(frame));
    // SetUp took away a reactivation left by an earlier test, so false here belongs to this turn.
    EXPECT_FALSE(SetupScriptTakeReactivation());
}

using ImeGuard = SetupDialogTest;

TEST_F(ImeGuard, CloseImeChangesOnlyAFieldWithAContext) {
    OpenTemplate(editTemplate, nullptr);
    WindowHandle without = Item(428), with = Item(427);
    EXPECT_EQ(CloseIme(without, 0), 0);
    EXPECT_EQ(CloseIme(without, 1), 0);
    EXPECT_EQ(InputContextGet(without), 0u);  // still none

    InputMethodAttach(with);
    EXPECT_EQ(CloseIme(with, 1), 0);  // was closed, now open
    EXPECT_EQ(OpenState(with), 1);
    // The return value is the status before the call, so setting an open field to open gives 1,
    // and so does the closing call after it.
    EXPECT_EQ(CloseIme(with, 1), 1);
    EXPECT_EQ(CloseIme(with, 0), 1);
    EXPECT_EQ(OpenState(with), 0);
    EXPECT_EQ(InputContextReferences(with), 0);

    // The guard's table: an entry holds one field and gives it back once.
    WindowProcedure before = WindowGetProcedure(with);
    EXPECT_TRUE(KeepImeClosed(with, 3));
    // Entry 3 is taken, so a second field is refused. The next two calls are refused for an index
    // equal to the table size and for a null window.
    EXPECT_FALSE(KeepImeClosed(without, 3));
    EXPECT_FALSE(KeepImeClosed(with, kImeGuardEntries));
    EXPECT_FALSE(KeepImeClosed(0, 4));
    EXPECT_EQ(ImeGuardField(3), with);
    WindowSetFocus(with);
    InputContext context = InputContextGet(with);
    InputContextSetOpenStatus(context, 1);
    EXPECT_EQ(InputContextGetOpenStatus(context), 0);
    InputContextRelease(with, context);
    Type(with, "ok");
    EXPECT_EQ(Text(427), "ok");  // typing still reaches the field
    EXPECT_TRUE(RestoreImeGuard(3));
    EXPECT_FALSE(RestoreImeGuard(3));
    EXPECT_EQ(WindowGetProcedure(with), before);
}

// The fields start with text so that finding them empty after opening shows that the procedure
// overwrote it.
const ResourceDialogControl nameOrgControls[] = {
    {"EDIT", "old", 427, kTestChild | kStyleTabStop | kStyleGroup, 0, 0, 200, 12},
    {"EDIT", "old", 428, kTestChild | kStyleTabStop, 0, 20, 200, 12},
    TURN_BUTTONS,
};
const ResourceDialog nameOrgTemplate = TEMPLATE("NAMEORG", nameOrgControls);

using NameOrgDialog = SetupDialogTest;

TEST_F(NameOrgDialog, TwoFieldsOfFiftyTwoThatKeepTheirSelection) {
    OpenTemplate(nameOrgTemplate, Procedure("FNameOrgDlgProc"));
    EXPECT_EQ(Text(427), "");
    EXPECT_EQ(Text(428), "");
    EXPECT_EQ(WindowGetFocus(), Item(427));
    Type(Item(427), std::string(55, 'n'));
    EXPECT_EQ(Text(427), std::string(52, 'n'));
    DialogSetItemText(dialog, 427, "Pat Doe");
    WindowSendMessage(Item(427), kMsgEditSetSelection, 1, 3);
    Key(Item(427), kKeyTab);
    EXPECT_EQ(WindowGetFocus(), Item(428));
    Type(Item(428), "Example Ltd");
    Key(Item(428), kKeyTab);
    // Five more Tabs pass the buttons and come round to 427. The bound of 10 keeps a focus that
    // never arrives from hanging the test.
    for (int i = 0; i < 10 && WindowGetFocus() != Item(427); i++) Key(WindowGetFocus(), kKeyTab);
    ASSERT_EQ(WindowGetFocus(), Item(427));
    uint32_t start = 0, end = 0;
    WindowSendMessage(Item(427), kMsgEditGetSelection, (uintptr_t)&start, (intptr_t)&end);
    EXPECT_EQ(start, 1u);  // not the dialog manager's select-all
    EXPECT_EQ(end, 3u);

    // The focus is moved to a button first, so that its return to 427 can be credited to the
    // message sent next.
    WindowSetFocus(Item(403));
    EXPECT_NE(WindowSendMessage(dialog, 0x840C, 0, 0), 0);
    EXPECT_EQ(WindowGetFocus(), Item(427));
    Click(403);
    EXPECT_EQ(Symbol("DLGEVENT"), "CONTINUE");
    EXPECT_EQ(Symbol("NameOut"), "Pat Doe");
    EXPECT_EQ(Symbol("OrgOut"), "Example Ltd");
    EXPECT_TRUE(SetupScriptTakeReactivation());
}

}  // namespace
