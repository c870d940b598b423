// Buttons: push and default push buttons, check boxes, radio buttons and
// group boxes. A click is a press and a release over the button (or Space
// down and up while it has the focus); automatic check boxes toggle and
// automatic radio buttons become the only checked one of their group.
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/dialogs.h"
#include "platform/text.h"
#include "platform/window_internal.h"

namespace {

// Kept beside the window and looked up by handle. A window without an entry counts as unchecked,
// not pushed and not focused.
struct ButtonState {
    uint32_t check = kButtonUnchecked;
    bool pushed = false;
    bool focused = false;
};

// Guards the map below. It is not recursive and is held for map access alone, never while a
// message is sent, because the receiver may come back here.
std::mutex buttonLock;
std::unordered_map<WindowHandle, ButtonState> &Buttons() {
    // Allocated once and never freed, so no destructor at program exit can remove the map while a
    // window still uses it.
    static auto *buttons = new std::unordered_map<WindowHandle, ButtonState>;
    return *buttons;
}

ButtonState StateOf(WindowHandle window) {
    std::lock_guard<std::mutex> guard(buttonLock);
    // find rather than [], so that asking about a window does not create an entry. The caller gets
    // a copy and may use it after the lock is gone.
    auto found = Buttons().find(window);
    return found == Buttons().end() ? ButtonState() : found->second;
}

// Runs change under the lock, on an entry created at first use. change must not send messages or
// call StateOf, which would lock the same mutex again.
template <typename Change>
void ChangeState(WindowHandle window, Change change) {
    std::lock_guard<std::mutex> guard(buttonLock);
    change(Buttons()[window]);
}

uint32_t TypeOf(WindowHandle window) { return WindowGetStyle(window) & kButtonTypeMask; }

int IsRadio(uint32_t type) { return type == kButtonRadio || type == kButtonAutoRadio; }

// Tells the parent of a child window what happened. The parent's code runs inside this call and
// may alter the button, so callers update the state first.
void Notify(WindowHandle window, uint32_t code) {
    WindowHandle parent = WindowGetParent(window);
    if (parent && (WindowGetStyle(window) & kStyleChild))
        WindowSendMessage(parent, kMsgCommand, MakeLong(WindowGetId(window), code), (intptr_t)window);
}

// Unchecks the other radio buttons of the window's group.
void UncheckGroup(WindowHandle window) {
    WindowHandle parent = WindowGetParent(window);
    if (!parent) return;
    bool inGroup = false;
    // Handles are gathered first and messages sent afterwards, so a handler that rearranges the
    // siblings cannot disturb the walk.
    std::vector<WindowHandle> group;
    for (WindowHandle each = WindowGetFirstChild(parent); each; each = WindowGetNextSibling(each)) {
        // A group runs from a sibling with the group style up to the next one that has it. With
        // A(group), B, C(group), D, button B stops the walk at C with A and B collected, while for
        // D the list is cleared at C and ends as C and D.
        if (WindowGetStyle(each) & kStyleGroup) {
            if (inGroup) break;
            group.clear();
        }
        if (each == window) inGroup = true;
        group.push_back(each);
    }
    for (WindowHandle each : group) {
        if (each == window) continue;
        char className[16];
        WindowGetClassName(each, className, sizeof className);
        // The class matters as well as the type, since the same style bits mean something else in
        // other window classes.
        if (IsRadio(TypeOf(each)) && EqualNoCase(className, "BUTTON"))
            WindowSendMessage(each, kMsgButtonSetCheck, kButtonUnchecked, 0);
    }
}

// Carries out a completed click: automatic types change their check mark, the others leave that to
// the parent.
void Click(WindowHandle window) {
    uint32_t type = TypeOf(window);
    ButtonState state = StateOf(window);
    switch (type) {
        case kButtonAutoCheckBox:
            WindowSendMessage(window, kMsgButtonSetCheck, state.check ? kButtonUnchecked : kButtonChecked, 0);
            break;
        case kButtonAutoThreeState:
            // Steps through the three states and wraps round: (2 + 1) % 3 is 0.
            WindowSendMessage(window, kMsgButtonSetCheck, (state.check + 1) % 3, 0);
            break;
        case kButtonAutoRadio:
            WindowSendMessage(window, kMsgButtonSetCheck, kButtonChecked, 0);
            UncheckGroup(window);
            break;
        default:
            break;
    }
    // Sent last, so a parent that asks for the check state in its handler already sees the new
    // one.
    Notify(window, kButtonClicked);
}

void SetPushed(WindowHandle window, bool pushed) {
    ChangeState(window, [&](ButtonState &state) { state.pushed = pushed; });
}

}  // namespace

intptr_t ButtonControlProcedure(WindowHandle window, uint32_t message, uintptr_t wParam,
                                intptr_t lParam) {
    // Looked up once, at the first message, and then used for messages not handled here.
    static WindowProcedure builtIn = WindowClassBuiltInProcedure("BUTTON");
    uint32_t type = TypeOf(window);
    switch (message) {
        case kMsgGetDialogCode:
            switch (type) {
                case kButtonDefaultPush: return kDialogCodeButton | kDialogCodeDefaultPushButton;
                case kButtonPush: return kDialogCodeButton | kDialogCodeUndefaultPushButton;
                case kButtonRadio:
                case kButtonAutoRadio: return kDialogCodeButton | kDialogCodeRadioButton;
                case kButtonGroupBox: return kDialogCodeStatic;
                default: return kDialogCodeButton;
            }
        case kMsgButtonGetCheck:
            return StateOf(window).check;
        case kMsgButtonSetCheck:
            // These types carry no check mark, so the request is ignored.
            if (type == kButtonPush || type == kButtonDefaultPush || type == kButtonGroupBox) return 0;
            ChangeState(window, [&](ButtonState &state) {
                uint32_t check = (uint32_t)wParam;
                // Two-state buttons have no indeterminate state and show it as checked. Values
                // beyond the known range also become checked.
                if (check == kButtonIndeterminate && type != kButtonThreeState && type != kButtonAutoThreeState)
                    check = kButtonChecked;
                state.check = check > kButtonIndeterminate ? kButtonChecked : check;
            });
            // Comes after ChangeState has returned, so the lock is no longer held.
            PresenterWindowChanged(window);
            return 0;
        case kMsgButtonGetState: {
            ButtonState state = StateOf(window);
            return (intptr_t)(state.check | (state.pushed ? kButtonStatePushed : 0) |
                              (state.focused ? kButtonStateFocus : 0));
        }
        case kMsgButtonSetState:
            SetPushed(window, wParam != 0);
            return 0;
        case kMsgButtonSetStyle:
            // Replaces the low 16 bits, where the button type lies, and keeps the general window
            // style above them.
            WindowSetStyle(window, (WindowGetStyle(window) & ~0xFFFFu) | (uint32_t)(wParam & 0xFFFF));
            return 0;
        case kMsgButtonClick:
            if (!WindowIsEnabled(window)) return 0;
            // Reuses the press and release handlers, so a click made by message moves the focus
            // and notifies the parent like one by mouse.
            WindowSendMessage(window, kMsgLeftButtonDown, 0, 0);
            WindowSendMessage(window, kMsgLeftButtonUp, 0, 0);
            return 0;
        case kMsgLeftButtonDoubleClick:
            // Radio buttons report a double click; the rest take it as another press.
            if (IsRadio(type) || (WindowGetStyle(window) & kButtonNotify)) {
                // A radio button stops after this report. Another type with the notify style
                // reports and then goes on to count as a press.
                if (WindowIsEnabled(window)) Notify(window, kButtonDoubleClicked);
                if (IsRadio(type)) return 0;
            }
            [[fallthrough]];
        case kMsgLeftButtonDown:
            if (type == kButtonGroupBox || !WindowIsEnabled(window)) return 0;
            // Set before the focus moves: if a handler takes the focus away again, kMsgKillFocus
            // clears the flag and the release does not click.
            SetPushed(window, true);
            if (WindowGetFocus() != window) WindowSetFocus(window);
            return 0;
        case kMsgLeftButtonUp: {
            ButtonState state = StateOf(window);
            // A release without a press before it does nothing.
            if (!state.pushed) return 0;
            // Cleared before Click, because the parent's code runs in there and should find the
            // button up.
            SetPushed(window, false);
            // The button may have been disabled between press and release; then no click is
            // reported.
            if (WindowIsEnabled(window)) Click(window);
            return 0;
        }
        case kMsgKeyDown:
            if (wParam == kKeySpace && type != kButtonGroupBox && WindowIsEnabled(window))
                SetPushed(window, true);
            return 0;
        case kMsgKeyUp:
            if (wParam == kKeySpace && StateOf(window).pushed) {
                SetPushed(window, false);
                Click(window);
            }
            return 0;
        case kMsgSetFocus:
            ChangeState(window, [](ButtonState &state) { state.focused = true; });
            if (WindowGetStyle(window) & kButtonNotify) Notify(window, kButtonSetFocus);
            return 0;
        case kMsgKillFocus:
            ChangeState(window, [](ButtonState &state) {
                state.focused = false;
                // With Space held down while the focus moves on, the later release must not click.
                state.pushed = false;
            });
            if (WindowGetStyle(window) & kButtonNotify) Notify(window, kButtonKillFocus);
            return 0;
        case kMsgNcDestroy: {
            std::lock_guard<std::mutex> guard(buttonLock);
            // Without this the entry would outlive the window, and a new window given the same
            // handle would inherit its check mark.
            Buttons().erase(window);
            return 0;
        }
        default:
            return WindowCallProcedure(builtIn, window, message, wParam, lParam);
    }
}
