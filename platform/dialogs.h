// Dialogs built on the headless window system: windows of the dialog class
// made from the templates of resource libraries, their dialog procedures,
// modal and modeless running, the dialog manager's keyboard handling, and
// access to the controls by id. The controls themselves (static text, edit
// fields, buttons, list boxes) live in controls_*.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/modules.h"
#include "platform/resource_table.h"
#include "platform/windows.h"

// A dialog procedure returns nonzero when it handled the message; the
// dialog class does the ordinary handling otherwise.
typedef intptr_t (*DialogProcedure)(WindowHandle dialog, uint32_t message, uintptr_t wParam,
                                    intptr_t lParam);

constexpr const char *kDialogClassName = "#32770";

// Dialog manager messages.
constexpr uint32_t kMsgNextDialogControl = 0x0028;
constexpr uint32_t kMsgDialogGetDefaultId = 0x0400;
constexpr uint32_t kMsgDialogSetDefaultId = 0x0401;
// The high word of the answer to kMsgDialogGetDefaultId when there is a default button.
constexpr uint32_t kDialogHasDefaultId = 0x534B;

// More control messages than the window core names.
constexpr uint32_t kMsgEditGetLineCount = 0x00BA;
constexpr uint32_t kMsgEditGetLimitText = 0x00D5;
constexpr uint32_t kMsgEditSetPasswordChar = 0x00CC;
constexpr uint32_t kMsgEditGetPasswordChar = 0x00D2;
constexpr uint32_t kMsgButtonGetState = 0x00F2;
constexpr uint32_t kMsgButtonSetState = 0x00F3;
constexpr uint32_t kMsgButtonSetStyle = 0x00F4;
constexpr uint32_t kMsgButtonClick = 0x00F5;
constexpr uint32_t kMsgListBoxInsertString = 0x0181;
constexpr uint32_t kMsgListBoxDeleteString = 0x0182;
constexpr uint32_t kMsgListBoxSetSelection = 0x0185;      // wParam select, lParam index (-1 all)
constexpr uint32_t kMsgListBoxSetCurrentSelection = 0x0186;
constexpr uint32_t kMsgListBoxGetSelection = 0x0187;
constexpr uint32_t kMsgListBoxGetCurrentSelection = 0x0188;
constexpr uint32_t kMsgListBoxGetText = 0x0189;
constexpr uint32_t kMsgListBoxGetTextLength = 0x018A;
constexpr uint32_t kMsgListBoxSelectString = 0x018C;
constexpr uint32_t kMsgListBoxGetTopIndex = 0x018E;
constexpr uint32_t kMsgListBoxFindString = 0x018F;
constexpr uint32_t kMsgListBoxGetSelectionCount = 0x0190;
constexpr uint32_t kMsgListBoxGetSelectionItems = 0x0191;
constexpr uint32_t kMsgListBoxSetTopIndex = 0x0197;
constexpr uint32_t kMsgListBoxGetItemData = 0x0199;
constexpr uint32_t kMsgListBoxSetItemData = 0x019A;
constexpr uint32_t kMsgListBoxSelectItemRange = 0x019B;  // wParam select, lParam first | last << 16
constexpr uint32_t kMsgListBoxSetCaretIndex = 0x019E;
constexpr uint32_t kMsgListBoxGetCaretIndex = 0x019F;
constexpr uint32_t kMsgListBoxFindStringExact = 0x01A2;
constexpr intptr_t kListBoxError = -1;

// More control styles.
constexpr uint32_t kStaticIcon = 0x0003;
constexpr uint32_t kStaticBitmap = 0x000E;
constexpr uint32_t kEditUpperCase = 0x0008;
constexpr uint32_t kEditLowerCase = 0x0010;
constexpr uint32_t kEditOemConvert = 0x0400;
constexpr uint32_t kButtonThreeState = 0x0005;
constexpr uint32_t kButtonAutoThreeState = 0x0006;
constexpr uint32_t kButtonTypeMask = 0x000F;
constexpr uint32_t kButtonNotify = 0x4000;
constexpr uint32_t kListBoxSort = 0x0002;
constexpr uint32_t kDialogModalFrame = 0x0080;
constexpr uint32_t kDialogSetFont = 0x0040;

// Button check states and the pushed state of kMsgButtonGetState.
constexpr uint32_t kButtonUnchecked = 0;
constexpr uint32_t kButtonChecked = 1;
constexpr uint32_t kButtonIndeterminate = 2;
constexpr uint32_t kButtonStatePushed = 0x0004;
constexpr uint32_t kButtonStateFocus = 0x0008;

// What a control tells the dialog manager it wants (the answer to kMsgGetDialogCode).
constexpr uint32_t kDialogCodeWantArrows = 0x0001;
constexpr uint32_t kDialogCodeWantTab = 0x0002;
constexpr uint32_t kDialogCodeWantAllKeys = 0x0004;
constexpr uint32_t kDialogCodeHasSetSelection = 0x0008;
constexpr uint32_t kDialogCodeDefaultPushButton = 0x0010;
constexpr uint32_t kDialogCodeUndefaultPushButton = 0x0020;
constexpr uint32_t kDialogCodeRadioButton = 0x0040;
constexpr uint32_t kDialogCodeWantChars = 0x0080;
constexpr uint32_t kDialogCodeStatic = 0x0100;
constexpr uint32_t kDialogCodeButton = 0x2000;

// Input method notification (wParam: kInputMethodNotifySetOpenStatus when the open state changed).
constexpr uint32_t kMsgInputMethodNotify = 0x0282;
constexpr uint32_t kInputMethodNotifySetOpenStatus = 0x0008;

// Installs the dialog class and the full procedures of the STATIC, EDIT,
// BUTTON and LISTBOX classes. Every dialog function calls it; returns 1.
int DialogControlsRegister();

// Creates a modeless dialog from a template (shown when its style is
// visible): the dialog window, its controls, then kMsgInitDialog with the
// first tab stop in wParam and initParam in lParam; when the procedure
// answers it with nonzero, that control gets the focus. Returns the dialog, 0 on failure.
WindowHandle DialogCreateIndirect(const ResourceDialog *dialogTemplate, WindowHandle parent,
                                  DialogProcedure procedure, intptr_t initParam);
// The same from the template with the name ("#123" or "123" for a number) in a resource library.
WindowHandle DialogCreate(ModuleHandle module, const char *name, WindowHandle parent,
                          DialogProcedure procedure, intptr_t initParam);
// Runs a modal dialog: the owner is disabled, the dialog's own message loop
// runs until DialogEnd, and the dialog is destroyed. Returns DialogEnd's
// result, -1 when it could not be created.
intptr_t DialogRun(ModuleHandle module, const char *name, WindowHandle owner,
                   DialogProcedure procedure, intptr_t initParam);
intptr_t DialogRunIndirect(const ResourceDialog *dialogTemplate, WindowHandle owner,
                           DialogProcedure procedure, intptr_t initParam);
// Ends a modal dialog with the result (its loop ends after the current message). Returns 1.
int DialogEnd(WindowHandle dialog, intptr_t result);
// Called for each modal dialog once it is initialised and shown, before its
// loop runs; tests post the clicks and keys that answer it from here.
typedef void (*DialogRunHook)(WindowHandle dialog, void *context);
// Installs the hook (null removes it).
void DialogSetRunHook(DialogRunHook hook, void *context);

// Handles a message meant for the dialog or one of its controls: Tab and the
// arrow keys move the focus, Return presses the default button, Escape
// Cancel; anything else is translated and dispatched. Returns 1 when the
// message was the dialog's, 0 when the caller must dispatch it.
int DialogIsMessage(WindowHandle dialog, const WindowMessage *message);
// The dialog's own handling, for a dialog procedure that wants it now.
intptr_t DialogDefaultProcedure(WindowHandle dialog, uint32_t message, uintptr_t wParam,
                                intptr_t lParam);
// Replaces a dialog's procedure; returns the old one, null when not a dialog.
DialogProcedure DialogSetProcedure(WindowHandle dialog, DialogProcedure procedure);
// Returns 1 when the window is a dialog made by DialogCreate.
int DialogIsDialog(WindowHandle window);

// The control with the id, 0 when none.
WindowHandle DialogGetItem(WindowHandle dialog, uint32_t id);
intptr_t DialogSendItemMessage(WindowHandle dialog, uint32_t id, uint32_t message,
                               uintptr_t wParam, intptr_t lParam);
// Returns 1 on success.
int DialogSetItemText(WindowHandle dialog, uint32_t id, const char *text);
// Copies the control's text, cut to fit; returns its length.
size_t DialogGetItemText(WindowHandle dialog, uint32_t id, char *out, size_t size);
int DialogSetItemInt(WindowHandle dialog, uint32_t id, int32_t value, int isSigned);
// The control's text as a number; ok_r (may be null) says whether it was one.
int32_t DialogGetItemInt(WindowHandle dialog, uint32_t id, int *ok_r, int isSigned);
// Sets a button's check state; returns 1 on success.
int DialogCheckButton(WindowHandle dialog, uint32_t id, uint32_t check);
// The button's check state, 0 when no such button.
uint32_t DialogIsButtonChecked(WindowHandle dialog, uint32_t id);
// Checks button check and unchecks the others from first to last. Returns 1.
int DialogCheckRadioButton(WindowHandle dialog, uint32_t first, uint32_t last, uint32_t check);
// The next (or previous) control of the group or of the tab order that is
// shown and enabled; the control itself when there is no other.
WindowHandle DialogNextGroupItem(WindowHandle dialog, WindowHandle control, int previous);
WindowHandle DialogNextTabItem(WindowHandle dialog, WindowHandle control, int previous);
// Gives a control the focus as the dialog manager does (an edit field's text
// is selected). Returns 1.
int DialogSetFocusItem(WindowHandle dialog, WindowHandle control);

// Copies a list box entry's text, cut to fit; returns the entry's full length
// (size or more means it was cut), 0 when no such entry.
size_t ListBoxGetEntryText(WindowHandle list, int index, char *out, size_t size);

// Dialog units to pixels with the system's base units (4 units a character
// across, 8 down). Returns 1.
int DialogMapUnits(int *x, int *y, int *width, int *height);
