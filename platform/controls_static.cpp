// Static text: it keeps its text, never takes the focus, and tells the
// dialog manager so.
#include "platform/dialogs.h"

intptr_t StaticControlProcedure(WindowHandle window, uint32_t message, uintptr_t wParam,
                                intptr_t lParam) {
    static WindowProcedure builtIn = WindowClassBuiltInProcedure("STATIC");
    switch (message) {
        case kMsgGetDialogCode:
            return kDialogCodeStatic;
        default:
            return WindowCallProcedure(builtIn, window, message, wParam, lParam);
    }
}
