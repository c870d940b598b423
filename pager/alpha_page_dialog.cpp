// The pager dialog and the export that shows it.
#include "pager/alpha_page_dialog.h"

#include <cstring>

#include "pager/exports.h"
#include "pager/library_module.h"
#include "pager/pager_settings.h"
#include "platform/dialogs.h"
#include "platform/text.h"

namespace {

constexpr const char *kBoxCaption = "Alpha Pager";

void ShowSettings(WindowHandle dialog, const PagerSettings &settings) {
    DialogSetItemInt(dialog, kPortField, (int32_t)settings.port, 0);
    DialogSetItemText(dialog, kTerminalField, settings.terminal);
    DialogSetItemText(dialog, kPasswordField, settings.password);
    DialogSetItemText(dialog, kInitStringField, settings.initString);
    DialogSetItemText(dialog, kPagerIdField, settings.pagerId);
    DialogCheckButton(dialog, kSlowBaudBox, settings.slowBaud ? kButtonChecked : kButtonUnchecked);
}

// Copies a field into a settings text, cut at the dialog's limit for it.
void TakeField(WindowHandle dialog, uint32_t id, char *out, size_t limit) {
    DialogGetItemText(dialog, id, out, limit + 1);
}

void TakeSettings(WindowHandle dialog, PagerSettings *settings) {
    int isNumber = 0;
    uint32_t port = (uint32_t)DialogGetItemInt(dialog, kPortField, &isNumber, 0);
    settings->port = isNumber ? port : 0;
    settings->slowBaud = DialogIsButtonChecked(dialog, kSlowBaudBox) == kButtonChecked;
    TakeField(dialog, kInitStringField, settings->initString, kInitStringDialogLimit);
    TakeField(dialog, kTerminalField, settings->terminal, kTerminalDialogLimit);
    TakeField(dialog, kPasswordField, settings->password, kPasswordDialogLimit);
    TakeField(dialog, kPagerIdField, settings->pagerId, kPagerIdDialogLimit);
    TakeField(dialog, kMessageField, settings->message, kMessageLimit);
}

void SendFromDialog(WindowHandle dialog) {
    TakeSettings(dialog, &pagerSettings);
    // Stored before dialling, whatever the send then does.
    StorePagerSettings(&pagerSettings);
    WindowHandle messageBox = DialogGetItem(dialog, kMessageField);
    const PagerSettings &settings = pagerSettings;
    // The box shows the message as it is sent, and the trace begins on a line of its own below it.
    char shown[kMessageLimit + 3];
    size_t length = CopyTextCut(shown, sizeof shown, settings.message);
    if (length && shown[length - 1] != '\n') AppendTextCut(shown, sizeof shown, "\r\n");
    WindowSetText(messageBox, shown);
    for (;;) {
        if (SendAlphaMessage(messageBox, settings.initString, settings.terminal, settings.pagerId,
                             settings.message, settings.port, settings.slowBaud ? 0 : 1)) {
            MessageBoxShow(dialog, "Message sent successfully", kBoxCaption, kBoxOk);
            break;
        }
        // The trace of each attempt stays in the box for the user to read. Cancel
        // is the default, so that a box no one answers ends the redials.
        if (MessageBoxShow(dialog, "Message transmission failed.", kBoxCaption,
                           kBoxRetryCancel | kBoxIconError | kBoxDefaultButton2) != kIdRetry)
            break;
    }
    DialogSetItemText(dialog, kMessageField, settings.message);
    size_t end = strlen(settings.message);
    WindowSendMessage(messageBox, kMsgEditSetSelection, end, (intptr_t)end);
    WindowSetFocus(messageBox);
}

}  // namespace

intptr_t AlphaPageDialogProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    switch (message) {
        case kMsgInitDialog:
            LoadPagerSettings(&pagerSettings);
            ShowSettings(dialog, pagerSettings);
            WindowSetFocus(DialogGetItem(dialog, kMessageField));
            return 0;  // the focus is placed
        case kMsgCommand:
            if (LowWord(wParam) == (uint32_t)kIdOk) {
                SendFromDialog(dialog);
                return 1;
            }
            if (LowWord(wParam) == (uint32_t)kIdCancel) {
                DialogEnd(dialog, 0);
                return 1;
            }
            return 0;
        default:
            return 0;
    }
}

int CreateSendAlphaMessage(WindowHandle parent) {
    return (int)DialogRun(PagerLibraryModule(), kAlphaPageDialogName, parent, AlphaPageDialogProc, 0);
}
