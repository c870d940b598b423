/*
 * Keeps the table of window classes and supplies the procedures of the four built-in ones. Looking
 * up a class by name first registers the built-ins, so a program class cannot take one of their
 * names. The edit procedure has behaviour of its own: it holds limit and selection in a map beside
 * the window record and sends edits through ReplaceSelection, which hands the new text to the
 * default procedure and can notify the parent. The window system's lock guards the class table, a
 * separate lock the edit map, and both are released before another window procedure is called.
 */
#include <algorithm>
#include <string>
#include <unordered_map>

#include "platform/errors.h"
#include "platform/text.h"
#include "platform/window_internal.h"

namespace {

// NT's default length limit of an edit field.
constexpr uint32_t kEditDefaultLimit = 30000;

struct EditState {
    uint32_t limit = kEditDefaultLimit;
    // Byte offsets into the text. The start may lie after the end and either may point past a text
    // that has since become shorter, so ReplaceSelection sorts and clamps both before use.
    uint32_t selectionStart = 0;
    uint32_t selectionEnd = 0;
};

// Edit fields keep their state beside the window record, so that the data
// slots stay free for the code that owns the window.
std::mutex editLock;
// Allocated once and not deleted here, so no static destructor takes the map away from threads
// still running at process exit.
std::unordered_map<WindowHandle, EditState> *editStates = new std::unordered_map<WindowHandle, EditState>;

EditState EditStateOf(WindowHandle window) {
    std::lock_guard<std::mutex> guard(editLock);
    // A window seen for the first time gets an entry with the defaults, so no creation message is
    // needed. Callers change the returned copy and must store it with SetEditState.
    return (*editStates)[window];
}

void SetEditState(WindowHandle window, const EditState &state) {
    std::lock_guard<std::mutex> guard(editLock);
    (*editStates)[window] = state;
}

void NotifyParent(WindowHandle window, uint32_t code) {
    WindowHandle parent = WindowGetParent(window);
    // The parent's procedure runs during this send and may read the field again, so neither
    // editLock nor the window lock may be held here.
    if (parent && (WindowGetStyle(window) & kStyleChild))
        WindowSendMessage(parent, kMsgCommand, MakeLong(WindowGetId(window), code), (intptr_t)window);
}

std::string TextOf(WindowHandle window) {
    // The text is copied because the record may change or go once the lock is released. The lock
    // is not recursive, so callers must not hold it already.
    std::lock_guard<std::mutex> guard(Windows().lock);
    WindowRecord *record = FindWindowLocked(window);
    return record ? record->text : std::string();
}

// Replaces the selection with insert when the limit allows; returns 1 when it did.
int ReplaceSelection(WindowHandle window, std::string_view insert, int notify) {
    EditState state = EditStateOf(window);
    std::string text = TextOf(window);
    uint32_t start = std::min<uint32_t>(std::min(state.selectionStart, state.selectionEnd), text.size());
    uint32_t end = std::min<uint32_t>(std::max(state.selectionStart, state.selectionEnd), text.size());
    // Only the resulting length counts: with 10 bytes of text, 4 selected and a limit of 12, an
    // insert of 6 fits (10 - 4 + 6 = 12) and one of 7 is refused with nothing changed.
    if (text.size() - (end - start) + insert.size() > state.limit) {
        if (notify) NotifyParent(window, kEditMaxText);
        return 0;
    }
    text.replace(start, end - start, insert);
    state.selectionStart = state.selectionEnd = start + (uint32_t)insert.size();
    SetEditState(window, state);
    // Calling the default procedure directly bypasses this class's own kMsgSetText case, which
    // would move the caret just stored back to 0. The parent is told last, so its handler sees the
    // new text.
    WindowDefaultProcedure(window, kMsgSetText, 0, (intptr_t)text.c_str());
    if (notify) NotifyParent(window, kEditChange);
    return 1;
}

intptr_t EditProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    uint32_t style = WindowGetStyle(window);
    switch (message) {
        case kMsgChar: {
            if (style & kEditReadOnly) return 0;
            std::string_view insert;
            char single[2] = {(char)wParam, 0};
            if (wParam == kKeyBack) {
                EditState state = EditStateOf(window);
                if (state.selectionStart == state.selectionEnd && state.selectionStart > 0) {
                    // Backspace with no selection selects the byte before the caret, and the empty
                    // insert then deletes it: "abc" with the caret at 3 becomes "ab" with the
                    // caret at 2.
                    state.selectionStart--;
                    SetEditState(window, state);
                }
            } else if (wParam == kKeyReturn) {
                if (!(style & kEditMultiLine)) return 0;
                // A line break counts as two bytes towards the limit.
                insert = "\r\n";
            } else if (wParam < 0x20 || wParam > 0xff) {
                return 0;
            } else {
                insert = std::string_view(single, 1);
            }
            ReplaceSelection(window, insert, 1);
            return 0;
        }
        case kMsgSetText: {
            EditState state = EditStateOf(window);
            state.selectionStart = state.selectionEnd = 0;
            SetEditState(window, state);
            return WindowDefaultProcedure(window, message, wParam, lParam);
        }
        case kMsgEditLimitText: {
            EditState state = EditStateOf(window);
            // Zero lifts the limit to 0x7ffffffe. Text already longer than a new limit is kept;
            // only later insertions are checked.
            state.limit = wParam ? (uint32_t)wParam : 0x7ffffffe;
            SetEditState(window, state);
            return 0;
        }
        case kMsgEditSetReadOnly:
            WindowSetStyle(window, wParam ? (style | kEditReadOnly) : (style & ~kEditReadOnly));
            return 1;
        case kMsgEditSetSelection: {
            EditState state = EditStateOf(window);
            uint32_t length = (uint32_t)TextOf(window).size();
            intptr_t start = (intptr_t)wParam, end = lParam;
            if (start < 0) {
                state.selectionStart = state.selectionEnd = length;  // -1: no selection
            } else {
                state.selectionStart = std::min<uint32_t>((uint32_t)start, length);
                // A negative end means the end of the text: for "hello", start 2 and end -1 select
                // bytes 2 to 5.
                state.selectionEnd = end < 0 ? length : std::min<uint32_t>((uint32_t)end, length);
            }
            SetEditState(window, state);
            return 0;
        }
        case kMsgEditGetSelection: {
            EditState state = EditStateOf(window);
            uint32_t start = std::min(state.selectionStart, state.selectionEnd);
            uint32_t end = std::max(state.selectionStart, state.selectionEnd);
            if (wParam) *(uint32_t *)wParam = start;
            if (lParam) *(uint32_t *)lParam = end;
            // The packed result keeps 16 bits of each offset, so 70000 comes back as 4464; the
            // pointers receive the full values.
            return (intptr_t)MakeLong(start, end);
        }
        case kMsgEditReplaceSelection:
            // The read-only style is tested only for typed characters, so a program can still
            // replace text in a read-only field. The parent gets no notification on this path.
            ReplaceSelection(window, lParam ? (const char *)lParam : "", 0);
            return 0;
        case kMsgNcDestroy: {
            // Without this erase the entry would outlive the window, and a later window given the
            // same handle would inherit its limit and selection.
            std::lock_guard<std::mutex> guard(editLock);
            editStates->erase(window);
            return 0;
        }
        default:
            return WindowDefaultProcedure(window, message, wParam, lParam);
    }
}

// Static text, buttons and list boxes keep only their text here; the dialog
// controls replace these procedures with fuller ones.
intptr_t StaticProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return WindowDefaultProcedure(window, message, wParam, lParam);
}

intptr_t ButtonProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return WindowDefaultProcedure(window, message, wParam, lParam);
}

intptr_t ListBoxProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return WindowDefaultProcedure(window, message, wParam, lParam);
}

ClassRecord *FindClassNoBuiltInsLocked(const char *name) {
    // The pointer returned points into the vector, so it is good only under the lock and until a
    // class is added or removed.
    for (ClassRecord &record : Windows().classes)
        if (EqualNoCase(record.name, name)) return &record;
    return nullptr;
}

}  // namespace

void RegisterBuiltInClassesLocked() {
    WindowSystem &system = Windows();
    if (system.builtInClassesRegistered) return;
    system.builtInClassesRegistered = true;
    struct {
        const char *name;
        WindowProcedure procedure;
    } builtIns[] = {
        {"STATIC", StaticProcedure},
        {"EDIT", EditProcedure},
        {"BUTTON", ButtonProcedure},
        {"LISTBOX", ListBoxProcedure},
    };
    for (auto &each : builtIns) {
        ClassRecord record;
        record.name = each.name;
        // builtIn keeps the original procedure when WindowClassReplaceProcedure changes the other
        // field; being non-null, it also marks the class as one that cannot be unregistered.
        record.procedure = record.builtIn = each.procedure;
        system.classes.push_back(record);
    }
}

ClassRecord *FindClassLocked(const char *name) {
    if (!name) return nullptr;
    RegisterBuiltInClassesLocked();
    return FindClassNoBuiltInsLocked(name);
}

int WindowClassRegister(const WindowClass *windowClass) {
    if (!windowClass || !windowClass->name || !windowClass->name[0] || !windowClass->procedure) {
        SetLastErrorCode(kErrorInvalidParameter);
        return 0;
    }
    std::lock_guard<std::mutex> guard(Windows().lock);
    // The comparison ignores case, so registering "edit" fails because of the built-in "EDIT".
    if (FindClassLocked(windowClass->name)) {
        SetLastErrorCode(kErrorClassAlreadyExists);
        return 0;
    }
    ClassRecord record;
    record.name = windowClass->name;
    record.procedure = windowClass->procedure;
    record.style = windowClass->style;
    record.module = windowClass->module;
    record.menuName = windowClass->menuName ? windowClass->menuName : "";
    record.iconName = windowClass->iconName ? windowClass->iconName : "";
    record.background = windowClass->background;
    Windows().classes.push_back(record);
    return 1;
}

int WindowClassUnregister(const char *name) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    ClassRecord *record = FindClassLocked(name);
    if (!record || record->builtIn) {
        SetLastErrorCode(kErrorClassDoesNotExist);
        return 0;
    }
    auto &classes = Windows().classes;
    classes.erase(classes.begin() + (record - classes.data()));
    return 1;
}

WindowProcedure WindowClassReplaceProcedure(const char *name, WindowProcedure procedure) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    ClassRecord *record = FindClassLocked(name);
    if (!record || !procedure) {
        // A missing class is reported first, even when the procedure is null as well.
        SetLastErrorCode(record ? kErrorInvalidParameter : kErrorClassDoesNotExist);
        return nullptr;
    }
    // The previous procedure is returned so that the replacement can pass on messages it does not
    // handle.
    WindowProcedure old = record->procedure;
    record->procedure = procedure;
    return old;
}

WindowProcedure WindowClassBuiltInProcedure(const char *name) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    ClassRecord *record = FindClassLocked(name);
    return record ? record->builtIn : nullptr;
}
