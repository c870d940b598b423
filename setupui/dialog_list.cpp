// The list dialogs: one entry from a list, or any number of entries.
#include <cstring>

#include "platform/dialogs.h"
#include "setupkit/symbol_table.h"
#include "setupui/dialog_procedures.h"
#include "setupui/dialog_turn.h"

namespace {

// Entries the toolkit hands over are paths and names; longer ones are cut.
constexpr size_t kEntrySize = 256;
// Entries shown before the list needs scrolling to the selection.
constexpr int kRowsShownFromTop = 4;

WindowHandle ListOf(WindowHandle dialog) { return DialogGetItem(dialog, kIdList); }

// The list is emptied first, so filling it again does not double the entries. Nothing is selected
// here; the dialog procedures do that afterwards, since they can only find rows that are already
// in the box.
void FillList(WindowHandle dialog) {
    WindowHandle list = ListOf(dialog);
    WindowSendMessage(list, kMsgListBoxResetContent, 0, 0);
    uint32_t count = UsGetListLength("ListItemsIn");
    // Items of a list symbol count from 1 up to and including count, while rows of the list box
    // count from 0. An empty list symbol gives no pass and leaves the box empty.
    for (uint32_t item = 1; item <= count; item++) {
        char entry[kEntrySize];
        CbGetListItem("ListItemsIn", item, entry, sizeof entry);
        WindowSendMessage(list, kMsgListBoxAddString, 0, (intptr_t)entry);
    }
}

// The index of the entry with exactly the text, -1 when none.
int FindEntry(WindowHandle list, const char *text) {
    int count = (int)WindowSendMessage(list, kMsgListBoxGetCount, 0, 0);
    for (int index = 0; index < count; index++) {
        char entry[kEntrySize];
        ListBoxGetEntryText(list, index, entry, sizeof entry);
        // The comparison respects case and takes the whole text. With duplicate entries the lowest
        // row wins, because the search returns at the first match.
        if (strcmp(entry, text) == 0) return index;
    }
    return -1;
}

// Rows 0 to 3 leave the list at its top; from row 4 on the row itself becomes the top one. Index 3
// gives top row 0, index 4 gives top row 4. A negative index, FindEntry's "none", leaves the list
// where it is.
void ScrollTo(WindowHandle list, int index) {
    if (index < 0) return;
    WindowSendMessage(list, kMsgListBoxSetTopIndex, index < kRowsShownFromTop ? 0 : index, 0);
}

int WriteSelectedEntry(WindowHandle dialog) {
    WindowHandle list = ListOf(dialog);
    // The empty text stays when no row is selected, so the symbol is then overwritten with "" and
    // does not keep its earlier value.
    char entry[kEntrySize] = "";
    int index = (int)WindowSendMessage(list, kMsgListBoxGetCurrentSelection, 0, 0);
    if (index >= 0) ListBoxGetEntryText(list, index, entry, sizeof entry);
    return FSetSymbolValue("ListItemsOut", entry);
}

int WriteSelectedEntries(WindowHandle dialog) {
    WindowHandle list = ListOf(dialog);
    // The symbol is emptied before the loop because FAddListItem only adds to it; otherwise the
    // entries preselected from it would stay in the result. A failure further on returns 0 with
    // the list partly written, and EndTurn then does not reactivate the script.
    if (!FSetSymbolValue("ListItemsOut", "")) return 0;
    int count = (int)WindowSendMessage(list, kMsgListBoxGetCount, 0, 0);
    for (int index = 0; index < count; index++) {
        // Both 0 for an unselected row and a negative error result skip the row.
        if (WindowSendMessage(list, kMsgListBoxGetSelection, index, 0) <= 0) continue;
        char entry[kEntrySize];
        ListBoxGetEntryText(list, index, entry, sizeof entry);
        if (!FAddListItem("ListItemsOut", entry)) return 0;
    }
    return 1;
}

}  // namespace

// "ListItemsOut" works in both directions: its text on entry chooses the preselected row, and
// WriteSelectedEntry replaces it when the turn ends.
SETUPUI_EXPORT intptr_t FListDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    switch (message) {
        case kMsgInitDialog: {
            FillList(dialog);
            char wanted[kEntrySize];
            CbGetSymbolValue("ListItemsOut", wanted, sizeof wanted);
            int index = FindEntry(ListOf(dialog), wanted);
            // An index of -1 clears the selection. The cast through intptr_t widens it with its
            // sign, so the message receives -1 in full width.
            WindowSendMessage(ListOf(dialog), kMsgListBoxSetCurrentSelection, (uintptr_t)(intptr_t)index, 0);
            ScrollTo(ListOf(dialog), index);
            return 1;
        }
        case kMsgSetupReinitialise:
            return 1;
        case kMsgSetupReactivated:
            HandleReactivated(dialog);
            return 1;
        case kMsgCommand: {
            uint32_t id = LowWord(wParam);
            if (id == kIdList) {
                if (HighWord(wParam) == kListBoxDoubleClick)
                    return EndTurn(dialog, "CONTINUE", nullptr, WriteSelectedEntry);
                return 1;
            }
            return HandleTurnButton(dialog, id, 1, nullptr, WriteSelectedEntry);
        }
        default:
            return 0;
    }
}

SETUPUI_EXPORT intptr_t FMultiDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    switch (message) {
        case kMsgInitDialog: {
            FillList(dialog);
            WindowHandle list = ListOf(dialog);
            int first = -1;
            uint32_t count = UsGetListLength("ListItemsOut");
            for (uint32_t item = 1; item <= count; item++) {
                char wanted[kEntrySize];
                CbGetListItem("ListItemsOut", item, wanted, sizeof wanted);
                int index = FindEntry(list, wanted);
                if (index < 0) continue;
                WindowSendMessage(list, kMsgListBoxSetSelection, 1, index);
                // Keeps the lowest matching row whatever the order of the wanted items: matches at
                // rows 7, 2 and 5 end with first at 2, which ScrollTo shows from the top.
                if (first < 0 || index < first) first = index;
            }
            ScrollTo(list, first);
            return 1;
        }
        case kMsgSetupReinitialise:
            return 1;
        case kMsgSetupReactivated:
            HandleReactivated(dialog);
            return 1;
        case kMsgCommand: {
            uint32_t id = LowWord(wParam);
            if (id == kIdSelectNone || id == kIdSelectAll) {
                // Row -1 addresses the whole list at once; the comparison gives 1 to select and 0
                // to deselect.
                WindowSendMessage(ListOf(dialog), kMsgListBoxSetSelection, id == kIdSelectAll, -1);
                return 1;
            }
            if (id == kIdList) return 1;
            return HandleTurnButton(dialog, id, 1, nullptr, WriteSelectedEntries);
        }
        default:
            return 0;
    }
}
