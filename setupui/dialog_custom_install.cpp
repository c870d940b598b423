// The custom installation dialog: option boxes, a status text per option,
// the drive status lines, and buttons that hand the script their own events.
#include "platform/dialogs.h"
#include "platform/text.h"
#include "setupkit/symbol_table.h"
#include "setupui/dialog_procedures.h"
#include "setupui/dialog_turn.h"

namespace {

// Runs for the first showing and again when the open dialog is reused, so the controls follow the
// symbols as the script has set them by then.
void ShowSymbols(WindowHandle dialog) {
    ReadOptionStates(dialog, "CheckItemsState");
    uint32_t count = UsGetListLength("StatusItemsText");
    for (uint32_t item = 1; item <= count; item++) {
        char text[256];
        CbGetListItem("StatusItemsText", item, text, sizeof text);
        // List items count from 1, so item 1 lands on kIdFirstStatusText itself.
        DialogSetItemText(dialog, kIdFirstStatusText - 1 + item, text);
    }
    FillTextLines(dialog, "DriveStatusText");
}

// The turn functions take a writer that knows only the dialog, so this fixes the symbol name. It
// is the same symbol ShowSymbols reads, so the boxes come back as they were left unless the script
// changes it.
int WriteCheckItemsState(WindowHandle dialog) { return WriteOptionStates(dialog, "CheckItemsState"); }

}  // namespace

SETUPUI_EXPORT intptr_t FCustInstDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    switch (message) {
        case kMsgInitDialog:
        case kMsgSetupReinitialise:
            ShowSymbols(dialog);
            return 1;
        case kMsgSetupReactivated:
            HandleReactivated(dialog);
            return 1;
        case kMsgCommand: {
            uint32_t id = LowWord(wParam);
            // Room for the three letters, up to four digits and the terminator.
            char event[8];
            // OK is treated as Continue, so it goes through the same turn handling.
            if (id == kIdOk) id = kIdContinue;
            if (id == kIdPath) return EndTurn(dialog, "PATH", WriteCheckItemsState, nullptr);
            if (id >= kIdFirstOption && id <= kIdLastOption) {
                // Other notifications from an option are taken as handled but do not end the turn.
                if (HighWord(wParam) != kButtonClicked) return 1;
                WindowHandle box = DialogGetItem(dialog, id);
                // A plain check box does not change its own mark when clicked, so it is switched
                // here; other kinds are left alone, as switching them again would undo the click.
                // This comes before EndTurn, which is given the writer that records the states.
                if (box && IsPlainCheckBox(box))
                    DialogCheckButton(dialog, id, DialogIsButtonChecked(dialog, id) ? kButtonUnchecked : kButtonChecked);
                // Numbers start at 1: a click on kIdFirstOption gives "CHK1", the next option
                // "CHK2".
                FormatTextCut(event, sizeof event, "CHK%u", (unsigned)(id - (kIdFirstOption - 1)));
                return EndTurn(dialog, event, WriteCheckItemsState, nullptr);
            }
            if (id >= kIdFirstCustomButton && id <= kIdLastCustomButton) {
                FormatTextCut(event, sizeof event, "BTN%u", (unsigned)(id - (kIdFirstCustomButton - 1)));
                return EndTurn(dialog, event, WriteCheckItemsState, nullptr);
            }
            return HandleTurnButton(dialog, id, 1, WriteCheckItemsState, nullptr);
        }
        default:
            return 0;
    }
}
