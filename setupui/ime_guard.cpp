/*
 * Subclasses edit fields so that an input method opened while a guarded field has the focus is
 * closed at once. KeepImeClosed records a field and its earlier procedure in a table,
 * GuardProcedure looks the field up there for every message, and RestoreImeGuard undoes both. The
 * table is shared under one lock, which is released before any window function is called.
 */
#include "setupui/ime_guard.h"

#include <mutex>

#include "platform/dialogs.h"
#include "platform/modules.h"

namespace {

// The types of the input method functions that CloseIme finds by name at run time, so nothing here
// links against their library.
typedef uintptr_t (*GetContextFunction)(uint32_t window);
typedef int (*ReleaseContextFunction)(uint32_t window, uintptr_t context);
typedef int (*GetOpenStatusFunction)(uintptr_t context);
typedef int (*SetOpenStatusFunction)(uintptr_t context, int open);

// Guards the table below. The mutex is not recursive, and a window call may run GuardProcedure,
// which takes it again, so it must not be held across such calls.
std::mutex guardLock;
// A window of 0 marks a free entry.
ImeGuardEntry guarded[kImeGuardEntries];

WindowProcedure PreviousOf(WindowHandle window) {
    std::lock_guard<std::mutex> guard(guardLock);
    for (const ImeGuardEntry &entry : guarded)
        if (entry.window == window) return entry.previous;
    return nullptr;
}

int IsGuarded(WindowHandle window) {
    // Without this test a window of 0, as when nothing has the focus, would match a free entry.
    if (!window) return 0;
    std::lock_guard<std::mutex> guard(guardLock);
    for (const ImeGuardEntry &entry : guarded)
        if (entry.window == window) return 1;
    return 0;
}

intptr_t GuardProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    WindowProcedure previous = PreviousOf(window);
    // The test is on the window with the focus, not on the one receiving the message. The message
    // is still passed on afterwards.
    if (message == kMsgInputMethodNotify && wParam == kInputMethodNotifySetOpenStatus &&
        IsGuarded(WindowGetFocus()))
        CloseIme(window, 0);
    if (!previous) return WindowDefaultProcedure(window, message, wParam, lParam);
    return WindowCallProcedure(previous, window, message, wParam, lParam);
}

}  // namespace

int KeepImeClosed(WindowHandle field, int entry) {
    if (entry < 0 || entry >= kImeGuardEntries || !WindowIsValid(field)) return 0;
    {
        std::lock_guard<std::mutex> guard(guardLock);
        // Asking again for the same field and entry succeeds without subclassing twice; a second
        // time would record GuardProcedure as its own predecessor and make it call itself without
        // end.
        if (guarded[entry].window == field) return 1;
        if (guarded[entry].window) return 0;
    }
    WindowProcedure previous = WindowSetProcedure(field, GuardProcedure);
    if (!previous) return 0;
    std::lock_guard<std::mutex> guard(guardLock);
    guarded[entry].window = field;
    guarded[entry].previous = previous;
    return 1;
}

int RestoreImeGuard(int entry) {
    if (entry < 0 || entry >= kImeGuardEntries) return 0;
    ImeGuardEntry taken;
    {
        std::lock_guard<std::mutex> guard(guardLock);
        // The entry is copied and emptied in one locked step, so two callers cannot both restore
        // it.
        taken = guarded[entry];
        guarded[entry] = ImeGuardEntry{0, nullptr};
    }
    if (!taken.window) return 0;
    // The old procedure goes back only while GuardProcedure is still the current one; if another
    // subclass was put on top, writing here would cut that one out.
    if (WindowIsValid(taken.window) && WindowGetProcedure(taken.window) == GuardProcedure)
        WindowSetProcedure(taken.window, taken.previous);
    return 1;
}

WindowHandle ImeGuardField(int entry) {
    if (entry < 0 || entry >= kImeGuardEntries) return 0;
    std::lock_guard<std::mutex> guard(guardLock);
    return guarded[entry].window;
}

// Sets either state, despite its name. The library is loaded and released within each call, and
// the value returned is the state before the change.
int CloseIme(WindowHandle window, int open) {
    ModuleHandle library = ModuleLoad("imm32.dll");
    GetContextFunction getContext =
        library ? (GetContextFunction)ModuleFindSymbol(library, "ImmGetContext") : nullptr;
    if (!getContext) {
        MessageBoxShow(window, "No GetContext", "DEBUG", kBoxOk);
        if (library) ModuleRelease(library);
        return 0;
    }
    int found = 0;
    if (uintptr_t context = getContext(window)) {
        auto getOpen = (GetOpenStatusFunction)ModuleFindSymbol(library, "ImmGetOpenStatus");
        auto setOpen = (SetOpenStatusFunction)ModuleFindSymbol(library, "ImmSetOpenStatus");
        auto release = (ReleaseContextFunction)ModuleFindSymbol(library, "ImmReleaseContext");
        if (!getOpen || !setOpen || !release) {
            MessageBoxShow(window, "No GetOpenStatus", "DEBUG", kBoxOk);
            if (release) release(window, context);
            ModuleRelease(library);
            return 0;
        }
        found = getOpen(context);
        // Comparing both as zero or nonzero treats all open values alike. Setting only on a
        // difference also keeps the notification raised by the change from causing another change.
        if ((found != 0) != (open != 0)) setOpen(context, open);
        release(window, context);
    }
    ModuleRelease(library);
    return found;
}
