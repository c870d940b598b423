/*
 * Carries a dialog's result to the setup script and moves option states and texts between controls
 * and symbols. A button press runs from HandleTurnButton through EventOfButton to EndTurn, which
 * writes the symbols and then reactivates the script; the writes have to come first, because the
 * script goes on from what they hold. Nothing is stored here between calls: the state lives in the
 * controls and in the toolkit's symbols.
 */
#include "setupui/dialog_turn.h"

#include <cstring>

#include "platform/dialogs.h"
#include "platform/text.h"
#include "setupkit/setup_script.h"
#include "setupkit/symbol_table.h"

namespace {

// The toolkit's dialog frame goes, and the dialog with it: the script then
// sees no event and ends the setup.
void DestroyParent(WindowHandle dialog) {
    // A dialog without a parent is destroyed itself.
    WindowHandle parent = WindowGetParent(dialog);
    WindowDestroy(parent ? parent : dialog);
}

}  // namespace

int EndTurn(WindowHandle dialog, const char *event, WriteSymbols before, WriteSymbols after) {
    // The chain stops at the first failure, so "DLGEVENT" is not written when before fails, and
    // after does not run when the event could not be set.
    int written = (!before || before(dialog)) && FSetSymbolValue("DLGEVENT", event) &&
                  (!after || after(dialog));
    if (!written || !ReactivateSetupScript()) {
        DestroyParent(dialog);
        return 1;
    }
    return 1;
}

const char *EventOfButton(uint32_t id, int exitAllowed) {
    switch (id) {
        case kIdBack: return "BACK";
        case kIdContinue: return "CONTINUE";
        // With Exit not allowed the id counts as unknown, and HandleTurnButton returns 0 for it as
        // for a foreign control.
        case kIdExit: return exitAllowed ? "EXIT" : nullptr;
        case kIdCancelButton: return "CANCEL";
        default: return nullptr;
    }
}

int HandleTurnButton(WindowHandle dialog, uint32_t id, int exitAllowed, WriteSymbols before,
                     WriteSymbols after) {
    // Help is handled before the event lookup because it does not end the turn: no symbol is
    // written and the script is not reactivated.
    if (id == kIdHelp) {
        HdlgShowHelp();
        return 1;
    }
    const char *event = EventOfButton(id, exitAllowed);
    if (!event) return 0;
    return EndTurn(dialog, event, before, after);
}

void HandleReactivated(WindowHandle dialog) {
    if (!FSetSymbolValue("DLGEVENT", "REACTIVATE") || !ReactivateSetupScript())
        DestroyParent(dialog);
}

// Reading stops at the first character that is not a digit, so " 12, x" gives 12. A long number is
// cut short: "1234567" returns 123456, the first value above 100000.
uint32_t LeadingNumber(const char *text) {
    while (*text == ' ' || *text == '\t') text++;
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        value = value * 10 + (uint32_t)(*text - '0');
        if (value > 100000) return value;  // far past any option; stops the overflow
    }
    return value;
}

void FillTextLines(WindowHandle dialog, const char *symbol) {
    uint32_t count = UsGetListLength(symbol);
    uint32_t last = count > 6 ? count : 6;
    for (uint32_t item = 1; item <= last; item++) {
        char text[256];
        CbGetListItem(symbol, item, text, sizeof text);
        if (item <= count) DialogSetItemText(dialog, kIdFirstTextLine - 1 + item, text);
        if (item >= 4 && item <= 6)
            if (WindowHandle marker = DialogGetItem(dialog, 434 + item))
                WindowShow(marker, text[0] ? kShowShow : kShowHide);
    }
}

int IsPlainCheckBox(WindowHandle button) {
    uint32_t type = WindowGetStyle(button) & kButtonTypeMask;
    // The type bits hold one value, not separate flags, so they are masked out and compared whole;
    // the automatic variants have other values and give 0.
    return type == kButtonCheckBox || type == kButtonThreeState;
}

int WriteOptionStates(WindowHandle dialog, const char *symbol) {
    if (!FSetSymbolValue(symbol, "")) return 0;
    // The first missing button ends the list, so the options of a dialog must be numbered without
    // gaps: with 451 to 453 present, three items are written.
    for (uint32_t id = kIdFirstOption; id <= kIdLastOption && DialogGetItem(dialog, id); id++)
        if (!FAddListItem(symbol, DialogIsButtonChecked(dialog, id) ? "ON" : "OFF")) return 0;
    return 1;
}

void ReadOptionStates(WindowHandle dialog, const char *symbol) {
    uint32_t count = UsGetListLength(symbol);
    for (uint32_t item = 1; item <= 10; item++) {
        // Starts empty so that an option beyond the end of the list is unchecked. Only the exact
        // text "ON" checks a button.
        char state[8] = "";
        if (item <= count) CbGetListItem(symbol, item, state, sizeof state);
        DialogCheckButton(dialog, kIdFirstOption - 1 + item, strcmp(state, "ON") == 0 ? kButtonChecked : kButtonUnchecked);
    }
}

// Buttons are only ever disabled here; an option dropped from "OptionsGreyed" is not enabled
// again. Numbers outside 1 to 10 are skipped.
void GreyOptions(WindowHandle dialog, uint32_t keep) {
    uint32_t count = UsGetListLength("OptionsGreyed");
    for (uint32_t item = 1; item <= count; item++) {
        char text[32];
        CbGetListItem("OptionsGreyed", item, text, sizeof text);
        uint32_t option = LeadingNumber(text);
        if (option >= 1 && option <= 10 && option != keep)
            if (WindowHandle button = DialogGetItem(dialog, kIdFirstOption - 1 + option))
                WindowEnable(button, 0);
    }
}
