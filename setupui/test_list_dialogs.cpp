/*
 * Drives the single and multiple selection list dialogs through simulated clicks and keys and
 * checks the symbols they leave behind. A test fills ListItemsIn, optionally names a preselection
 * in ListItemsOut, and then opens a template, because the dialog procedure takes its starting
 * state from those symbols. A button then puts its event in DLGEVENT and the chosen entries back
 * in ListItemsOut, so the same symbol is both input and answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/test_root.h"
#include "setupui/test_fixture.h"

// Static initialisation registers the environment before main runs, as googletest needs it before
// the tests start. Googletest owns the object from then on, so nothing here may delete it.
static ::testing::Environment *const testRoot =
    ::testing::AddGlobalTestEnvironment(new TestMachineRoot);

namespace {

// Four rows of 16 pixels show at a time.
const ResourceDialogControl singleList[] = {
    {"LISTBOX", "", 429, kTestChild | kStyleTabStop | kStyleGroup | kListBoxNotify, 0, 0, 100, 32},
    TURN_BUTTONS,
};
const ResourceDialog singleTemplate = TEMPLATE("LIST", singleList);

const ResourceDialogControl multipleList[] = {
    {"LISTBOX", "", 429, kTestChild | kStyleTabStop | kStyleGroup | kListBoxNotify | kListBoxMultipleSelection, 0, 0, 100, 32},
    {"BUTTON", "None", 412, kTestButton, 110, 0, 40, 14},
    {"BUTTON", "All", 419, kTestButton, 110, 20, 40, 14},
    TURN_BUTTONS,
};
const ResourceDialog multipleTemplate = TEMPLATE("MULTI", multipleList);

// Eight entries against four visible rows, so indexes 4 to 7 can be seen only after scrolling.
void SetEntries() { SetList("ListItemsIn", {"C:\\", "D:\\", "E:\\", "F:\\", "G:\\", "H:\\", "I:\\", "J:\\"}); }

using ListDialog = SetupDialogTest;

TEST_F(ListDialog, PreselectsTheNamedEntryAndScrollsToIt) {
    struct {
        const char *selected;
        int index, top;
    } cases[] = {{"B:\\", -1, 0}, {"D:\\", 1, 0}, {"F:\\", 3, 0}, {"G:\\", 4, 4}, {"J:\\", 7, 7}, {"j:\\", -1, 0}};
    for (const auto &each : cases) {
        SetEntries();
        FSetSymbolValue("ListItemsOut", each.selected);
        OpenTemplate(singleTemplate, Procedure("FListDlgProc"));
        WindowHandle list = Item(429);
        EXPECT_EQ(WindowSendMessage(list, kMsgListBoxGetCount, 0, 0), 8);
        EXPECT_EQ(WindowSendMessage(list, kMsgListBoxGetCurrentSelection, 0, 0), each.index) << each.selected;
        EXPECT_EQ(WindowSendMessage(list, kMsgListBoxGetTopIndex, 0, 0), each.top) << each.selected;
        WindowDestroy(dialog);
    }
}

TEST_F(ListDialog, ClickedOrDoubleClickedEntryIsTheAnswer) {
    SetEntries();
    FSetSymbolValue("ListItemsOut", "H:\\");
    OpenTemplate(singleTemplate, Procedure("FListDlgProc"));
    Click(429, 5, 16 * 1 + 4);  // the second row shown: the list starts at H:\ now
    Click(403);
    EXPECT_EQ(Symbol("DLGEVENT"), "CONTINUE");
    EXPECT_EQ(Symbol("ListItemsOut"), "I:\\");
    EXPECT_TRUE(SetupScriptTakeReactivation());

    FSetSymbolValue("DLGEVENT", "");
    WindowSendMessage(Item(429), kMsgListBoxSetTopIndex, 0, 0);
    // With the top row back at C:\, y = 36 falls in row 36 / 16 = 2, which is E:\.
    DoubleClick(429, 5, 16 * 2 + 4);
    EXPECT_EQ(Symbol("DLGEVENT"), "CONTINUE");
    EXPECT_EQ(Symbol("ListItemsOut"), "E:\\");
    EXPECT_TRUE(SetupScriptTakeReactivation());

    Key(Item(429), kKeyDown);
    Click(402);
    EXPECT_EQ(Symbol("DLGEVENT"), "BACK");
    EXPECT_EQ(Symbol("ListItemsOut"), "F:\\");
}

TEST_F(ListDialog, NothingChosenWritesAnEmptyAnswer) {
    SetEntries();
    OpenTemplate(singleTemplate, Procedure("FListDlgProc"));
    Click(424);
    EXPECT_EQ(Symbol("DLGEVENT"), "EXIT");
    EXPECT_EQ(UsGetListLength("ListItemsOut"), 0u);
}

using MultiDialog = SetupDialogTest;

// The buffer holds 16 indexes, twice what SetEntries supplies. A negative count, the list box's
// error result, becomes an empty vector.
std::vector<int> Selected(WindowHandle list) {
    int items[16];
    int count = (int)WindowSendMessage(list, kMsgListBoxGetSelectionItems, 16, (intptr_t)items);
    return std::vector<int>(items, items + (count > 0 ? count : 0));
}

TEST_F(MultiDialog, PreselectsEveryNamedEntryAndScrollsToTheFirst) {
    struct {
        std::initializer_list<const char *> named;
        std::vector<int> selected;
        int top;
    } cases[] = {
        {{"G:\\", "C:\\"}, {0, 4}, 0},
        {{"H:\\", "nowhere", "F:\\"}, {3, 5}, 0},
        {{"I:\\", "E:\\ "}, {6}, 6},
        {{}, {}, 0},
    };
    for (const auto &each : cases) {
        SetEntries();
        SetList("ListItemsOut", each.named);
        OpenTemplate(multipleTemplate, Procedure("FMultiDlgProc"));
        EXPECT_EQ(Selected(Item(429)), each.selected);
        EXPECT_EQ(WindowSendMessage(Item(429), kMsgListBoxGetTopIndex, 0, 0), each.top);
        WindowDestroy(dialog);
    }
}

TEST_F(MultiDialog, SelectAllNoneAndClicksRebuildTheAnswer) {
    SetEntries();
    SetList("ListItemsOut", {"D:\\"});
    OpenTemplate(multipleTemplate, Procedure("FMultiDlgProc"));
    Click(419);
    EXPECT_EQ(Selected(Item(429)).size(), 8u);
    Click(403);
    EXPECT_EQ(Symbol("DLGEVENT"), "CONTINUE");
    EXPECT_EQ(ListSymbol("ListItemsOut").size(), 8u);

    Click(412);
    EXPECT_TRUE(Selected(Item(429)).empty());
    Click(429, 5, 4);
    Click(429, 5, 16 * 3 + 4);
    Click(2);
    EXPECT_EQ(Symbol("DLGEVENT"), "CANCEL");
    EXPECT_EQ(ListSymbol("ListItemsOut"), (std::vector<std::string>{"C:\\", "F:\\"}));

    Click(412);
    Click(403);
    EXPECT_EQ(UsGetListLength("ListItemsOut"), 0u);
}

}  // namespace
