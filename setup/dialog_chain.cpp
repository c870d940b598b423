// The chain of dialogs before the main script, the quit confirmation and
// the installer's own edit-field dialog.
#include <cstring>

#include "platform/dialogs.h"
#include "platform/text.h"
#include "setup/setup_state.h"
#include "setupkit/setup_dialogs.h"
#include "setupkit/setup_frame.h"
#include "setupkit/valid_dir.h"
#include "setupui/ime_guard.h"

// Buttons of the installer's dialogs.
enum : uint32_t {
    kButtonEscape = 2,
    kButtonBack = 402,
    kButtonContinue = 403,
    kButtonHelp = 408,
    kButtonExit = 424,
    kEditField = 427,
};

void ConfirmQuit() {
    while (true) {
        int event = RunToolkitDialog(200, "FQuitDlgProc", 1);
        if (event == kEventContinue || event == kEventCancel) {
            KillDialogs(1);
            return;
        }
        if (event == kEventExit) {
            FKillNDialogs(-1);
            EndSetup(kSetupAborted);
        }
    }
}

// What the edit-field dialog starts with and gives back.
struct EditFieldRequest {
    // Serves both ways: its content fills the field at the start, and the field's content
    // overwrites it when a button closes the dialog. The buffer belongs to the caller and holds
    // size bytes.
    char *text;
    size_t size;
    // Counted in characters without the terminator, so reading the field back needs limit + 1
    // bytes.
    int limit;
};

static intptr_t HelpProcedure(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    if (message == kMsgInitDialog) return 1;
    // The Exit button and the Escape id 2 both end the help dialog in the same way. Its result is
    // not used, so the edit-field dialog below it simply stays open.
    if (message == kMsgCommand && (LowWord(wParam) == kButtonExit || LowWord(wParam) == 2)) {
        DialogEnd(dialog, kButtonExit);
        return 1;
    }
    return 0;
}

// The request of the edit-field dialog on screen; the dialog is modal, so one at a time.
static EditFieldRequest *editRequest;

static intptr_t EditFieldProcedure(WindowHandle dialog, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam) {
    EditFieldRequest *request = editRequest;
    switch (message) {
        case kMsgInitDialog: {
            // The request arrives in lParam with this message only. It is kept in the static so
            // that the later command messages can reach the same limit and buffer.
            request = editRequest = (EditFieldRequest *)lParam;
            WindowHandle field = DialogGetItem(dialog, kEditField);
            // This guard on the field lasts until RestoreImeGuard, which runs just before the
            // dialog ends. A new way of closing the dialog must restore it too.
            KeepImeClosed(field, 0);
            CloseIme(field, 0);
            DialogSendItemMessage(dialog, kEditField, kMsgEditLimitText, (uintptr_t)request->limit, 0);
            DialogSetItemText(dialog, kEditField, request->text);
            // The range 0 to -1 selects the whole text, so the first key typed replaces the
            // suggested value.
            DialogSendItemMessage(dialog, kEditField, kMsgEditSetSelection, 0, -1);
            WindowSetFocus(field);
            // Zero tells the dialog manager that the focus was set here. A nonzero result would
            // let it move the focus to the default control.
            return 0;
        }
        case kMsgCommand: {
            uint32_t id = LowWord(wParam);
            if (id == kEditField && HighWord(wParam) == kEditSetFocus) {
                CloseIme(DialogGetItem(dialog, kEditField), 0);
                return 1;
            }
            if (id == kButtonHelp) {
                SetupRunDialog(setup.library, "APPHELP1", dialog, HelpProcedure, 0);
                return 1;
            }
            // Each of the four buttons copies the text back before closing, Back and Exit
            // included. Callers must therefore look at the returned id before they use the text.
            if (id == kButtonBack || id == kButtonContinue || id == kButtonExit ||
                id == kButtonEscape) {
                char text[kSetupPathSize];
                // The count includes the terminator: a limit of 254 gives 255, and the size of the
                // local buffer is the upper bound for larger limits.
                size_t cut = (size_t)request->limit + 1 < sizeof text ? (size_t)request->limit + 1
                                                                      : sizeof text;
                DialogGetItemText(dialog, kEditField, text, cut);
                CopyTextCut(request->text, request->size, text);
                RestoreImeGuard(0);
                DialogEnd(dialog, id);
                return 1;
            }
            return 0;
        }
    }
    return 0;
}

// The template is looked up by its number in decimal, so 7801 becomes the name "7801"; sixteen
// bytes hold the ten digits of the largest 32-bit id. The request may live on this stack frame
// because the modal call returns only after the dialog has closed. The result is the id of the
// button pressed, and a negative one means that the dialog could not be run.
int RunEditFieldDialog(uint32_t dialogId, char *text_io, size_t size, int limit) {
    EditFieldRequest request = {text_io, size, limit};
    char name[16];
    FormatTextCut(name, sizeof name, "%u", dialogId);
    intptr_t result = SetupRunDialog(setup.library, name, HwndFrame(), EditFieldProcedure,
                                     (intptr_t)&request);
    if (result < 0) SetupFailed();
    return (int)result;
}

int IsAcceptableDestination(const char *path, const char *sourceSymbol) {
    if (!path[0] || !FValidDir(path)) return 0;
    char withSlash[kSetupPathSize + 1];
    // The separator is added because the source symbol is compared as a directory with one at its
    // end: "C:\SRC" is refused when the symbol is "C:\SRC\". This keeps the suite from being
    // installed over its own source files.
    FormatTextCut(withSlash, sizeof withSlash, "%s\\", path);
    return strcmp(withSlash, sourceSymbol) != 0;
}

// The installation options; returns when the person chose one.
static void ChooseInstallMode() {
    while (true) {
        // The symbols are the dialog's input and are set anew in each round, before the dialog
        // that reads them is run.
        SetSymbol("RadioDefault", setup.defaultOption);
        // With the default "1", options 2 and 3 go into the greyed list. With another default the
        // list is empty.
        if (strcmp(setup.defaultOption, "1") == 0) {
            SetSymbol("OptionsGreyed", " ");
            AddListSymbolItem("OptionsGreyed", "2");
            AddListSymbolItem("OptionsGreyed", "3");
        } else {
            SetSymbol("OptionsGreyed", "");
        }
        int event = RunToolkitDialog(800, "FRadioDlgProc", 1);
        if (event == kEventContinue) {
            char checked[16];
            GetSymbol("ButtonChecked", checked, sizeof checked);
            // The first character alone decides: '2' gives 2. A value outside the range of modes
            // leaves installMode as it was and shows the dialog again.
            int mode = checked[0] - '0';
            if (mode >= kModeInitial && mode <= kModeRemove) {
                setup.installMode = mode;
                return;
            }
        } else if (event == kEventCancel || event == kEventExit) {
            ConfirmQuit();
        }
    }
}

// Returns 1 to go on, 0 to go back to the installation options.
static int ChooseUserDatabase() {
    while (true) {
        char value[8];
        // The stored choice counts from 0 and the radio buttons from 1, so choice 1 is shown as
        // "2". The subtraction after the dialog turns "2" back into 1.
        FormatTextCut(value, sizeof value, "%d", setup.userDatabaseChoice + 1);
        SetSymbol("RadioDefault", value);
        SetSymbol("OptionsGreyed", "");
        SetSymbol("EditTextIn", setup.topDirectory);
        SetSymbol("EditFocus", "END");
        int event = RunToolkitDialog(801, "FRadioDlgProc", 1);
        if (event == kEventExit) {
            ConfirmQuit();
            continue;
        }
        if (event == kEventBack || event == kEventCancel) return 0;
        if (event == kEventNone) continue;
        char checked[16];
        GetSymbol("ButtonChecked", checked, sizeof checked);
        int choice = checked[0] - '0' - 1;
        // A value other than 0 or 1 keeps the earlier choice, and the chain still goes on.
        if (choice == 0 || choice == 1) setup.userDatabaseChoice = choice;
        return 1;
    }
}

// The user store keeps a host only under a name of letters, digits, '-', '_'
// and '.'; asking again here is better than losing the first users later,
// when the host cannot be saved.
static int IsStorableHostName(const char *name) {
    // An empty name needs its own test, because the loop below would run zero times and accept it.
    if (name[0] == '\0') return 0;
    for (const char *c = name; *c; c++)
        if (!strchr("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.", *c)) return 0;
    return 1;
}

// Returns 1 with the host name kept, 0 to go back.
static int AskHostName() {
    while (true) {
        char text[kSetupHostNameSize];
        // The dialog edits a copy, so going back, quitting or typing a refused name leaves
        // setup.hostName alone. The next round starts from the kept name, not from the refused
        // one.
        CopyTextCut(text, sizeof text, setup.hostName);
        int button = RunEditFieldDialog(7801, text, sizeof text, 254);
        if (button == kButtonExit) {
            ConfirmQuit();
            continue;
        }
        if (button == kButtonBack) return 0;
        if (!IsStorableHostName(text)) {
            DoMsgBox("The host name may hold only letters, digits, hyphens, underscores and dots.",
                     "Host Name", 48);
            continue;
        }
        CopyTextCut(setup.hostName, sizeof setup.hostName, text);
        return 1;
    }
}

// Returns 1 with the top directory kept, 0 to go back.
static int AskTopDirectory() {
    while (true) {
        char text[kSetupPathSize];
        CopyTextCut(text, sizeof text, setup.topDirectory);
        int button = RunEditFieldDialog(300, text, sizeof text, 254);
        if (button == kButtonExit) {
            ConfirmQuit();
            continue;
        }
        if (button == kButtonBack) return 0;
        if (!IsAcceptableDestination(text, setup.sourceSymbol)) {
            // The refusal notice stays until Continue or Cancel. Exit asks about quitting and,
            // when the person stays, shows the notice again.
            while (true) {
                int event = RunToolkitDialog(6400, "FInfo0DlgProc", 0);
                if (event == kEventCancel || event == kEventContinue) break;
                if (event == kEventExit) ConfirmQuit();
            }
            KillDialogs(1);
            continue;
        }
        // One trailing separator at most is kept apart from the name.
        size_t length = strlen(text);
        // "C:\ORVEX\\" becomes "C:\ORVEX". A drive root such as "C:\" stops at length 3 and keeps
        // its separator, since "C:" alone would mean the current directory of that drive. A lone
        // separator is kept by the length test.
        while (length > 1 && (text[length - 1] == '\\' || text[length - 1] == '/') &&
               !(length == 3 && text[1] == ':'))
            text[--length] = '\0';
        CopyTextCut(setup.topDirectory, sizeof setup.topDirectory, text);
        return 1;
    }
}

void RunDialogChain() {
    while (true) {
        int event = RunToolkitDialog(100, "FInfoDlgProc", 1);
        if (event == kEventContinue) break;
        if (event == kEventCancel || event == kEventExit) ConfirmQuit();
    }
    while (true) {
        ChooseInstallMode();
        // The user database is asked for only on an initial installation with newNt set. Each
        // continue in this loop returns to the installation options, so Back in the directory
        // dialog skips the host name dialog on its way.
        if (setup.installMode == kModeInitial && setup.newNt && !ChooseUserDatabase()) continue;
        // A removal asks for neither host name nor directory and works with the values found at
        // startup.
        if (setup.installMode == kModeRemove) break;
        if (!AskHostName()) continue;
        if (!AskTopDirectory()) continue;
        break;
    }
    // Both paths are derived from topDirectory and must be rebuilt here, because the person may
    // have changed it since startup.
    FormatTextCut(setup.topDirectorySlash, sizeof setup.topDirectorySlash, "%s\\",
                  setup.topDirectory);
    FormatTextCut(setup.usersDirectory, sizeof setup.usersDirectory, "%s\\users",
                  setup.topDirectory);
}
