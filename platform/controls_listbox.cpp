// List boxes with single or multiple selection. The rows are a fixed
// height, so a click's position names an entry and the client height says
// how many entries are shown from the top index on.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dialogs.h"
#include "platform/text.h"

namespace {

// In a multiple-selection list the selected flags hold the choice; in a single-selection list
// ListState::current does, and the handlers leave the flags alone.
struct ListEntry {
    std::string text;
    intptr_t data = 0;
    bool selected = false;
};

// current is an index into entries, so code that inserts or erases entries must move it along, as
// the add and delete cases of HandleLocked do; -1 means none.
struct ListState {
    std::vector<ListEntry> entries;
    int current = -1;  // the single selection, or the caret of a multiple-selection list
    // The first entry shown. ShowEntry moves it, and a click's row is counted from it.
    int top = 0;
};

// Guards the map and the states in it. It is not recursive, so nothing that may send a message
// back to a list box can run while it is held.
std::mutex listLock;
// The map is allocated once and never freed, so no destructor at process exit can take it from a
// thread still using it.
std::unordered_map<WindowHandle, ListState> &Lists() {
    static auto *lists = new std::unordered_map<WindowHandle, ListState>;
    return *lists;
}

// When one text is the start of the other, the shorter sorts first: "ab" comes before "ABC".
int CompareNoCase(const std::string &a, const std::string &b) {
    size_t length = std::min(a.size(), b.size());
    for (size_t i = 0; i < length; i++) {
        // tolower is defined only for unsigned char values and EOF, so bytes above 127 must be
        // cast first.
        int left = tolower((unsigned char)a[i]), right = tolower((unsigned char)b[i]);
        if (left != right) return left < right ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int RowHeight() {
    int horizontal = 0, vertical = 0;
    DialogBaseUnits(&horizontal, &vertical);
    // Callers divide by this height, so it must never be zero.
    return vertical > 0 ? vertical : 16;
}

int VisibleRows(WindowHandle window) {
    int width = 0, height = 0;
    WindowGetClientSize(window, &width, &height);
    // Only whole rows count: a height of 100 with rows of 16 gives 6. A list lower than one row
    // still counts as 1, so that ShowEntry has a row to place the entry in.
    int rows = height / RowHeight();
    return rows > 0 ? rows : 1;
}

// Must be called without listLock, because the parent may query the list while it handles the
// command.
void Notify(WindowHandle window, uint32_t code) {
    if (!(WindowGetStyle(window) & kListBoxNotify)) return;
    WindowHandle parent = WindowGetParent(window);
    if (parent && (WindowGetStyle(window) & kStyleChild))
        WindowSendMessage(parent, kMsgCommand, MakeLong(WindowGetId(window), code), (intptr_t)window);
}

// Scrolls as little as needed to show the entry.
void ShowEntry(ListState &state, int index, int rows) {
    if (index < 0) return;
    // With top 3 and 5 rows, entries 3 to 7 are shown: index 9 moves top to 5, index 1 moves it to
    // 1, and index 6 leaves it.
    if (index < state.top) state.top = index;
    else if (index >= state.top + rows) state.top = index - rows + 1;
}

// Searches from the entry following after, wraps at the end and tries after itself last: with 3
// entries and after 1 the order is 2, 0, 1. An after of -1 searches from the first entry. With
// exact 0, an entry matches when it begins with text.
int Find(const ListState &state, int after, const char *text, int exact) {
    int count = (int)state.entries.size();
    if (!text || count == 0) return (int)kListBoxError;
    std::string_view wanted(text);
    for (int step = 1; step <= count; step++) {
        int index = (after + step) % count;
        // The remainder of a negative number is negative or zero, so it is shifted back into
        // range: -4 % 3 is -1, which becomes 2.
        if (index < 0) index += count;
        const std::string &entry = state.entries[index].text;
        if (exact ? EqualNoCase(entry, wanted)
                  : (entry.size() >= wanted.size() && EqualNoCase(std::string_view(entry).substr(0, wanted.size()), wanted)))
            return index;
    }
    return (int)kListBoxError;
}

// Handles a message on the list's state under the lock; sets notify_r to a
// notification to send once the lock is released.
intptr_t HandleLocked(ListState &state, uint32_t message, uintptr_t wParam,
                      intptr_t lParam, uint32_t style, int rows, int *notify_r) {
    bool multiple = (style & kListBoxMultipleSelection) != 0;
    int count = (int)state.entries.size();
    // Callers pass -1 as a wParam with all bits set; the casts bring it back as a negative index.
    int index = (int)(intptr_t)wParam;
    switch (message) {
        case kMsgListBoxAddString:
        case kMsgListBoxInsertString: {
            ListEntry entry;
            entry.text = lParam ? (const char *)lParam : "";
            int at = count;
            if (message == kMsgListBoxInsertString) {
                // An index outside 0 to count, such as -1, appends. An insert at a given index
                // ignores the sort style.
                if (index >= 0 && index <= count) at = index;
            } else if (style & kListBoxSort) {
                // Stops at the first entry that sorts after the new one, so entries with equal
                // text keep the order in which they were added.
                at = 0;
                while (at < count && CompareNoCase(state.entries[at].text, entry.text) <= 0) at++;
            }
            state.entries.insert(state.entries.begin() + at, entry);
            // Keeps current on the same entry: with current 2, an insert at 2 or before makes it
            // 3.
            if (state.current >= at) state.current++;
            return at;
        }
        case kMsgListBoxDeleteString:
            if (index < 0 || index >= count) return kListBoxError;
            state.entries.erase(state.entries.begin() + index);
            // After the erase the last index is count - 2. Deleting the caret entry leaves the
            // caret on the one that took its place, or on the new last one, or at -1 when the list
            // is now empty. A single-selection list loses its selection instead.
            if (state.current == index) state.current = multiple ? std::min(index, count - 2) : -1;
            else if (state.current > index) state.current--;
            // Keeps top on an existing entry, or at 0 when the list is now empty.
            state.top = std::max(0, std::min(state.top, count - 2));
            return count - 1;
        case kMsgListBoxResetContent:
            state = ListState();
            return 0;
        case kMsgListBoxGetCount:
            return count;
        case kMsgListBoxGetText:
            if (index < 0 || index >= count || !lParam) return kListBoxError;
            // The caller's buffer must hold the entry, as kMsgListBoxGetTextLength tells.
            memcpy((char *)lParam, state.entries[index].text.c_str(), state.entries[index].text.size() + 1);
            return (intptr_t)state.entries[index].text.size();
        case kMsgListBoxGetTextLength:
            if (index < 0 || index >= count) return kListBoxError;
            return (intptr_t)state.entries[index].text.size();
        case kMsgListBoxGetItemData:
            if (index < 0 || index >= count) return kListBoxError;
            return state.entries[index].data;
        case kMsgListBoxSetItemData:
            if (index < 0 || index >= count) return kListBoxError;
            state.entries[index].data = lParam;
            return 0;
        case kMsgListBoxSetCurrentSelection:
            if (multiple) return kListBoxError;
            // Any index out of range clears the selection, but only -1 counts as success.
            if (index < 0 || index >= count) {
                state.current = -1;
                return index == -1 ? 0 : kListBoxError;
            }
            state.current = index;
            ShowEntry(state, index, rows);
            return index;
        case kMsgListBoxGetCurrentSelection:
            // In a multiple-selection list current is only the caret, so it is reported just when
            // its entry is selected.
            if (multiple) return state.current >= 0 && state.current < count && state.entries[state.current].selected ? state.current : kListBoxError;
            return state.current >= 0 ? state.current : kListBoxError;
        case kMsgListBoxSetSelection: {
            if (!multiple) return kListBoxError;
            int at = (int)lParam;
            // An lParam of -1 selects or clears all entries and leaves the caret where it is.
            if (at == -1) {
                for (ListEntry &entry : state.entries) entry.selected = wParam != 0;
                return 0;
            }
            if (at < 0 || at >= count) return kListBoxError;
            state.entries[at].selected = wParam != 0;
            state.current = at;
            return 0;
        }
        case kMsgListBoxSelectItemRange: {
            if (!multiple) return kListBoxError;
            // The ends are inclusive and may come in either order: 5 and 2 set entries 2 to 5.
            // Both are 16-bit values, and the part past the last entry is ignored.
            int first = (int)LowWord((uint64_t)lParam), last = (int)HighWord((uint64_t)lParam);
            for (int at = std::max(0, std::min(first, last)); at <= std::max(first, last) && at < count; at++)
                state.entries[at].selected = wParam != 0;
            return 0;
        }
        case kMsgListBoxGetSelection:
            if (index < 0 || index >= count) return kListBoxError;
            return multiple ? (state.entries[index].selected ? 1 : 0) : (state.current == index ? 1 : 0);
        case kMsgListBoxGetSelectionCount: {
            if (!multiple) return kListBoxError;
            intptr_t selected = 0;
            for (const ListEntry &entry : state.entries) selected += entry.selected ? 1 : 0;
            return selected;
        }
        case kMsgListBoxGetSelectionItems: {
            if (!multiple) return kListBoxError;
            int *out = (int *)lParam;
            intptr_t taken = 0;
            // wParam is the room in out, counted in ints; indexes beyond it are left out, and the
            // result is the number written.
            for (int at = 0; at < count && taken < (intptr_t)wParam; at++)
                if (state.entries[at].selected) out[taken++] = at;
            return taken;
        }
        case kMsgListBoxSelectString: {
            int found = Find(state, index, (const char *)lParam, 0);
            // A multiple-selection list only reports the match; neither its caret nor its flags
            // change.
            if (found < 0 || multiple) return found < 0 ? kListBoxError : found;
            state.current = found;
            ShowEntry(state, found, rows);
            return found;
        }
        case kMsgListBoxFindString:
            return Find(state, index, (const char *)lParam, 0);
        case kMsgListBoxFindStringExact:
            return Find(state, index, (const char *)lParam, 1);
        case kMsgListBoxGetTopIndex:
            return state.top;
        case kMsgListBoxSetTopIndex:
            if (index < 0 || (index >= count && count > 0)) return kListBoxError;
            state.top = index;
            return 0;
        case kMsgListBoxSetCaretIndex:
            if (index < 0 || index >= count) return kListBoxError;
            state.current = index;
            ShowEntry(state, index, rows);
            return 0;
        case kMsgListBoxGetCaretIndex:
            return state.current >= 0 ? state.current : 0;
        case kMsgLeftButtonDown:
        case kMsgLeftButtonDoubleClick: {
            // The position is a signed 16-bit value, so it is widened through int16_t to keep its
            // sign.
            int y = (int)(int16_t)HighWord((uint64_t)lParam);
            // With top 4 and rows of 16, a click at y 35 is in row 2 and names entry 6.
            int at = state.top + y / RowHeight();
            if (at < 0 || at >= count) return 0;
            // A double click changes no selection here; it only tells the parent.
            if (message == kMsgLeftButtonDoubleClick) {
                *notify_r = kListBoxDoubleClick;
                return 0;
            }
            if (multiple) state.entries[at].selected = !state.entries[at].selected;
            state.current = at;
            ShowEntry(state, at, rows);
            *notify_r = kListBoxSelectionChange;
            return 0;
        }
        case kMsgKeyDown: {
            if (count == 0) return 0;
            if (multiple && wParam == kKeySpace && state.current >= 0) {
                state.entries[state.current].selected = !state.entries[state.current].selected;
                *notify_r = kListBoxSelectionChange;
                return 0;
            }
            // With no current entry at is -1, and both Up and Down then lead to entry 0. At either
            // end the position stays, yet the selection change is still told.
            int at = state.current;
            if (wParam == kKeyUp) at = at > 0 ? at - 1 : 0;
            else if (wParam == kKeyDown) at = at < count - 1 ? at + 1 : count - 1;
            else return 0;
            if (at < 0) at = 0;
            state.current = at;
            ShowEntry(state, at, rows);
            // In a multiple-selection list the arrows move only the caret, so there is no
            // selection change to tell.
            if (!multiple) *notify_r = kListBoxSelectionChange;
            return 0;
        }
        default:
            return 0;
    }
}

}  // namespace

intptr_t ListBoxControlProcedure(WindowHandle window, uint32_t message, uintptr_t wParam,
                                 intptr_t lParam) {
    static WindowProcedure builtIn = WindowClassBuiltInProcedure("LISTBOX");
    switch (message) {
        case kMsgGetDialogCode:
            return kDialogCodeWantArrows | kDialogCodeWantChars;
        case kMsgSetFocus:
        case kMsgKillFocus: {
            // Focus changes are told whether or not the list asks for notifications.
            WindowHandle parent = WindowGetParent(window);
            if (parent && (WindowGetStyle(window) & kStyleChild))
                WindowSendMessage(parent, kMsgCommand,
                                  MakeLong(WindowGetId(window), message == kMsgSetFocus ? kListBoxSetFocus : kListBoxKillFocus),
                                  (intptr_t)window);
            return 0;
        }
        case kMsgNcDestroy: {
            std::lock_guard<std::mutex> guard(listLock);
            // Drops the list's state, so that a later window with the same handle starts empty.
            Lists().erase(window);
            return 0;
        }
        case kMsgLeftButtonDown:
        case kMsgLeftButtonDoubleClick:
            if (!WindowIsEnabled(window)) return 0;
            // The focus is moved before listLock is taken, since the focus change can send
            // messages back to this procedure.
            if (WindowGetFocus() != window) WindowSetFocus(window);
            break;
        default:
            // Key presses and the list messages in this range are handled here; all others but
            // those cased above go to the built-in procedure.
            if (message < kMsgListBoxAddString || message > kMsgListBoxFindStringExact) {
                if (message != kMsgKeyDown)
                    return WindowCallProcedure(builtIn, window, message, wParam, lParam);
            }
            break;
    }
    // Style and row count are read before the lock, so these window calls do not run while
    // listLock is held.
    uint32_t style = WindowGetStyle(window);
    int rows = VisibleRows(window);
    int notify = 0;
    intptr_t result;
    {
        std::lock_guard<std::mutex> guard(listLock);
        // The lookup creates an empty state the first time a window is seen, so no create message
        // is needed.
        result = HandleLocked(Lists()[window], message, wParam, lParam, style, rows, &notify);
    }
    // Sent after the lock is released: a parent that answers by asking for the selection comes
    // back through this procedure and would otherwise wait for the lock forever.
    if (notify) Notify(window, (uint32_t)notify);
    return result;
}

// Returns the entry's full length even when out received a cut copy, so a result of size or more
// means it was cut. A missing list or entry gives 0, as an empty entry does.
size_t ListBoxGetEntryText(WindowHandle list, int index, char *out, size_t size) {
    if (out && size) out[0] = 0;
    std::lock_guard<std::mutex> guard(listLock);
    // find is used rather than [], so asking about an unknown window leaves no state behind.
    auto found = Lists().find(list);
    if (found == Lists().end() || index < 0 || index >= (int)found->second.entries.size()) return 0;
    CopyTextCut(out, size, found->second.entries[index].text);
    return found->second.entries[index].text.size();
}
