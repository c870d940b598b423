/*
 * Creates dialog windows from resource templates, runs them modally, and turns key presses into
 * focus moves and button commands. A locked map keyed by window handle holds the record of each
 * dialog: creation fills it from thread-local values, the window procedure looks it up for every
 * message, and the modal loop watches it for the end mark. A message goes first to the dialog's
 * own procedure and falls through to the default handling when that returns zero. A modal run
 * creates the dialog, marks it modal, disables the owner, loops, enables the owner, destroys the
 * window and erases the record, in that order.
 */
#include "platform/dialogs.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/errors.h"
#include "platform/resources.h"
#include "platform/text.h"

// The controls' full procedures (controls_*.cpp).
intptr_t StaticControlProcedure(WindowHandle window, uint32_t message, uintptr_t wParam,
                                intptr_t lParam);
intptr_t EditControlProcedure(WindowHandle window, uint32_t message, uintptr_t wParam,
                              intptr_t lParam);
intptr_t ButtonControlProcedure(WindowHandle window, uint32_t message, uintptr_t wParam,
                                intptr_t lParam);
intptr_t ListBoxControlProcedure(WindowHandle window, uint32_t message, uintptr_t wParam,
                                 intptr_t lParam);

namespace {

// Kept for one dialog from its kMsgCreate until kMsgNcDestroy, or until the modal loop has
// finished. StateOf hands out copies, so a change lasts only when made in the map itself.
struct DialogState {
    DialogProcedure procedure = nullptr;
    uint32_t defaultId = 0;
    // Recorded by DialogSetFocusItem, so that kMsgSetFocus can return to the same control if it is
    // still valid, shown and enabled.
    WindowHandle lastFocus = 0;
    // Set by RunCreated once creation is over, so it is still false while kMsgInitDialog is
    // handled.
    bool modal = false;
    // Set by DialogEnd and checked by the modal loop before each wait for a message.
    bool ended = false;
    intptr_t result = 0;
};

// Guards the map. It is not recursive, so no message may be sent while it is held: a dialog
// procedure may call DialogEnd, which takes it again.
std::mutex dialogLock;
// Never destroyed, so that late threads can still end their dialogs.
std::unordered_map<WindowHandle, DialogState> &Dialogs() {
    static auto *dialogs = new std::unordered_map<WindowHandle, DialogState>;
    return *dialogs;
}
// The procedure of the dialog being created, adopted by its kMsgCreate.
thread_local DialogProcedure pendingProcedure = nullptr;
// Kept per thread like the procedure above, so that two threads creating dialogs at once cannot
// pick up each other's values.
thread_local uint32_t pendingDefaultId = 0;

// Called once per modal run, after the dialog is shown and before the first message is read. Null
// means no hook.
DialogRunHook runHook = nullptr;
void *runHookContext = nullptr;

// Copies the record out under the lock, so the caller can go on to call procedures and send
// messages without holding it. Returns 0 and leaves the output untouched when the window is not a
// known dialog.
int StateOf(WindowHandle dialog, DialogState *state_r) {
    std::lock_guard<std::mutex> guard(dialogLock);
    auto found = Dialogs().find(dialog);
    if (found == Dialogs().end()) return 0;
    *state_r = found->second;
    return 1;
}

// Runs the change on the stored record with the lock held, so the change must not send messages or
// call anything that takes the lock. An unknown dialog is silently skipped.
template <typename Change>
void ChangeState(WindowHandle dialog, Change change) {
    std::lock_guard<std::mutex> guard(dialogLock);
    auto found = Dialogs().find(dialog);
    if (found != Dialogs().end()) change(found->second);
}

// By the control's own flags: while a dialog is being made it is not shown yet.
int IsUsable(WindowHandle control) {
    uint32_t style = WindowGetStyle(control);
    return (style & kStyleVisible) && !(style & kStyleDisabled);
}

// Asks the control itself what kind it is and which keys it wants. A null control gives 0, so
// every flag test on the result fails without a separate check.
uint32_t DialogCodeOf(WindowHandle control) {
    return control ? (uint32_t)WindowSendMessage(control, kMsgGetDialogCode, 0, 0) : 0;
}

// Whether window is the dialog or lies inside it.
int IsInside(WindowHandle dialog, WindowHandle window) {
    for (WindowHandle each = window; each; each = WindowGetParent(each)) {
        if (each == dialog) return 1;
        // A window without the child style ends the climb, so a popup whose parent is the dialog
        // does not count as inside it.
        if (!(WindowGetStyle(each) & kStyleChild)) return 0;
    }
    return 0;
}

// The first shown and enabled tab stop, or the first usable control.
WindowHandle FirstTabStop(WindowHandle dialog) {
    WindowHandle fallback = 0;
    for (WindowHandle each = WindowGetFirstChild(dialog); each; each = WindowGetNextSibling(each)) {
        if (!IsUsable(each)) continue;
        if (WindowGetStyle(each) & kStyleTabStop) return each;
        // Remembers the first usable control that is not static text, for dialogs without a usable
        // tab stop.
        if (!fallback && !(DialogCodeOf(each) & kDialogCodeStatic)) fallback = each;
    }
    return fallback;
}

// The id travels in the low half of wParam and the notification code in the high half.
void Command(WindowHandle dialog, uint32_t id, uint32_t code, WindowHandle control) {
    WindowSendMessage(dialog, kMsgCommand, MakeLong(id, code), (intptr_t)control);
}

// Return presses the focused push button, or the default one.
void PressDefault(WindowHandle dialog, WindowHandle focus) {
    uint32_t code = DialogCodeOf(focus);
    if (focus && (code & (kDialogCodeDefaultPushButton | kDialogCodeUndefaultPushButton))) {
        // A focused push button that is disabled or hidden swallows Return; the default button is
        // not pressed in its place.
        if (IsUsable(focus)) Command(dialog, WindowGetId(focus), kButtonClicked, focus);
        return;
    }
    // Asked by message rather than read from the record, so that the dialog's own procedure can
    // answer with another id.
    intptr_t answer = WindowSendMessage(dialog, kMsgDialogGetDefaultId, 0, 0);
    uint32_t id = HighWord((uint64_t)answer) == kDialogHasDefaultId ? LowWord((uint64_t)answer) : kIdOk;
    WindowHandle button = WindowGetChild(dialog, id);
    // An unusable button blocks the command, but a missing one does not: the dialog then still
    // gets the id, with a null control.
    if (button && !IsUsable(button)) return;
    Command(dialog, id, kButtonClicked, button);
}

// Shared by Escape and kMsgClose. A dialog without a cancel button still receives the command,
// while a disabled one blocks it. Unlike PressDefault, a hidden but enabled button does not block.
void PressCancel(WindowHandle dialog) {
    WindowHandle button = WindowGetChild(dialog, kIdCancel);
    if (button && !WindowIsEnabled(button)) return;
    Command(dialog, kIdCancel, kButtonClicked, button);
}

// Moves the default look from the old button to the new one and then records the id. Each button
// is restyled only if its dialog code reports the matching state, so other controls that happen to
// have the id are left alone. The id is recorded even when no control carries it.
void SetDefaultButton(WindowHandle dialog, uint32_t id) {
    DialogState state;
    if (!StateOf(dialog, &state)) return;
    if (WindowHandle old = state.defaultId ? WindowGetChild(dialog, state.defaultId) : 0)
        if (DialogCodeOf(old) & kDialogCodeDefaultPushButton)
            WindowSendMessage(old, kMsgButtonSetStyle, kButtonPush, 1);
    if (WindowHandle button = WindowGetChild(dialog, id))
        if (DialogCodeOf(button) & kDialogCodeUndefaultPushButton)
            WindowSendMessage(button, kMsgButtonSetStyle, kButtonDefaultPush, 1);
    ChangeState(dialog, [&](DialogState &each) { each.defaultId = id; });
}

// The window procedure of the dialog class. It adopts the pending values on kMsgCreate, offers
// later messages to the dialog's own procedure, and drops the record on kMsgNcDestroy.
intptr_t DialogWindowProcedure(WindowHandle dialog, uint32_t message, uintptr_t wParam,
                               intptr_t lParam) {
    if (message == kMsgCreate) {
        // The guard must end with this block, because StateOf below takes the same lock.
        std::lock_guard<std::mutex> guard(dialogLock);
        DialogState &state = Dialogs()[dialog];
        state.procedure = pendingProcedure;
        state.defaultId = pendingDefaultId;
    }
    DialogState state;
    // Works on a copy, so the procedure runs unlocked and may end the dialog or replace itself. It
    // is not shown kMsgCreate; its chance to set up is kMsgInitDialog, when the controls exist.
    if (StateOf(dialog, &state) && state.procedure && message != kMsgCreate) {
        intptr_t handled = state.procedure(dialog, message, wParam, lParam);
        // A nonzero return is both the sign that the message was handled and the answer to the
        // sender. For kMsgNcDestroy it is ignored, since the record must be cleaned up either way.
        if (handled && message != kMsgNcDestroy) return handled;
    }
    if (message == kMsgNcDestroy) {
        std::lock_guard<std::mutex> guard(dialogLock);
        auto found = Dialogs().find(dialog);
        // A modal dialog's record stays until its loop has read the result.
        if (found != Dialogs().end() && !found->second.modal) Dialogs().erase(found);
        return 0;
    }
    return DialogDefaultProcedure(dialog, message, wParam, lParam);
}

}  // namespace

// Registers the dialog class and gives the four control classes their full procedures, once per
// process even with several threads calling. DialogCreateIndirect calls it before making any
// window.
int DialogControlsRegister() {
    static std::once_flag once;
    std::call_once(once, [] {
        WindowClass dialogClass = {};
        dialogClass.name = kDialogClassName;
        dialogClass.procedure = DialogWindowProcedure;
        dialogClass.style = kClassDoubleClicks;
        WindowClassRegister(&dialogClass);
        WindowClassReplaceProcedure("STATIC", StaticControlProcedure);
        WindowClassReplaceProcedure("EDIT", EditControlProcedure);
        WindowClassReplaceProcedure("BUTTON", ButtonControlProcedure);
        WindowClassReplaceProcedure("LISTBOX", ListBoxControlProcedure);
    });
    return 1;
}

intptr_t DialogDefaultProcedure(WindowHandle dialog, uint32_t message, uintptr_t wParam,
                                intptr_t lParam) {
    switch (message) {
        case kMsgClose:
            PressCancel(dialog);
            return 0;
        case kMsgDialogGetDefaultId: {
            DialogState state;
            // Zero means no default is known; PressDefault then finds no kDialogHasDefaultId in
            // the high word and falls back to kIdOk.
            if (!StateOf(dialog, &state) || !state.defaultId) return 0;
            return (intptr_t)MakeLong(state.defaultId, kDialogHasDefaultId);
        }
        case kMsgDialogSetDefaultId:
            SetDefaultButton(dialog, (uint32_t)wParam);
            return 1;
        case kMsgNextDialogControl: {
            WindowHandle target;
            // With lParam set, wParam is the control to focus; otherwise wParam is a direction,
            // nonzero meaning backwards.
            if (lParam) target = (WindowHandle)wParam;
            else target = DialogNextTabItem(dialog, WindowGetFocus(), wParam != 0);
            if (target) DialogSetFocusItem(dialog, target);
            return 0;
        }
        case kMsgSetFocus: {
            DialogState state;
            WindowHandle target = 0;
            // The remembered control may have been destroyed, hidden or disabled since, in which
            // case the first tab stop is used.
            if (StateOf(dialog, &state) && state.lastFocus && WindowIsValid(state.lastFocus) &&
                IsUsable(state.lastFocus))
                target = state.lastFocus;
            if (!target) target = FirstTabStop(dialog);
            if (target) WindowSetFocus(target);
            return 0;
        }
        case kMsgCommand:
        case kMsgInitDialog:
            return 0;
        default:
            return WindowDefaultProcedure(dialog, message, wParam, lParam);
    }
}

// Converts dialog units to pixels in place: a quarter of the base width across and an eighth of
// the base height down. It multiplies before dividing to keep precision: with a base width of 7,
// 10 units give 70 / 4 = 17. Null pointers are skipped.
int DialogMapUnits(int *x, int *y, int *width, int *height) {
    int horizontal = 0, vertical = 0;
    DialogBaseUnits(&horizontal, &vertical);
    if (x) *x = *x * horizontal / 4;
    if (width) *width = *width * horizontal / 4;
    if (y) *y = *y * vertical / 8;
    if (height) *height = *height * vertical / 8;
    return 1;
}

// Builds the dialog and its controls hidden, sends kMsgInitDialog, then sets the focus and shows
// the window. Returns 0 if the template is null, a window cannot be made, or the dialog is
// destroyed during kMsgInitDialog.
WindowHandle DialogCreateIndirect(const ResourceDialog *dialogTemplate, WindowHandle parent,
                                  DialogProcedure procedure, intptr_t initParam) {
    if (!dialogTemplate) {
        SetLastErrorCode(kErrorInvalidParameter);
        return 0;
    }
    DialogControlsRegister();
    int x = dialogTemplate->x, y = dialogTemplate->y;
    int width = dialogTemplate->width, height = dialogTemplate->height;
    DialogMapUnits(&x, &y, &width, &height);

    // The first default push button of the template is the dialog's default.
    uint32_t defaultId = 0;
    for (uint32_t i = 0; i < dialogTemplate->controlCount; i++) {
        const ResourceDialogControl &control = dialogTemplate->controls[i];
        if (EqualNoCase(control.className ? control.className : "", "BUTTON") &&
            (control.style & kButtonTypeMask) == kButtonDefaultPush) {
            defaultId = control.id;
            break;
        }
    }

    WindowCreateInfo info = {};
    info.className = kDialogClassName;
    info.text = dialogTemplate->caption ? dialogTemplate->caption : "";
    // The visible style is held back so that the dialog appears only when its controls are made
    // and initialised.
    info.style = dialogTemplate->style & ~kStyleVisible;
    info.x = x;
    info.y = y;
    info.width = width;
    info.height = height;
    info.parent = parent;
    // These must be set before WindowCreate, because kMsgCreate reads them to fill the record.
    pendingProcedure = procedure;
    pendingDefaultId = defaultId;
    WindowHandle dialog = WindowCreate(&info);
    pendingProcedure = nullptr;
    pendingDefaultId = 0;
    if (!dialog) return 0;

    for (uint32_t i = 0; i < dialogTemplate->controlCount; i++) {
        const ResourceDialogControl &control = dialogTemplate->controls[i];
        WindowCreateInfo child = {};
        child.className = control.className;
        child.text = control.text ? control.text : "";
        child.style = control.style | kStyleChild;
        child.x = control.x;
        child.y = control.y;
        child.width = control.width;
        child.height = control.height;
        DialogMapUnits(&child.x, &child.y, &child.width, &child.height);
        child.parent = dialog;
        child.id = control.id;
        if (!WindowCreate(&child)) {
            // One failed control fails the whole dialog; no half-built window is returned.
            WindowDestroy(dialog);
            return 0;
        }
    }

    WindowHandle first = FirstTabStop(dialog);
    // The first tab stop is offered as wParam. A nonzero answer accepts it; zero leaves the focus
    // as the procedure set it.
    intptr_t wantsFocus = WindowSendMessage(dialog, kMsgInitDialog, first, initParam);
    // The procedure may have destroyed the dialog while handling the message.
    if (!WindowIsValid(dialog)) return 0;
    if (wantsFocus && first) DialogSetFocusItem(dialog, first);
    if (dialogTemplate->style & kStyleVisible) WindowShow(dialog, kShowNormal);
    return dialog;
}

WindowHandle DialogCreate(ModuleHandle module, const char *name, WindowHandle parent,
                          DialogProcedure procedure, intptr_t initParam) {
    const ResourceDialog *dialogTemplate = nullptr;
    // A name starting with a digit is looked up as a number, so "101" becomes "#101".
    if (name && name[0] >= '0' && name[0] <= '9') {
        char numbered[32];
        FormatTextCut(numbered, sizeof numbered, "#%s", name);
        dialogTemplate = ResourceFindDialog(module, numbered);
    } else {
        dialogTemplate = ResourceFindDialog(module, name);
    }
    if (!dialogTemplate) return 0;
    return DialogCreateIndirect(dialogTemplate, parent, procedure, initParam);
}

namespace {

// Runs the modal loop for a dialog that has just been created, and cleans up after it. Returns -1
// if creation failed, the result given to DialogEnd if the dialog was ended, and 0 if a quit
// message or a failed read stopped the loop.
intptr_t RunCreated(WindowHandle dialog, WindowHandle owner) {
    if (!dialog) return -1;
    // From here on kMsgNcDestroy leaves the record in place, so a result survives the destruction
    // of the window.
    ChangeState(dialog, [](DialogState &state) { state.modal = true; });
    // Remembered so that an owner which was already disabled, perhaps by an outer modal dialog, is
    // not enabled at the end.
    int ownerWasEnabled = owner && WindowIsEnabled(owner);
    if (ownerWasEnabled) WindowEnable(owner, 0);
    if (!WindowIsVisible(dialog)) WindowShow(dialog, kShowNormal);
    if (runHook) runHook(dialog, runHookContext);

    intptr_t result = 0;
    int quitCode = 0, quit = 0;
    for (;;) {
        DialogState state;
        if (!StateOf(dialog, &state)) break;
        // Tested before waiting, so a dialog ended during kMsgInitDialog or in the run hook leaves
        // at once instead of blocking in MessageGet.
        if (state.ended || !WindowIsValid(dialog)) {
            result = state.result;
            break;
        }
        WindowMessage message;
        int got = MessageGet(&message, 0);
        if (got == 0) {
            quit = 1;
            quitCode = (int)message.wParam;
            break;
        }
        if (got < 0) break;
        // Messages for other windows of the thread are dispatched here, so they keep working while
        // the dialog is up.
        if (!DialogIsMessage(dialog, &message)) {
            MessageTranslate(&message);
            MessageDispatch(&message);
        }
    }
    // The owner is enabled before the focus is handed back to it below.
    if (ownerWasEnabled) WindowEnable(owner, 1);
    if (WindowIsValid(dialog)) WindowDestroy(dialog);
    {
        std::lock_guard<std::mutex> guard(dialogLock);
        // Needed because kMsgNcDestroy skips modal records; without it the entry would outlive the
        // window.
        Dialogs().erase(dialog);
    }
    if (owner && WindowIsValid(owner)) WindowSetFocus(owner);
    // The quit message belongs to the loop outside the dialog.
    if (quit) MessagePostQuit(quitCode);
    return result;
}

}  // namespace

intptr_t DialogRun(ModuleHandle module, const char *name, WindowHandle owner,
                   DialogProcedure procedure, intptr_t initParam) {
    return RunCreated(DialogCreate(module, name, owner, procedure, initParam), owner);
}

intptr_t DialogRunIndirect(const ResourceDialog *dialogTemplate, WindowHandle owner,
                           DialogProcedure procedure, intptr_t initParam) {
    return RunCreated(DialogCreateIndirect(dialogTemplate, owner, procedure, initParam), owner);
}

// Stores the result and marks the dialog as ended. A modal dialog is hidden here and destroyed
// later by its loop; for any other dialog only the record changes and the window stays. Returns 0
// for a window that is not a known dialog.
int DialogEnd(WindowHandle dialog, intptr_t result) {
    int found = 0, modal = 0;
    {
        std::lock_guard<std::mutex> guard(dialogLock);
        auto entry = Dialogs().find(dialog);
        if (entry != Dialogs().end()) {
            found = 1;
            modal = entry->second.modal;
            entry->second.ended = true;
            entry->second.result = result;
        }
    }
    if (!found) return 0;
    if (modal) {
        WindowShow(dialog, kShowHide);
        // Without a message to read, the loop could stay blocked in MessageGet and not see the end
        // mark.
        WindowPostMessage(dialog, kMsgNull, 0, 0);  // wakes the loop
    }
    return 1;
}

void DialogSetRunHook(DialogRunHook hook, void *context) {
    runHook = hook;
    runHookContext = context;
}

int DialogIsDialog(WindowHandle window) {
    DialogState state;
    return StateOf(window, &state);
}

// Swaps the procedure under the lock and returns the old one. A message already being handled
// finishes in the old procedure, and the next one goes to the new. Null leaves just the default
// handling.
DialogProcedure DialogSetProcedure(WindowHandle dialog, DialogProcedure procedure) {
    std::lock_guard<std::mutex> guard(dialogLock);
    auto found = Dialogs().find(dialog);
    if (found == Dialogs().end()) return nullptr;
    DialogProcedure old = found->second.procedure;
    found->second.procedure = procedure;
    return old;
}

// Handles one message for the dialog. Returns 1 when it was consumed, either as a dialog key or by
// being translated and dispatched here, so the caller must not dispatch it again. Returns 0 when
// it belongs to a window outside the dialog.
int DialogIsMessage(WindowHandle dialog, const WindowMessage *message) {
    if (!message || !dialog || !IsInside(dialog, message->window)) return 0;
    if (message->message == kMsgKeyDown) {
        WindowHandle focus = WindowGetFocus();
        // Focus outside the dialog counts as none, so Tab starts from the first or last stop and
        // the arrow keys are passed on.
        if (!IsInside(dialog, focus)) focus = 0;
        uint32_t code = DialogCodeOf(focus);
        switch (message->wParam) {
            case kKeyTab:
                // Leaving the switch sends the key to the control as an ordinary message, which is
                // how controls that want a key get it.
                if (code & (kDialogCodeWantTab | kDialogCodeWantAllKeys)) break;
                if (WindowHandle next = DialogNextTabItem(dialog, focus, KeyIsDown(kKeyShift)))
                    DialogSetFocusItem(dialog, next);
                return 1;
            case kKeyLeft:
            case kKeyUp:
            case kKeyRight:
            case kKeyDown: {
                if (!focus || (code & (kDialogCodeWantArrows | kDialogCodeWantAllKeys))) break;
                int previous = message->wParam == kKeyLeft || message->wParam == kKeyUp;
                WindowHandle next = DialogNextGroupItem(dialog, focus, previous);
                if (next && next != focus) {
                    DialogSetFocusItem(dialog, next);
                    // Moving onto a radio button chooses it.
                    if (DialogCodeOf(next) & kDialogCodeRadioButton)
                        WindowSendMessage(next, kMsgButtonClick, 0, 0);
                }
                return 1;
            }
            case kKeyReturn:
                if (code & kDialogCodeWantAllKeys) {
                    // A multi-line field takes Return only when its style asks for it.
                    if ((WindowGetStyle(focus) & kEditWantReturn) ||
                        !(code & kDialogCodeHasSetSelection))
                        break;
                }
                PressDefault(dialog, focus);
                return 1;
            case kKeyEscape:
                if (code & kDialogCodeWantAllKeys) break;
                PressCancel(dialog);
                return 1;
            default:
                break;
        }
    }
    MessageTranslate(message);
    MessageDispatch(message);
    return 1;
}

WindowHandle DialogGetItem(WindowHandle dialog, uint32_t id) {
    return WindowGetChild(dialog, id);
}

intptr_t DialogSendItemMessage(WindowHandle dialog, uint32_t id, uint32_t message,
                               uintptr_t wParam, intptr_t lParam) {
    WindowHandle control = WindowGetChild(dialog, id);
    return control ? WindowSendMessage(control, message, wParam, lParam) : 0;
}

int DialogSetItemText(WindowHandle dialog, uint32_t id, const char *text) {
    WindowHandle control = WindowGetChild(dialog, id);
    return control ? WindowSetText(control, text ? text : "") : 0;
}

// With no such control the output becomes an empty string, provided there is room for its
// terminator.
size_t DialogGetItemText(WindowHandle dialog, uint32_t id, char *out, size_t size) {
    WindowHandle control = WindowGetChild(dialog, id);
    if (!control) {
        if (out && size) out[0] = 0;
        return 0;
    }
    return WindowGetText(control, out, size);
}

// The same bits are written either way: -1 gives "-1" when signed and "4294967295" when not. Both
// fit in 16 characters.
int DialogSetItemInt(WindowHandle dialog, uint32_t id, int32_t value, int isSigned) {
    char text[16];
    if (isSigned) FormatTextCut(text, sizeof text, "%d", (int)value);
    else FormatTextCut(text, sizeof text, "%u", (unsigned)value);
    return DialogSetItemText(dialog, id, text);
}

// Accepts spaces, an optional minus when signed, digits, then spaces, and nothing else: " 42 "
// gives 42, while "12a" and empty text fail. Failure returns 0, so ok_r is what tells it apart
// from a real zero.
int32_t DialogGetItemInt(WindowHandle dialog, uint32_t id, int *ok_r, int isSigned) {
    char text[64];
    if (ok_r) *ok_r = 0;
    if (!DialogGetItem(dialog, id)) return 0;
    DialogGetItemText(dialog, id, text, sizeof text);
    const char *cursor = text;
    while (*cursor == ' ') cursor++;
    int negative = 0;
    if (isSigned && *cursor == '-') {
        negative = 1;
        cursor++;
    }
    if (*cursor < '0' || *cursor > '9') return 0;
    int64_t value = 0;
    for (; *cursor >= '0' && *cursor <= '9'; cursor++) {
        value = value * 10 + (*cursor - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        // The signed limit is one above the largest positive value to let "-2147483648" through.
        if (value > (isSigned ? 0x80000000LL : 0xFFFFFFFFLL)) return 0;
    }
    while (*cursor == ' ') cursor++;
    if (*cursor) return 0;
    if (negative) value = -value;
    // Rejects "2147483648" without a minus, which the check in the loop let pass.
    if (isSigned && value > 0x7FFFFFFFLL) return 0;
    if (ok_r) *ok_r = 1;
    // An unsigned value above 0x7FFFFFFF comes back as a negative number with the same bits, so
    // the caller must cast it: "4294967295" returns -1.
    return (int32_t)(uint32_t)value;
}

int DialogCheckButton(WindowHandle dialog, uint32_t id, uint32_t check) {
    WindowHandle button = WindowGetChild(dialog, id);
    if (!button) return 0;
    WindowSendMessage(button, kMsgButtonSetCheck, check, 0);
    return 1;
}

uint32_t DialogIsButtonChecked(WindowHandle dialog, uint32_t id) {
    return (uint32_t)DialogSendItemMessage(dialog, id, kMsgButtonGetCheck, 0, 0);
}

// Checks one button and clears the others in the inclusive id range. With first 10, last 12 and
// check 11, buttons 10 and 12 are cleared and 11 is checked. A check id outside the range clears
// them all.
int DialogCheckRadioButton(WindowHandle dialog, uint32_t first, uint32_t last, uint32_t check) {
    for (uint32_t id = first; id <= last; id++)
        DialogSendItemMessage(dialog, id, kMsgButtonSetCheck, id == check ? kButtonChecked : kButtonUnchecked, 0);
    return 1;
}

// Finds the next usable, non-static control in the same group, wrapping at its ends. Returns the
// control itself when there is no other, or when it is not a direct child of the dialog.
WindowHandle DialogNextGroupItem(WindowHandle dialog, WindowHandle control, int previous) {
    if (!control) return 0;
    // The group runs from a control with the group style up to the next one.
    WindowHandle groupStart = 0, groupEnd = 0;
    std::vector<WindowHandle> group;
    for (WindowHandle each = WindowGetFirstChild(dialog); each; each = WindowGetNextSibling(each)) {
        if (WindowGetStyle(each) & kStyleGroup) {
            // Once the control has been seen, the next group start closes its group. Before that,
            // a group start throws away what was collected for the earlier group.
            if (groupEnd) break;
            group.clear();
            groupStart = each;
        }
        group.push_back(each);
        if (each == control) groupEnd = each;
    }
    (void)groupStart;
    if (!groupEnd) return control;
    size_t at = 0;
    while (group[at] != control) at++;
    for (size_t step = 1; step < group.size(); step++) {
        // Adding the size before subtracting keeps the unsigned index from going below zero: in a
        // group of 3, one step back from 0 is (0 + 3 - 1) % 3 = 2.
        size_t index = previous ? (at + group.size() - step) % group.size() : (at + step) % group.size();
        if (IsUsable(group[index]) && !(DialogCodeOf(group[index]) & kDialogCodeStatic)) return group[index];
    }
    return control;
}

// Finds the neighbouring tab stop in child order, wrapping at the ends. A control that is not a
// direct child, or null, gives the first stop, or the last when going backwards.
WindowHandle DialogNextTabItem(WindowHandle dialog, WindowHandle control, int previous) {
    std::vector<WindowHandle> stops;
    size_t at = (size_t)-1;
    for (WindowHandle each = WindowGetFirstChild(dialog); each; each = WindowGetNextSibling(each)) {
        if (each == control) at = stops.size();
        // The starting control is listed even if it is no tab stop itself, so that its neighbours
        // are counted from its place.
        if (each == control || (IsUsable(each) && (WindowGetStyle(each) & kStyleTabStop)))
            stops.push_back(each);
    }
    if (stops.empty()) return control;
    if (at == (size_t)-1) return previous ? stops.back() : stops.front();
    for (size_t step = 1; step < stops.size(); step++) {
        size_t index = previous ? (at + stops.size() - step) % stops.size() : (at + step) % stops.size();
        if (stops[index] != control) return stops[index];
    }
    return control;
}

// Focuses a control and records it as the one kMsgSetFocus returns to. The focus change runs
// before ChangeState takes the lock, since it may send messages that reach the dialog.
int DialogSetFocusItem(WindowHandle dialog, WindowHandle control) {
    if (!control) return 0;
    // The text is selected before the focus comes, so a field that restores
    // its own selection when it gets the focus has the last word.
    if (DialogCodeOf(control) & kDialogCodeHasSetSelection)
        WindowSendMessage(control, kMsgEditSetSelection, 0, -1);
    WindowSetFocus(control);
    ChangeState(dialog, [&](DialogState &state) { state.lastFocus = control; });
    return 1;
}
