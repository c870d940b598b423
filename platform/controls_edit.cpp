// Edit fields: the core keeps the text, selection, limit and typing; this
// adds the dialog's view of them: caret keys, focus notifications, case
// conversion, the masking character, and what the field wants of the keyboard.
#include <cctype>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/dialogs.h"

namespace {

// NT's default length limit of an edit field.
constexpr uint32_t kEditDefaultLimit = 30000;
constexpr uint32_t kKeyEnd = 0x23;
constexpr uint32_t kKeyHome = 0x24;

// What this layer remembers per field in addition to the core. passwordSet tells a masking
// character set to 0 from one that was never set.
struct EditExtra {
    char passwordChar = 0;
    bool passwordSet = false;
    uint32_t limit = kEditDefaultLimit;
};

// Guards the map below and is released before any window procedure is called.
std::mutex extraLock;
std::unordered_map<WindowHandle, EditExtra> &Extras() {
    static auto *extras = new std::unordered_map<WindowHandle, EditExtra>;
    return *extras;
}

EditExtra ExtraOf(WindowHandle window) {
    std::lock_guard<std::mutex> guard(extraLock);
    auto found = Extras().find(window);
    return found == Extras().end() ? EditExtra() : found->second;
}

// Runs change under the lock and creates the entry on first use, so change must not call ExtraOf
// or send messages.
template <typename Change>
void ChangeExtra(WindowHandle window, Change change) {
    std::lock_guard<std::mutex> guard(extraLock);
    change(Extras()[window]);
}

void Notify(WindowHandle window, uint32_t code) {
    WindowHandle parent = WindowGetParent(window);
    if (parent && (WindowGetStyle(window) & kStyleChild))
        WindowSendMessage(parent, kMsgCommand, MakeLong(WindowGetId(window), code), (intptr_t)window);
}

// The core's own procedure for edit fields, looked up once. Calling it directly keeps the messages
// sent from here from re-entering EditControlProcedure.
WindowProcedure BuiltIn() {
    static WindowProcedure builtIn = WindowClassBuiltInProcedure("EDIT");
    return builtIn;
}

void Selection(WindowHandle window, uint32_t *start_r, uint32_t *end_r) {
    WindowCallProcedure(BuiltIn(), window, kMsgEditGetSelection, (uintptr_t)start_r, (intptr_t)end_r);
}

void Select(WindowHandle window, uint32_t start, uint32_t end) {
    WindowCallProcedure(BuiltIn(), window, kMsgEditSetSelection, start, (intptr_t)end);
}

// Caret keys; with Shift held the selection grows from the caret instead.
int MoveCaret(WindowHandle window, uint32_t key) {
    uint32_t start = 0, end = 0;
    Selection(window, &start, &end);
    uint32_t length = (uint32_t)WindowGetTextLength(window);
    uint32_t caret = end;
    switch (key) {
        // Without Shift, a selection collapses to the side of the arrow: with 1 to 3 selected,
        // Left gives 1 and Right gives 3. Without a selection the caret moves by one and stops at
        // 0 or at the text length.
        case kKeyLeft: caret = start == end ? (start > 0 ? start - 1 : 0) : start; break;
        case kKeyRight: caret = start == end ? (end < length ? end + 1 : length) : end; break;
        case kKeyHome: caret = 0; break;
        case kKeyEnd: caret = length; break;
        default: return 0;
    }
    if (KeyIsDown(kKeyShift)) {
        // The anchor is the end that stays put. With the caret at 2 in a text of 5, Shift+Home
        // selects 0 to 2 and Shift+End selects 2 to 5.
        uint32_t anchor = (key == kKeyLeft || key == kKeyHome) ? end : start;
        // The smaller position goes first, so start never exceeds end.
        Select(window, caret < anchor ? caret : anchor, caret < anchor ? anchor : caret);
    } else {
        Select(window, caret, caret);
    }
    return 1;
}

}  // namespace

intptr_t EditControlProcedure(WindowHandle window, uint32_t message, uintptr_t wParam,
                              intptr_t lParam) {
    uint32_t style = WindowGetStyle(window);
    switch (message) {
        case kMsgGetDialogCode: {
            uint32_t code = kDialogCodeWantChars | kDialogCodeHasSetSelection | kDialogCodeWantArrows;
            // A multi-line field asks for all keys so that Enter can reach it instead of being
            // used by the dialog.
            if (style & kEditMultiLine) code |= kDialogCodeWantAllKeys;
            return code;
        }
        case kMsgChar:
            // The cast to unsigned char is needed because toupper and tolower are undefined for
            // negative values, which bytes from 0x80 up could otherwise become.
            if (style & kEditUpperCase) wParam = (uintptr_t)toupper((int)(unsigned char)wParam);
            else if (style & kEditLowerCase) wParam = (uintptr_t)tolower((int)(unsigned char)wParam);
            return WindowCallProcedure(BuiltIn(), window, message, wParam, lParam);
        case kMsgKeyDown:
            if (wParam == kKeyDelete) {
                if (style & kEditReadOnly) return 0;
                uint32_t start = 0, end = 0;
                Selection(window, &start, &end);
                if (start == end) {
                    // With the caret at the end there is nothing to delete; going on would let the
                    // Backspace below remove the character before it.
                    if (end >= WindowGetTextLength(window)) return 0;
                    // Delete is done as a selection followed by Backspace: in "abc" with the caret
                    // at 1, position 1 to 2 is selected and "b" goes. An existing selection is
                    // removed as it stands.
                    Select(window, start, start + 1);
                }
                return WindowCallProcedure(BuiltIn(), window, kMsgChar, kKeyBack, 0);
            }
            // Keys that MoveCaret does not know change nothing here; typed text arrives separately
            // as kMsgChar.
            MoveCaret(window, (uint32_t)wParam);
            return 0;
        case kMsgLeftButtonDown:
            if (WindowIsEnabled(window)) WindowSetFocus(window);
            return 0;
        case kMsgSetFocus:
            Notify(window, kEditSetFocus);
            return 0;
        case kMsgKillFocus:
            Notify(window, kEditKillFocus);
            return 0;
        case kMsgEnable:
            return 0;
        case kMsgEditLimitText:
            ChangeExtra(window, [&](EditExtra &extra) {
                // 0 asks for the largest limit, recorded as 0x7ffffffe. This copy answers
                // kMsgEditGetLimitText, while the core receives the original value to enforce.
                extra.limit = wParam ? (uint32_t)wParam : 0x7ffffffe;
            });
            return WindowCallProcedure(BuiltIn(), window, message, wParam, lParam);
        case kMsgEditGetLimitText:
            return (intptr_t)ExtraOf(window).limit;
        case kMsgEditSetPasswordChar:
            ChangeExtra(window, [&](EditExtra &extra) {
                extra.passwordChar = (char)wParam;
                extra.passwordSet = true;
            });
            // The style bit follows the character: setting 0 turns masking off, anything else
            // turns it on.
            WindowSetStyle(window, wParam ? (style | kEditPassword) : (style & ~kEditPassword));
            return 1;
        case kMsgEditGetPasswordChar: {
            EditExtra extra = ExtraOf(window);
            // The cast keeps a character from 0x80 up from coming back as a negative number.
            if (extra.passwordSet) return (unsigned char)extra.passwordChar;
            // A field created with the password style but given no character of its own reports an
            // asterisk.
            return (style & kEditPassword) ? '*' : 0;
        }
        case kMsgEditGetLineCount: {
            if (!(style & kEditMultiLine)) return 1;
            char text[4096];
            WindowGetText(window, text, sizeof text);
            // Counting starts at 1, so empty text is one line, and "a\nb" is two.
            intptr_t lines = 1;
            for (const char *each = text; *each; each++)
                if (*each == '\n') lines++;
            return lines;
        }
        case kMsgNcDestroy: {
            {
                // The inner block ends the lock before the core's procedure runs; a call back into
                // this file from there would otherwise wait on itself. The message is passed on
                // because the core has its own data for the window.
                std::lock_guard<std::mutex> guard(extraLock);
                Extras().erase(window);
            }
            return WindowCallProcedure(BuiltIn(), window, message, wParam, lParam);
        }
        default:
            return WindowCallProcedure(BuiltIn(), window, message, wParam, lParam);
    }
}
