/*
 * Drives dialogs built from in-memory templates the way a user would, by posting key and mouse
 * messages and pumping the queue until it is empty. The dialog procedure is a plain function, so
 * what it receives goes into the globals below, which the tests read back through Saw. SetUp makes
 * a fresh form for each test, and TearDown destroys it and drains the queue. The last test runs a
 * modal dialog instead, whose own loop handles messages posted by a hook.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/test_root.h"

// The initialiser runs before main, which is early enough for the environment to be set up ahead
// of the first test. GoogleTest takes ownership of the object, so it must not be deleted here.
static ::testing::Environment *const testRoot =
    ::testing::AddGlobalTestEnvironment(new TestMachineRoot);

namespace {

constexpr uint32_t kChild = kStyleChild | kStyleVisible;

// The order matters twice: Tab walks the controls in this order, and a group runs from a control
// with kStyleGroup up to the next one that has it. So 21, 22 and 23 form one radio group and 24
// starts another. Moving a row changes the expected tab order and the arrow key results.
const ResourceDialogControl formControls[] = {
    {"STATIC", "Name:", 0xFFFF, kChild, 4, 4, 30, 8},
    {"EDIT", "", 10, kChild | kStyleTabStop | kStyleGroup, 40, 4, 100, 12},
    {"EDIT", "", 11, kChild | kStyleTabStop | kEditPassword, 40, 20, 100, 12},
    {"EDIT", "fixed", 12, kChild | kStyleTabStop | kEditReadOnly | kEditUpperCase, 40, 36, 100, 12},
    {"BUTTON", "One", 21, kChild | kStyleTabStop | kStyleGroup | kButtonAutoRadio, 4, 52, 40, 10},
    {"BUTTON", "Two", 22, kChild | kButtonAutoRadio, 4, 62, 40, 10},
    {"BUTTON", "Three", 23, kChild | kButtonAutoRadio, 4, 72, 40, 10},
    {"BUTTON", "Other group", 24, kChild | kStyleTabStop | kStyleGroup | kButtonAutoRadio, 60, 52, 40, 10},
    {"BUTTON", "Box", 25, kChild | kStyleTabStop | kStyleGroup | kButtonAutoCheckBox, 60, 62, 40, 10},
    {"BUTTON", "Frame", 26, kChild | kButtonGroupBox, 0, 48, 110, 40},
    // Four rows of 16 pixels: 32 dialog units high.
    {"LISTBOX", "", 30, kChild | kStyleTabStop | kStyleGroup | kListBoxNotify, 120, 52, 60, 32},
    {"LISTBOX", "", 31, kChild | kStyleTabStop | kListBoxNotify | kListBoxMultipleSelection, 120, 90, 60, 32},
    {"BUTTON", "OK", kIdOk, kChild | kStyleTabStop | kStyleGroup | kButtonDefaultPush, 4, 100, 40, 14},
    {"BUTTON", "Cancel", kIdCancel, kChild | kStyleTabStop | kButtonPush, 50, 100, 40, 14},
    {"BUTTON", "Later", 40, kChild | kStyleTabStop | kButtonPush | kStyleDisabled, 100, 100, 40, 14},
};

const ResourceDialog formTemplate = {"FORM", 0, "Form", kStylePopup | kStyleCaption | kStyleVisible,
                                     10, 10, 200, 120, "Helv", 8, formControls,
                                     sizeof formControls / sizeof formControls[0]};

// A kMsgCommand taken apart: the low word of wParam is the control's id, the high word its
// notification code.
struct Command {
    uint32_t id;
    uint32_t code;
};

// Grows until a test clears it, so a test that wants to see the effect of one action clears it
// just before.
std::vector<Command> commands;
intptr_t initParam = 0;
WindowHandle initFocus = 0;
intptr_t endOn = 0;  // a modal dialog ends on this command with its id

// Returning 1 for kMsgInitDialog leaves the focus to the dialog, which puts it on the control
// passed in wParam. For other messages, 1 means handled and 0 leaves them to the dialog's default
// handling.
intptr_t RecordingProcedure(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == kMsgInitDialog) {
        initParam = lParam;
        initFocus = (WindowHandle)wParam;
        return 1;
    }
    if (message == kMsgCommand) {
        commands.push_back({LowWord(wParam), HighWord(wParam)});
        if (endOn && LowWord(wParam) == (uint32_t)endOn) DialogEnd(dialog, endOn);
        if (LowWord(wParam) == kIdCancel && endOn) DialogEnd(dialog, kIdCancel);
        return 1;
    }
    return 0;
}

struct Dialogs : testing::Test {
    WindowHandle dialog = 0;
    void SetUp() override {
        // Cleared before the dialog is made, so that commands sent during creation are kept and
        // those of the previous test are not.
        commands.clear();
        endOn = 0;
        dialog = DialogCreateIndirect(&formTemplate, 0, RecordingProcedure, 77);
        ASSERT_NE(dialog, 0u);
    }
    void TearDown() override {
        // A test may have destroyed the dialog itself, so the handle is checked first.
        if (WindowIsValid(dialog)) WindowDestroy(dialog);
        WindowMessage message;
        // Messages still queued would otherwise be pumped by the next test. The last argument of 1
        // takes each message off the queue, which is what ends the loop.
        while (MessagePeek(&message, 0, 1)) {
        }
    }
    WindowHandle Item(uint32_t id) { return DialogGetItem(dialog, id); }
    // Offers each message to the dialog first, because that is where Tab, Return, Escape and the
    // arrow keys get their meaning; what it declines is dispatched to its window. It returns once
    // the queue is empty, so it does not wait for input.
    void Pump() {
        WindowMessage message;
        while (MessagePeek(&message, 0, 1))
            if (!DialogIsMessage(dialog, &message)) MessageDispatch(&message);
    }
    // Posts straight to the window given and does not move the focus there.
    void Key(WindowHandle window, uint32_t key) {
        WindowPostMessage(window, kMsgKeyDown, key, 0);
        WindowPostMessage(window, kMsgKeyUp, key, 0);
        Pump();
    }
    // Letters and digits come as key presses, anything else as the character.
    void Type(WindowHandle window, const char *text) {
        // A lower-case 'a' is posted as key 'A' and becomes a character through the keyboard
        // translation. A capital such as 'X' equals its own upper case, so it takes the other
        // branch and arrives as the character, with no Shift key to simulate.
        for (const char *each = text; *each; each++) {
            // The cast keeps toupper defined for bytes above 127, which may be negative as plain
            // char.
            char upper = (char)toupper((unsigned char)*each);
            if ((upper >= 'A' && upper <= 'Z' && upper != *each) || (*each >= '0' && *each <= '9')) {
                WindowPostMessage(window, kMsgKeyDown, (uintptr_t)upper, 0);
                WindowPostMessage(window, kMsgKeyUp, (uintptr_t)upper, 0);
            } else {
                WindowPostMessage(window, kMsgChar, (unsigned char)*each, 0);
            }
            // Pumping per character lets one take full effect before the next is posted.
            Pump();
        }
    }
    // The point is relative to the window, x in the low word and y in the high word. The default
    // of 2, 2 lies just inside the control's corner.
    void Click(WindowHandle window, int x = 2, int y = 2) {
        WindowPostMessage(window, kMsgLeftButtonDown, 0, (intptr_t)MakeLong(x, y));
        WindowPostMessage(window, kMsgLeftButtonUp, 0, (intptr_t)MakeLong(x, y));
        Pump();
    }
    // Follows the order a real mouse gives: a whole click, then the double click message in place
    // of the second button down, then button up.
    void DoubleClick(WindowHandle window, int x = 2, int y = 2) {
        Click(window, x, y);
        WindowPostMessage(window, kMsgLeftButtonDoubleClick, 0, (intptr_t)MakeLong(x, y));
        WindowPostMessage(window, kMsgLeftButtonUp, 0, (intptr_t)MakeLong(x, y));
        Pump();
    }
    std::string Text(uint32_t id) {
        char text[256];
        DialogGetItemText(dialog, id, text, sizeof text);
        return text;
    }
    // Tells whether the pair came at least once since the last clear; neither order nor number is
    // checked.
    bool Saw(uint32_t id, uint32_t code) {
        for (const Command &each : commands)
            if (each.id == id && each.code == code) return true;
        return false;
    }
};

TEST_F(Dialogs, TemplateMakesTheControlsInDialogUnitsAndInitialisesWithTheFirstTabStop) {
    char caption[32];
    WindowGetText(dialog, caption, sizeof caption);
    EXPECT_STREQ(caption, "Form");
    EXPECT_TRUE(DialogIsDialog(dialog));
    EXPECT_TRUE(WindowIsVisible(dialog));
    EXPECT_EQ(Text(12), "fixed");
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(WindowGetRect(Item(10), &x, &y, &width, &height));
    int baseX = 0, baseY = 0;
    DialogBaseUnits(&baseX, &baseY);
    // A dialog unit is a quarter of the base width across and an eighth of the base height down;
    // with a base width of 8, 40 units would be 80 pixels. The form's own position of 10, 10 is
    // not in the expected values, so a control's rectangle is relative to its dialog.
    EXPECT_EQ(x, 40 * baseX / 4);
    EXPECT_EQ(y, 4 * baseY / 8);
    EXPECT_EQ(width, 100 * baseX / 4);
    EXPECT_EQ(height, 12 * baseY / 8);
    EXPECT_EQ(initParam, 77);
    // The label comes first in the template but has no tab stop, so the first field is chosen.
    EXPECT_EQ(initFocus, Item(10));
    EXPECT_EQ(WindowGetFocus(), Item(10));
    EXPECT_EQ(DialogGetItem(dialog, 999), 0u);

    // A template naming a class nobody registered makes no dialog.
    const ResourceDialogControl bad[] = {{"NOSUCHCLASS", "", 1, kChild, 0, 0, 1, 1}};
    const ResourceDialog badTemplate = {"BAD", 0, "Bad", kStylePopup, 0, 0, 10, 10, "Helv", 8, bad, 1};
    EXPECT_EQ(DialogCreateIndirect(&badTemplate, 0, RecordingProcedure, 0), 0u);
    EXPECT_EQ(DialogCreateIndirect(nullptr, 0, RecordingProcedure, 0), 0u);
}

TEST_F(Dialogs, EditFieldsTakeKeysWithinTheirLimitSelectionMaskAndReadOnly) {
    WindowHandle name = Item(10);
    DialogSendItemMessage(dialog, 10, kMsgEditLimitText, 5, 0);
    EXPECT_EQ(DialogSendItemMessage(dialog, 10, kMsgEditGetLimitText, 0, 0), 5);
    // With a limit of 5, "abc12" fits; the 3 and the 4 are refused, and the refusal is reported as
    // kEditMaxText.
    Type(name, "abc1234");
    EXPECT_EQ(Text(10), "abc12");
    EXPECT_TRUE(Saw(10, kEditMaxText));
    EXPECT_TRUE(Saw(10, kEditChange));

    // Caret keys and Delete: Home, Right, Delete takes the second character.
    Key(name, 0x24);
    Key(name, kKeyRight);
    Key(name, kKeyDelete);
    EXPECT_EQ(Text(10), "ac12");
    // The caret stands after the "a", where Delete left it. The text is down to four characters,
    // so one more still fits the limit of 5.
    Type(name, "X");
    EXPECT_EQ(Text(10), "aXc12");
    Key(name, kKeyBack);
    EXPECT_EQ(Text(10), "ac12");

    // Selecting all and typing replaces the text.
    DialogSendItemMessage(dialog, 10, kMsgEditSetSelection, 0, -1);
    // Started at 9 so that the checks show both values were written. An end of -1 selected up to
    // the end of "ac12", which reads back as 0 to 4.
    uint32_t start = 9, end = 9;
    DialogSendItemMessage(dialog, 10, kMsgEditGetSelection, (uintptr_t)&start, (intptr_t)&end);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 4u);
    Type(name, "z");
    EXPECT_EQ(Text(10), "z");

    // The masked field keeps the real text for the program and shows the mask.
    Type(Item(11), "secret");
    EXPECT_EQ(Text(11), "secret");
    // The password style alone gives the field its mask character; a field without the style
    // reports 0.
    EXPECT_EQ(DialogSendItemMessage(dialog, 11, kMsgEditGetPasswordChar, 0, 0), '*');
    EXPECT_EQ(DialogSendItemMessage(dialog, 10, kMsgEditGetPasswordChar, 0, 0), 0);

    // Read-only ignores typing until the flag is cleared; upper case converts.
    Type(Item(12), "ab");
    Key(Item(12), kKeyDelete);
    EXPECT_EQ(Text(12), "fixed");
    DialogSendItemMessage(dialog, 12, kMsgEditSetReadOnly, 0, 0);
    // Puts the caret behind the five letters of "fixed", so the typed text is appended.
    DialogSendItemMessage(dialog, 12, kMsgEditSetSelection, 5, 5);
    Type(Item(12), "ab");
    EXPECT_EQ(Text(12), "fixedAB");
}

TEST_F(Dialogs, MultiLineFieldTakesReturnOnlyWhenItWantsIt) {
    const ResourceDialogControl controls[] = {
        {"EDIT", "", 1, kChild | kStyleTabStop | kEditMultiLine | kEditWantReturn, 0, 0, 50, 30},
        {"EDIT", "", 2, kChild | kStyleTabStop | kEditMultiLine, 0, 40, 50, 30},
        {"BUTTON", "OK", 3, kChild | kStyleTabStop | kButtonDefaultPush, 0, 80, 20, 10},
    };
    const ResourceDialog notes = {"NOTES", 0, "Notes", kStylePopup | kStyleVisible, 0, 0, 60, 100, "Helv", 8, controls, 3};
    // Replaces the form from SetUp. The new handle goes into the same member, so Item, Pump and
    // TearDown work on this dialog.
    WindowDestroy(dialog);
    dialog = DialogCreateIndirect(&notes, 0, RecordingProcedure, 0);
    ASSERT_NE(dialog, 0u);
    Type(Item(1), "a");
    Key(Item(1), kKeyReturn);
    Type(Item(1), "b");
    // Return went into the text as a carriage return and line feed, which makes two lines, and did
    // not reach the default button.
    EXPECT_EQ(Text(1), "a\r\nb");
    EXPECT_EQ(DialogSendItemMessage(dialog, 1, kMsgEditGetLineCount, 0, 0), 2);
    EXPECT_FALSE(Saw(3, kButtonClicked));
    WindowSetFocus(Item(2));
    // Without kEditWantReturn the key is taken as the dialog's Return: the field stays empty and
    // the default button is clicked.
    Key(Item(2), kKeyReturn);
    EXPECT_EQ(Text(2), "");
    EXPECT_TRUE(Saw(3, kButtonClicked));
}

TEST_F(Dialogs, RadioButtonsAreExclusiveWithinTheirGroupAndCheckBoxesToggle) {
    Click(Item(21));
    Click(Item(24));
    EXPECT_EQ(DialogIsButtonChecked(dialog, 21), kButtonChecked);
    EXPECT_EQ(DialogIsButtonChecked(dialog, 24), kButtonChecked);  // another group
    Click(Item(23));
    EXPECT_EQ(DialogIsButtonChecked(dialog, 21), kButtonUnchecked);
    EXPECT_EQ(DialogIsButtonChecked(dialog, 23), kButtonChecked);
    EXPECT_EQ(DialogIsButtonChecked(dialog, 24), kButtonChecked);
    EXPECT_TRUE(Saw(23, kButtonClicked));
    EXPECT_EQ(WindowGetFocus(), Item(23));

    // Arrow keys move within the group and choose the radio button moved to.
    Key(Item(23), kKeyUp);
    EXPECT_EQ(WindowGetFocus(), Item(22));
    EXPECT_EQ(DialogIsButtonChecked(dialog, 22), kButtonChecked);
    EXPECT_EQ(DialogIsButtonChecked(dialog, 23), kButtonUnchecked);

    // A double click on a radio button tells the dialog; one on a push button is one more click.
    commands.clear();
    // The first half of a double click is an ordinary click, so this also moves the choice in the
    // group back to 21.
    DoubleClick(Item(21));
    EXPECT_TRUE(Saw(21, kButtonDoubleClicked));
    DoubleClick(Item(kIdCancel));
    int cancels = 0;
    // Adds 1 for each matching command. The plain click gives one and the double click message
    // gives the second.
    for (const Command &each : commands) cancels += each.id == kIdCancel && each.code == kButtonClicked;
    EXPECT_EQ(cancels, 2);

    Click(Item(25));
    EXPECT_EQ(DialogIsButtonChecked(dialog, 25), kButtonChecked);
    Key(Item(25), kKeySpace);
    EXPECT_EQ(DialogIsButtonChecked(dialog, 25), kButtonUnchecked);
    // Takes the first and last id of the range, then the one to check; the rest of the range is
    // cleared.
    DialogCheckRadioButton(dialog, 21, 23, 22);
    EXPECT_EQ(DialogIsButtonChecked(dialog, 21) + DialogIsButtonChecked(dialog, 23), 0u);
    EXPECT_EQ(DialogIsButtonChecked(dialog, 22), kButtonChecked);

    // Disabled or hidden: no click reaches the dialog.
    commands.clear();
    WindowEnable(Item(25), 0);
    Click(Item(25));
    // This button is disabled by its template style, the check box above by a call.
    Click(Item(40));
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(DialogIsButtonChecked(dialog, 25), kButtonUnchecked);
}

TEST_F(Dialogs, ListBoxesSelectByClickKeysAndMessagesAndScroll) {
    WindowHandle single = Item(30), multiple = Item(31);
    for (const char *entry : {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"}) {
        WindowSendMessage(single, kMsgListBoxAddString, 0, (intptr_t)entry);
        WindowSendMessage(multiple, kMsgListBoxAddString, 0, (intptr_t)entry);
    }
    EXPECT_EQ(WindowSendMessage(single, kMsgListBoxGetCount, 0, 0), 6);
    EXPECT_EQ(WindowSendMessage(single, kMsgListBoxGetCurrentSelection, 0, 0), kListBoxError);

    // Rows are 16 pixels high, so y is 35, which falls in row 2 counted from zero.
    Click(single, 5, 16 * 2 + 3);  // the third row
    EXPECT_EQ(WindowSendMessage(single, kMsgListBoxGetCurrentSelection, 0, 0), 2);
    EXPECT_TRUE(Saw(30, kListBoxSelectionChange));
    EXPECT_EQ(WindowGetFocus(), single);
    Key(single, kKeyDown);
    Key(single, kKeyDown);
    Key(single, kKeyDown);
    EXPECT_EQ(WindowSendMessage(single, kMsgListBoxGetCurrentSelection, 0, 0), 5);
    // The selection went from 2 to 5, and the list scrolled just enough to show it: 5 as the last
    // of four rows leaves 2 at the top.
    EXPECT_EQ(WindowSendMessage(single, kMsgListBoxGetTopIndex, 0, 0), 2);  // four rows show 2 to 5
    // The point is in the first visible row, which after scrolling is entry 2 and not entry 0.
    DoubleClick(single, 5, 3);
    EXPECT_TRUE(Saw(30, kListBoxDoubleClick));
    EXPECT_EQ(WindowSendMessage(single, kMsgListBoxGetCurrentSelection, 0, 0), 2);

    char text[6];
    // Six bytes hold five characters and the zero, while the result is the entry's full length of
    // 7.
    EXPECT_EQ(ListBoxGetEntryText(single, 4, text, sizeof text), 7u);  // cut to fit
    EXPECT_STREQ(text, "epsil");
    // A start of -1 searches from the first entry. The exact search ignores case but needs the
    // whole text, while the plain one accepts a beginning, so "ep" finds "epsilon".
    EXPECT_EQ(WindowSendMessage(single, kMsgListBoxFindStringExact, (uintptr_t)-1, (intptr_t)"GAMMA"), 2);
    EXPECT_EQ(WindowSendMessage(single, kMsgListBoxFindString, (uintptr_t)-1, (intptr_t)"ep"), 4);
    EXPECT_EQ(WindowSendMessage(single, kMsgListBoxFindString, (uintptr_t)-1, (intptr_t)"x"), kListBoxError);
    EXPECT_EQ(WindowSendMessage(single, kMsgListBoxSetCurrentSelection, 9, 0), kListBoxError);

    Click(multiple, 5, 3);
    Click(multiple, 5, 16 * 3 + 3);
    Click(multiple, 5, 3);  // a second click takes it away again
    EXPECT_EQ(WindowSendMessage(multiple, kMsgListBoxGetSelectionCount, 0, 0), 1);
    EXPECT_EQ(WindowSendMessage(multiple, kMsgListBoxGetSelection, 3, 0), 1);
    // Entry 0 was clicked last, so Down moves to entry 1 without selecting it. Space then selects
    // it, giving 1 and 3 in list order, not in the order chosen.
    Key(multiple, kKeyDown);  // from the last entry clicked
    Key(multiple, kKeySpace);
    int selected[6] = {};
    EXPECT_EQ(WindowSendMessage(multiple, kMsgListBoxGetSelectionItems, 6, (intptr_t)selected), 2);
    EXPECT_EQ(selected[0], 1);
    EXPECT_EQ(selected[1], 3);
    // An index of -1 applies the selection to all six entries.
    WindowSendMessage(multiple, kMsgListBoxSetSelection, 1, -1);
    EXPECT_EQ(WindowSendMessage(multiple, kMsgListBoxGetSelectionCount, 0, 0), 6);
    WindowSendMessage(multiple, kMsgListBoxDeleteString, 0, 0);
    WindowSendMessage(multiple, kMsgListBoxResetContent, 0, 0);
    EXPECT_EQ(WindowSendMessage(multiple, kMsgListBoxGetCount, 0, 0), 0);
}

TEST_F(Dialogs, KeyboardMovesFocusAndPressesDefaultAndCancel) {
    // Tab follows the tab stops, skipping the label, the disabled button and hidden controls.
    WindowShow(Item(11), kShowHide);
    std::vector<uint32_t> order;
    // Notes the focused control before pressing Tab, so the list starts with 10, and the ninth Tab
    // leads back to it. Of the first radio group just 21 appears, because 22 and 23 have no tab
    // stop.
    for (int i = 0; i < 9; i++) {
        WindowHandle focus = WindowGetFocus();
        order.push_back(WindowGetId(focus));
        Key(focus, kKeyTab);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{10, 12, 21, 24, 25, 30, 31, kIdOk, kIdCancel}));
    EXPECT_EQ(WindowGetFocus(), Item(10));  // round again

    commands.clear();
    Key(Item(10), kKeyReturn);
    EXPECT_TRUE(Saw(kIdOk, kButtonClicked));
    // Being the default is kept in the button's style: the old default goes back to a plain push
    // button as the new one takes over, and Return follows it.
    WindowSendMessage(dialog, kMsgDialogSetDefaultId, kIdCancel, 0);
    EXPECT_EQ(WindowGetStyle(Item(kIdOk)) & kButtonTypeMask, kButtonPush);
    EXPECT_EQ(WindowGetStyle(Item(kIdCancel)) & kButtonTypeMask, kButtonDefaultPush);
    commands.clear();
    Key(Item(10), kKeyReturn);
    EXPECT_TRUE(Saw(kIdCancel, kButtonClicked));
    EXPECT_FALSE(Saw(kIdOk, kButtonClicked));

    commands.clear();
    Key(Item(10), kKeyEscape);
    EXPECT_TRUE(Saw(kIdCancel, kButtonClicked));
    commands.clear();
    // Closing reaches the procedure as a Cancel command. RecordingProcedure ends nothing while
    // endOn is 0, so the window is still there afterwards.
    WindowSendMessage(dialog, kMsgClose, 0, 0);
    EXPECT_TRUE(Saw(kIdCancel, kButtonClicked));
    EXPECT_TRUE(WindowIsValid(dialog));  // the procedure decides what closing means

    // Focus notifications of fields and lists.
    commands.clear();
    // The focus is still on field 10, so moving it produces a loss there and a gain on the list.
    DialogSetFocusItem(dialog, Item(30));
    EXPECT_TRUE(Saw(10, kEditKillFocus));
    EXPECT_TRUE(Saw(30, kListBoxSetFocus));
}

std::vector<uint32_t> seenChars;
// The procedure that CountingEdit replaces and must pass messages on to; it has to be set before
// the field's messages are pumped.
WindowProcedure previousEdit = nullptr;

// Sees the field's messages before the field does. A '!' is recorded but not passed on, so it
// stays out of the text; everything else goes to the earlier procedure.
intptr_t CountingEdit(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == kMsgChar) {
        seenChars.push_back((uint32_t)wParam);
        if (wParam == '!') return 0;  // swallowed
    }
    return WindowCallProcedure(previousEdit, window, message, wParam, lParam);
}

TEST_F(Dialogs, SubclassedControlSeesItsMessagesFirst) {
    seenChars.clear();
    previousEdit = WindowSetProcedure(Item(10), CountingEdit);
    ASSERT_NE(previousEdit, nullptr);
    // The letters are posted as key presses, so this also shows that translated characters pass
    // through the replacement.
    Type(Item(10), "a!b");
    EXPECT_EQ(seenChars, (std::vector<uint32_t>{'a', '!', 'b'}));
    EXPECT_EQ(Text(10), "ab");
    // Setting a procedure returns the one it displaces, which proves CountingEdit was still in
    // place.
    EXPECT_EQ(WindowSetProcedure(Item(10), previousEdit), CountingEdit);
}

TEST_F(Dialogs, ItemNumbersReadAndWrite) {
    // Spaces around the number are accepted, trailing letters are not, and a minus sign needs
    // isSigned. 4294967295 is the largest unsigned value and comes back as -1 in an int32_t;
    // 4294967296 is one too many, as is 2147483648 when signed. A failure gives the value 0.
    struct {
        const char *text;
        int isSigned;
        int ok;
        int32_t value;
    } cases[] = {
        {"42", 0, 1, 42},        {" 7 ", 1, 1, 7},   {"-12", 1, 1, -12},  {"-12", 0, 0, 0},
        {"4x", 0, 0, 0},         {"", 0, 0, 0},      {"4294967295", 0, 1, -1},
        {"4294967296", 0, 0, 0}, {"2147483648", 1, 0, 0},
    };
    for (const auto &each : cases) {
        DialogSetItemText(dialog, 10, each.text);
        // Neither 0 nor 1, so the check shows that the call wrote it.
        int ok = -1;
        int32_t value = DialogGetItemInt(dialog, 10, &ok, each.isSigned);
        EXPECT_EQ(ok, each.ok) << each.text;
        EXPECT_EQ(value, each.value) << each.text;
    }
    DialogSetItemInt(dialog, 10, -5, 1);
    EXPECT_EQ(Text(10), "-5");
    int ok = 1;
    DialogGetItemInt(dialog, 999, &ok, 0);
    EXPECT_EQ(ok, 0);
}

// Runs as the modal dialog's hook, while the owner should be disabled, and stores what it finds
// through context. The input is posted, not sent, so the dialog's own loop is what handles it.
void AnswerForm(WindowHandle dialog, void *context) {
    auto *ownerDisabled = (int *)context;
    *ownerDisabled = !WindowIsEnabled(WindowGetParent(dialog)) ? 1 : 0;
    WindowHandle field = DialogGetItem(dialog, 10);
    // The characters as the keyboard's translation gives them, then Return.
    WindowPostMessage(field, kMsgChar, 'h', 0);
    WindowPostMessage(field, kMsgChar, 'i', 0);
    WindowPostMessage(field, kMsgKeyDown, kKeyReturn, 0);
}

char modalText[16];
// Return in the field presses the default button, which arrives here as kIdOk. The text is read
// before DialogEnd, while the controls still exist.
intptr_t ModalProcedure(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    if (message == kMsgCommand && LowWord(wParam) == kIdOk) {
        DialogGetItemText(dialog, 10, modalText, sizeof modalText);
        DialogEnd(dialog, 1234);
        return 1;
    }
    return 0;
}

intptr_t OwnerProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return WindowDefaultProcedure(window, message, wParam, lParam);
}

TEST_F(Dialogs, ModalDialogRunsItsOwnLoopUntilEnded) {
    WindowClass ownerClass = {};
    ownerClass.name = "DialogTestOwner";
    ownerClass.procedure = OwnerProcedure;
    WindowClassRegister(&ownerClass);
    WindowCreateInfo info = {};
    info.className = "DialogTestOwner";
    info.text = "Owner";
    info.style = kStyleOverlappedWindow | kStyleVisible;
    info.width = info.height = 100;
    WindowHandle owner = WindowCreate(&info);
    ASSERT_NE(owner, 0u);

    int ownerDisabled = 0;
    // Must be set before the run, since that call does not return until the dialog has ended and
    // nothing else here would end it.
    DialogSetRunHook(AnswerForm, &ownerDisabled);
    modalText[0] = 0;
    intptr_t result = DialogRunIndirect(&formTemplate, owner, ModalProcedure, 0);
    // Removed at once, because the hook holds a pointer to a local variable of this test.
    DialogSetRunHook(nullptr, nullptr);
    EXPECT_EQ(result, 1234);
    EXPECT_STREQ(modalText, "hi");
    EXPECT_EQ(ownerDisabled, 1);
    // The owner is disabled just for the run and must accept input again afterwards.
    EXPECT_TRUE(WindowIsEnabled(owner));
    EXPECT_EQ(DialogRunIndirect(nullptr, owner, ModalProcedure, 0), -1);
    WindowDestroy(owner);
}

}  // namespace
