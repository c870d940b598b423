// What the library's dialog procedures share: the control numbers, the end
// of a turn (the event, the out-symbols, the script reactivated), the
// toolkit's own messages, and the text lines filled from a list symbol.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/windows.h"

constexpr uint32_t kIdCancelButton = 2;
constexpr uint32_t kIdBack = 402;
constexpr uint32_t kIdContinue = 403;
constexpr uint32_t kIdExit = 424;
constexpr uint32_t kIdHelp = 408;
constexpr uint32_t kIdPath = 416;
constexpr uint32_t kIdSelectNone = 412;
constexpr uint32_t kIdSelectAll = 419;
constexpr uint32_t kIdFirstField = 427;
constexpr uint32_t kIdSecondField = 428;
constexpr uint32_t kIdList = 429;
constexpr uint32_t kIdFirstTextLine = 431;
constexpr uint32_t kIdFirstOption = 451;  // option n is 450 + n
constexpr uint32_t kIdLastOption = 460;
constexpr uint32_t kIdFirstCustomButton = 521;
constexpr uint32_t kIdLastCustomButton = 530;
constexpr uint32_t kIdFirstStatusText = 541;

// The toolkit shows a dialog again, and the setup application was activated again.
constexpr uint32_t kMsgSetupReinitialise = 0x840C;
constexpr uint32_t kMsgSetupReactivated = 0x8411;

// Writes a dialog's out-symbols; returns 1 when every write worked.
typedef int (*WriteSymbols)(WindowHandle dialog);

// Ends the dialog's turn: writes before, "DLGEVENT", then after (either may
// be null) and reactivates the script; when a write or the reactivation
// fails, destroys the dialog's parent instead. Returns 1 when the turn ended.
int EndTurn(WindowHandle dialog, const char *event, WriteSymbols before, WriteSymbols after);
// The event of Back, Continue, Exit (unless exitAllowed is 0) and Cancel, or null.
const char *EventOfButton(uint32_t id, int exitAllowed);
// Back, Continue, Exit, Cancel and Help as every dialog with buttons handles
// them. Returns 1 when id was one of them.
int HandleTurnButton(WindowHandle dialog, uint32_t id, int exitAllowed, WriteSymbols before,
                     WriteSymbols after);
// Message 0x8411: "DLGEVENT" becomes "REACTIVATE" and the script goes on.
void HandleReactivated(WindowHandle dialog);

// The number at the start of a text after blanks; 0 when there is none.
uint32_t LeadingNumber(const char *text);
// Fills the text lines 431 and following from a list symbol; items 4 to 6
// also show controls 438 to 440 when their text is not empty, and hide them otherwise.
void FillTextLines(WindowHandle dialog, const char *symbol);
// Whether a button is a check box that does not toggle itself.
int IsPlainCheckBox(WindowHandle button);
// Rebuilds a list symbol with "ON" or "OFF" for each option button from 451 up to the first missing.
int WriteOptionStates(WindowHandle dialog, const char *symbol);
// Checks option buttons 451 and following whose item of the list symbol is "ON".
void ReadOptionStates(WindowHandle dialog, const char *symbol);
// Disables the options (1 to 10) named in "OptionsGreyed", except keep.
void GreyOptions(WindowHandle dialog, uint32_t keep);
