// Option dialogs: one choice among radio buttons, or any number of check boxes.
#include <cstdio>
#include <cstring>

#include "platform/dialogs.h"
#include "platform/text.h"
#include "setupkit/symbol_table.h"
#include "setupui/dialog_procedures.h"
#include "setupui/dialog_turn.h"

namespace {

// Turns the first checked button into its option number: id 453 minus 450 gives "3". With none
// checked the result is "0", so a reader of the symbol can tell that case apart.
int WriteButtonChecked(WindowHandle dialog) {
    uint32_t checked = 0;
    for (uint32_t id = kIdFirstOption; id <= kIdLastOption; id++) {
        if (DialogIsButtonChecked(dialog, id)) {
            checked = id - (kIdFirstOption - 1);
            break;
        }
    }
    // Room for three digits and the terminator; the longest value is "10".
    char text[4];
    FormatTextCut(text, sizeof text, "%u", (unsigned)checked);
    return FSetSymbolValue("ButtonChecked", text);
}

// Fixes the symbol name so that the function has the one-argument form EndTurn expects of a
// WriteSymbols.
int WriteCheckItemsOut(WindowHandle dialog) { return WriteOptionStates(dialog, "CheckItemsOut"); }

int IsOption(uint32_t id) { return id >= kIdFirstOption && id <= kIdLastOption; }

}  // namespace

SETUPUI_EXPORT intptr_t FRadioDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    switch (message) {
        case kMsgInitDialog: {
            char text[32];
            uint32_t preselected = 1;
            // Without a "RadioDefault" the first option is preselected. A text with no leading
            // number gives 0, which checks no button, and a number above 10 is lowered to 10, so
            // "12" checks id 460.
            if (CbGetSymbolValue("RadioDefault", text, sizeof text) > 0) preselected = LeadingNumber(text);
            if (preselected > 10) preselected = 10;
            if (preselected) DialogCheckButton(dialog, kIdFirstOption - 1 + preselected, kButtonChecked);
            // The preselected option is passed as the one to keep, so it stays enabled even when
            // "OptionsGreyed" names it.
            GreyOptions(dialog, preselected);
            return 1;
        }
        case kMsgSetupReinitialise:
            return 1;
        case kMsgSetupReactivated:
            HandleReactivated(dialog);
            return 1;
        case kMsgCommand: {
            uint32_t id = LowWord(wParam), code = HighWord(wParam);
            if (IsOption(id)) {
                if (code == kButtonDoubleClicked) return EndTurn(dialog, "CONTINUE", nullptr, WriteButtonChecked);
                // Checks the clicked button and clears the rest of the range, which keeps at most
                // one option checked for WriteButtonChecked to find.
                if (code == kButtonClicked) DialogCheckRadioButton(dialog, kIdFirstOption, kIdLastOption, id);
                return 1;
            }
            return HandleTurnButton(dialog, id, 1, nullptr, WriteButtonChecked);
        }
        default:
            return 0;
    }
}

SETUPUI_EXPORT intptr_t FCheckDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    switch (message) {
        case kMsgInitDialog:
            ReadOptionStates(dialog, "CheckItemsIn");
            // No option has the number 0, so nothing is exempt and a box can be checked and greyed
            // at once.
            GreyOptions(dialog, 0);
            return 1;
        case kMsgSetupReinitialise:
            return 1;
        case kMsgSetupReactivated:
            HandleReactivated(dialog);
            return 1;
        case kMsgCommand: {
            uint32_t id = LowWord(wParam);
            if (IsOption(id)) {
                WindowHandle box = DialogGetItem(dialog, id);
                // Only boxes that leave toggling to their dialog are changed here. An automatic
                // box has already changed its own state on the click, and a second change would
                // undo it.
                if (HighWord(wParam) == kButtonClicked && box && IsPlainCheckBox(box))
                    DialogCheckButton(dialog, id, DialogIsButtonChecked(dialog, id) ? kButtonUnchecked : kButtonChecked);
                return 1;
            }
            return HandleTurnButton(dialog, id, 1, nullptr, WriteCheckItemsOut);
        }
        default:
            return 0;
    }
}
