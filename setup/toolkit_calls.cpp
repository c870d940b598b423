// The installer's calls of the setup toolkit, each turning a failure into
// the setup-failed handling.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"
#include "setup/setup_state.h"
#include "setupkit/setup_answers.h"
#include "setupkit/setup_dialogs.h"
#include "setupkit/setup_frame.h"
#include "setupkit/symbol_table.h"

// Dispatches every window message already queued; the quit message means
// the setup cannot go on.
static void DispatchPending() {
    WindowMessage message;
    while (MessagePeek(&message, 0, 1)) {
        // SetupFailed does not return, so neither this loop nor the caller's work goes on after a
        // quit message.
        if (message.message == kMsgQuit) SetupFailed();
        MessageTranslate(&message);
        MessageDispatch(&message);
    }
}

void GetSymbol(const char *name, char *out, size_t size) {
    size_t length = CbGetSymbolValue(name, out, size);
    // The longest value accepted is size - 1 characters, which leaves room for the NUL: 15 for the
    // event buffers of 16.
    if (length >= size) {
        DoMsgBox("Buffer Overflow", "MS-Setup Error", 16);
        SetupFailed();
    }
}

void SetSymbol(const char *name, const char *value) {
    if (!FSetSymbolValue(name, value)) SetupFailed();
}

void AddListSymbolItem(const char *name, const char *item) {
    if (!FAddListItem(name, item)) SetupFailed();
}

// The dialog is not removed here; callers do that with KillDialogs.
int RunToolkitDialog(uint32_t dialogId, const char *procedure, int withHelp) {
    if (!FDoDialogExt(HwndFrame(), setup.libraryPath, dialogId, procedure, setup.libraryPath,
                      withHelp ? 900 : 0, withHelp ? "FHelpDlgProc" : nullptr))
        SetupFailed();
    DispatchPending();
    char event[16];
    GetSymbol("DLGEVENT", event, sizeof event);
    // Events are told apart by their first two characters.
    int sum = (unsigned char)event[0] + (event[0] ? (unsigned char)event[1] : 0);
    // The sums are distinct: CO is 146, BA 131, EX 157 and CA 132. An empty event gives 0 and so
    // kEventNone. A new event needs a sum that differs from these.
    switch (sum) {
        case 'C' + 'O': return kEventContinue;
        case 'B' + 'A': return kEventBack;
        case 'E' + 'X': return kEventExit;
        case 'C' + 'A': return kEventCancel;
        default: return kEventNone;
    }
}

// The modeless procedure lets the call return while the notice stays up, so no event is read.
void ShowNotice(uint32_t dialogId) {
    if (!FDoDialogExt(HwndFrame(), setup.libraryPath, dialogId, "FModelessDlgProc",
                      setup.libraryPath, 0, nullptr))
        SetupFailed();
    DispatchPending();
}

void KillDialogs(int count) {
    if (!FKillNDialogs(count)) SetupFailed();
}

// Clearing the handle prevents a second release and makes LoadSetupText return its debug text
// instead of using the released library.
static void ReleaseLibrary() {
    if (setup.library) ModuleRelease(setup.library);
    setup.library = nullptr;
}

// The exit status: failure over abort over an answer script that was not
// followed as written (sections unused count too).
static int ExitStatus(int status) {
    int unused = SetupAnswersScripted() ? (int)SetupAnswersReportUnused() : 0;
    if (status == kSetupSucceeded && (unused || SetupAnswersMisses())) {
        fprintf(stderr, "setup: the answer script was not followed as written\n");
        status = kSetupScriptNotFollowed;
    }
    return status;
}

void SetupFailed() {
    if (!setup.failedOnce) {
        setup.failedOnce = 1;
        FKillNDialogs(-1);
        // Shown until Cancel or Continue, whatever else comes.
        for (int tries = 0; tries < 50; tries++) {
            if (!FDoDialogExt(HwndFrame(), setup.libraryPath, 400, "FInfo0DlgProc",
                              setup.libraryPath, 0, nullptr))
                break;
            char event[16] = "";
            CbGetSymbolValue("DLGEVENT", event, sizeof event);
            int sum = (unsigned char)event[0] + (event[0] ? (unsigned char)event[1] : 0);
            if (sum == 'C' + 'O' || sum == 'C' + 'A') break;
        }
        FKillNDialogs(1);
    }
    TerminateInstall();
    TerminateFrame();
    ReleaseLibrary();
    exit(ExitStatus(kSetupFailedStatus));
}

void EndSetup(int status) {
    TerminateInstall();
    TerminateFrame();
    ReleaseLibrary();
    exit(ExitStatus(status));
}
