// The dialogs with edit fields: one path or name, or a name and an organisation.
#include <cstring>
#include <initializer_list>

#include "platform/dialogs.h"
#include "setupkit/symbol_table.h"
#include "setupui/dialog_procedures.h"
#include "setupui/dialog_turn.h"
#include "setupui/ime_guard.h"

namespace {

// Both limits count characters without the terminator, so the buffers below are one byte larger.
constexpr size_t kEditTextLimit = 66;
constexpr size_t kNameLimit = 52;
// The dialog's data slots that keep each field's selection while it lacks the focus.
constexpr int kNameSelectionSlot = 0;
constexpr int kOrgSelectionSlot = 1;

int WriteEditTextOut(WindowHandle dialog) {
    char text[kEditTextLimit + 1];
    DialogGetItemText(dialog, kIdFirstField, text, sizeof text);
    return FSetSymbolValue("EditTextOut", text);
}

// Returns 0 as soon as one write fails. A failed NameOut leaves OrgOut unwritten, while a failed
// OrgOut comes after NameOut has already been changed.
int WriteNameAndOrg(WindowHandle dialog) {
    char name[kNameLimit + 1], org[kNameLimit + 1];
    DialogGetItemText(dialog, kIdFirstField, name, sizeof name);
    DialogGetItemText(dialog, kIdSecondField, org, sizeof org);
    return FSetSymbolValue("NameOut", name) && FSetSymbolValue("OrgOut", org);
}

// The field goes back to its own procedure before the dialog's turn ends.
void ReleaseField(WindowHandle dialog) {
    // Guard slot 0 is not tied to one dialog, so it is restored only while it holds this dialog's
    // own field.
    if (ImeGuardField(0) == DialogGetItem(dialog, kIdFirstField)) RestoreImeGuard(0);
}

// The field is released even when the symbol could not be written; the result still reports the
// write.
int WriteEditTextOutAndRelease(WindowHandle dialog) {
    int written = WriteEditTextOut(dialog);
    ReleaseField(dialog);
    return written;
}

}  // namespace

SETUPUI_EXPORT intptr_t FEditDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    switch (message) {
        case kMsgInitDialog: {
            WindowHandle field = DialogGetItem(dialog, kIdFirstField);
            // The buffer cuts a longer preset to the same 66 characters that the limit below sets
            // for typing.
            char text[kEditTextLimit + 1], focus[8];
            DialogSendItemMessage(dialog, kIdFirstField, kMsgEditLimitText, kEditTextLimit, 0);
            CbGetSymbolValue("EditTextIn", text, sizeof text);
            DialogSetItemText(dialog, kIdFirstField, text);
            KeepImeClosed(field, 0);
            CloseIme(field, 0);
            CbGetSymbolValue("EditFocus", focus, sizeof focus);
            // The focus is placed here by hand, so the case returns 0; by the usual dialog
            // convention 1 would let the dialog manager choose the control.
            WindowSetFocus(field);
            size_t length = strlen(text);
            // "ALL" selects from 0 to -1, the whole text; "START" puts the caret before the first
            // character. Anything else, a missing symbol included, puts it at the end: for
            // "C:\ORVEX" both ends of the selection are 8.
            if (strcmp(focus, "ALL") == 0) DialogSendItemMessage(dialog, kIdFirstField, kMsgEditSetSelection, 0, -1);
            else if (strcmp(focus, "START") == 0) DialogSendItemMessage(dialog, kIdFirstField, kMsgEditSetSelection, 0, 0);
            else DialogSendItemMessage(dialog, kIdFirstField, kMsgEditSetSelection, length, (intptr_t)length);
            return 0;  // the focus is set
        }
        // EditTextIn is not read again, so a dialog shown a second time keeps the text the person
        // left in it.
        case kMsgSetupReinitialise:
            return 1;
        case kMsgSetupReactivated:
            HandleReactivated(dialog);
            return 1;
        case kMsgDestroy:
            // A dialog can be destroyed without a button having ended its turn, and its field has
            // to be released then too.
            ReleaseField(dialog);
            return 0;
        case kMsgCommand: {
            uint32_t id = LowWord(wParam);
            if (id == kIdFirstField) {
                // The input method is closed again each time the field regains the focus, not only
                // at the start.
                if (HighWord(wParam) == kEditSetFocus) CloseIme(DialogGetItem(dialog, id), 0);
                return 1;
            }
            return HandleTurnButton(dialog, id, 1, nullptr, WriteEditTextOutAndRelease);
        }
        default:
            return 0;
    }
}

// Both fields start empty rather than from symbols. As the focus moves, each field's selection is
// kept in a data slot of the dialog and put back on return; the texts reach NameOut and OrgOut
// through WriteNameAndOrg.
SETUPUI_EXPORT intptr_t FNameOrgDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    switch (message) {
        case kMsgInitDialog:
            for (uint32_t id : {kIdFirstField, kIdSecondField}) {
                DialogSendItemMessage(dialog, id, kMsgEditLimitText, kNameLimit, 0);
                DialogSetItemText(dialog, id, "");
            }
            // With both slots at 0, the first focus puts the caret at the start of the field.
            WindowSetData(dialog, kNameSelectionSlot, 0);
            WindowSetData(dialog, kOrgSelectionSlot, 0);
            return 1;
        case kMsgSetupReinitialise:
            DialogSetFocusItem(dialog, DialogGetItem(dialog, kIdFirstField));
            return 1;
        case kMsgSetupReactivated:
            HandleReactivated(dialog);
            return 1;
        case kMsgCommand: {
            uint32_t id = LowWord(wParam), code = HighWord(wParam);
            if (id == kIdFirstField || id == kIdSecondField) {
                int slot = id == kIdFirstField ? kNameSelectionSlot : kOrgSelectionSlot;
                WindowHandle field = DialogGetItem(dialog, id);
                if (code == kEditKillFocus) {
                    uint32_t start = 0, end = 0;
                    WindowSendMessage(field, kMsgEditGetSelection, (uintptr_t)&start, (intptr_t)&end);
                    // The start goes into the low word and the end into the high word, so a
                    // selection from 2 to 5 is kept as 0x00050002. The limit of 52 characters
                    // keeps typed positions well within 16 bits.
                    WindowSetData(dialog, slot, (intptr_t)MakeLong(start, end));
                } else if (code == kEditSetFocus) {
                    uint32_t kept = (uint32_t)WindowGetData(dialog, slot);
                    WindowSendMessage(field, kMsgEditSetSelection, LowWord(kept), (intptr_t)HighWord(kept));
                }
                return 1;
            }
            return HandleTurnButton(dialog, id, 1, nullptr, WriteNameAndOrg);
        }
        default:
            return 0;
    }
}
