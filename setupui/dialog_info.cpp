// The dialogs that only tell something: information, quit, help, billboards
// and the confirmation of the chosen settings.
#include "platform/dialogs.h"
#include "setupkit/setup_script.h"
#include "setupui/dialog_procedures.h"
#include "setupui/dialog_turn.h"

namespace {

// The handling of the dialogs whose buttons write nothing but the event.
intptr_t EventOnlyDialog(WindowHandle dialog, uint32_t message, uintptr_t wParam, int exitAllowed) {
    switch (message) {
        case kMsgInitDialog:
            return 1;
        case kMsgSetupReinitialise:
            return 1;
        case kMsgSetupReactivated:
            HandleReactivated(dialog);
            return 1;
        case kMsgCommand:
            return HandleTurnButton(dialog, LowWord(wParam), exitAllowed, nullptr, nullptr);
        default:
            return 0;
    }
}

}  // namespace

SETUPUI_EXPORT intptr_t FInfoDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    return EventOnlyDialog(dialog, message, wParam, 1);
}

// The error and message dialogs have no Exit; a stray 424 is not an answer.
SETUPUI_EXPORT intptr_t FInfo0DlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    return EventOnlyDialog(dialog, message, wParam, 0);
}

SETUPUI_EXPORT intptr_t FQuitDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    return EventOnlyDialog(dialog, message, wParam, 1);
}

SETUPUI_EXPORT intptr_t FConfirmDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    if (message == kMsgInitDialog) {
        FillTextLines(dialog, "ConfirmTextIn");
        return 1;
    }
    return EventOnlyDialog(dialog, message, wParam, 1);
}

// The help dialog sets no event: the dialog below it still waits for its answer.
SETUPUI_EXPORT intptr_t FHelpDlgProc(WindowHandle, uint32_t message, uintptr_t wParam, intptr_t) {
    switch (message) {
        case kMsgInitDialog:
        case kMsgSetupReinitialise:
            return 1;
        case kMsgCommand:
            if (LowWord(wParam) == kIdExit || LowWord(wParam) == kIdCancelButton) {
                FCloseHelp();
                return 1;
            }
            return 0;
        default:
            return 0;
    }
}

// Billboards stay on screen while the script goes on copying.
SETUPUI_EXPORT intptr_t FModelessDlgProc(WindowHandle, uint32_t message, uintptr_t, intptr_t) {
    switch (message) {
        case kMsgInitDialog:
            ReactivateSetupScript();
            return 1;
        case kMsgSetupReinitialise:
            return 1;
        default:
            return 0;
    }
}
