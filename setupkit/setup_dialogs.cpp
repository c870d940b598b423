/*
 * Shows setup dialogs and asks for an answer once no message is waiting. Modeless dialogs are kept
 * in a stack and reused by library and id; FDoDialogExt runs its own message loop until the script
 * is reactivated. Modal dialogs run their loop inside DialogRun, so a hook records each one and
 * messages posted to a helper window bring the answers into that loop. On both paths an open help
 * window is dealt with before the dialog, and a result of 0 from SetupAnswerDialog ends the
 * attempt.
 */
#include "setupkit/setup_dialogs.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/threads.h"
#include "setupkit/answer_dialog.h"
#include "setupkit/setup_libraries.h"
#include "setupkit/setup_script.h"

namespace {

struct ShownDialog {
    std::string libraryPath;
    uint32_t id = 0;
    WindowHandle window = 0;
};
// In order of creation, the newest last. Dialogs can be destroyed behind its back, so the
// functions here call ForgetDestroyed before they rely on it.
std::vector<ShownDialog> shown;

void ForgetDestroyed() {
    // Runs from the end, so erasing an entry does not shift those still to be tested.
    for (size_t i = shown.size(); i-- > 0;)
        if (!WindowIsValid(shown[i].window)) shown.erase(shown.begin() + (long)i);
}

// Waits, dispatching, until the script is reactivated; asks for an answer
// whenever the queue runs dry with no decision. Returns 1 on reactivation.
int WaitForDecision(WindowHandle dialog, AnswerState *state) {
    for (;;) {
        // Tested before the window, because a dialog may reactivate the script and be destroyed in
        // the same step; that is still a decision.
        if (SetupScriptTakeReactivation()) return 1;
        if (!WindowIsValid(dialog)) return 0;
        WindowMessage message;
        if (MessagePeek(&message, 0, 1)) {
            if (message.message == kMsgQuit) {
                // Posted again because this loop has removed it, and the loops further out must
                // see the quit too.
                MessagePostQuit((int)message.wParam);
                return 0;
            }
            WindowHandle help = SetupHelpWindow();
            // An open help window gets the message first, then the dialog; only what neither takes
            // is dispatched in the ordinary way.
            int handled = help && DialogIsMessage(help, &message);
            if (!handled && !DialogIsMessage(dialog, &message)) {
                MessageTranslate(&message);
                MessageDispatch(&message);
            }
            continue;
        }
        // The help a person read is closed before the dialog is answered.
        if (WindowHandle help = SetupHelpWindow()) {
            SetupAnswerHelp(help);
            // The button may already have closed the help, so only the same window, still open, is
            // closed here.
            if (SetupHelpWindow() == help) FCloseHelp();
            continue;
        }
        if (!SetupAnswerDialog(dialog, state)) {
            fprintf(stderr, "setup: dialog %s got no answer that ends it\n", state->name.c_str());
            return 0;
        }
    }
}

// ---- the setup program's own modal dialogs

struct PendingRun {
    std::string name;
    // Set when the first dialog of this run has taken the name. Further dialogs started while it
    // is the newest run are then named by their captions.
    int taken = 0;
};
std::vector<PendingRun> pendingRuns;
// Keeps each dialog's state from one answer to the next, so that a fallback already given is
// remembered. References to a map's elements survive the adding of others, which AnswerModal needs
// when dialogs nest.
std::map<WindowHandle, AnswerState> modalAnswers;

constexpr const char *kAnswererClass = "OrvexSetupAnswerer";
constexpr uint32_t kMsgAnswerLater = kMsgUser + 0x51;
constexpr intptr_t kAnswerWaitLimit = 1000;
WindowHandle answerer = 0;

void AnswerModal(WindowHandle dialog);

intptr_t AnswererProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message != kMsgAnswerLater) return WindowDefaultProcedure(window, message, wParam, lParam);
    WindowHandle dialog = (WindowHandle)wParam;
    // Ends the chain of posted messages once the dialog is closed or hidden, and drops its state.
    if (!WindowIsValid(dialog) || !WindowIsVisible(dialog)) {
        modalAnswers.erase(dialog);
        return 0;
    }
    // Answer only once what the last answer set off has been handled.
    WindowMessage pending;
    // Looks without removing. While other messages wait, the request goes to the back of the queue
    // and lParam counts the rounds; after 1000 the answer is given anyway, so constant traffic
    // cannot hold it up for ever.
    if (MessagePeek(&pending, 0, 0) && lParam < kAnswerWaitLimit) {
        WindowPostMessage(window, kMsgAnswerLater, wParam, lParam + 1);
        return 0;
    }
    AnswerModal(dialog);
    return 0;
}

WindowHandle Answerer() {
    // Posted messages go to the thread that created the window, so a dialog on another thread
    // needs a new helper there.
    if (answerer && WindowIsValid(answerer) && WindowGetThreadId(answerer) == CurrentThreadId())
        return answerer;
    WindowClass answererClass = {};
    answererClass.name = kAnswererClass;
    answererClass.procedure = AnswererProcedure;
    WindowClassRegister(&answererClass);  // already there after an earlier one
    WindowCreateInfo info = {};
    info.className = kAnswererClass;
    info.text = "";
    answerer = WindowCreate(&info);
    return answerer;
}

void AnswerLater(WindowHandle dialog) {
    WindowPostMessage(Answerer(), kMsgAnswerLater, dialog, 0);
}

void AnswerModal(WindowHandle dialog) {
    if (WindowHandle help = SetupHelpWindow()) {
        SetupAnswerHelp(help);
        if (SetupHelpWindow() == help) FCloseHelp();
        AnswerLater(dialog);
        return;
    }
    AnswerState &state = modalAnswers[dialog];
    if (!SetupAnswerDialog(dialog, &state)) {
        // Nothing ends it: the program must not wait for ever on an unattended run.
        fprintf(stderr, "setup: dialog %s got no answer that ends it; cancelled\n", state.name.c_str());
        // Erased only after the message is printed, since state refers to this element.
        modalAnswers.erase(dialog);
        DialogEnd(dialog, kIdCancel);
        return;
    }
    // Still open, as after a posted key or a section without a button: another round follows.
    if (WindowIsValid(dialog)) AnswerLater(dialog);
}

void RunHook(WindowHandle dialog, void *) {
    AnswerState state;
    for (size_t i = pendingRuns.size(); i-- > 0;) {
        if (pendingRuns[i].taken) break;
        pendingRuns[i].taken = 1;
        state.name = pendingRuns[i].name;
        break;
    }
    // A modal dialog a procedure runs itself is known by its caption.
    if (state.name.empty()) {
        char caption[256];
        WindowGetText(dialog, caption, sizeof caption);
        state.name = caption;
    }
    // Overwrites what an earlier dialog with the same handle value may have left.
    modalAnswers[dialog] = state;
    AnswerLater(dialog);
}

}  // namespace

int FDoDialogExt(WindowHandle frame, const char *libraryPath, uint32_t dialogId,
                 const char *procedureName, const char *helpLibraryPath, uint32_t helpId,
                 const char *helpProcedureName) {
    ModuleHandle library = SetupLibrary(libraryPath);
    if (!library || !procedureName) return 0;
    DialogProcedure procedure = (DialogProcedure)ModuleFindSymbol(library, procedureName);
    if (!procedure) return 0;
    SetupSetHelpDialog(helpId ? helpLibraryPath : nullptr, helpId, helpProcedureName, frame);

    ForgetDestroyed();
    WindowHandle dialog = 0;
    for (size_t i = 0; i < shown.size(); i++) {
        if (shown[i].id != dialogId || shown[i].libraryPath != libraryPath) continue;
        dialog = shown[i].window;
        // Closes the dialogs above the one found: with 4 shown and a match at index 1, 4 - 1 - 1 =
        // 2 are removed and the match becomes the top.
        FKillNDialogs((int)(shown.size() - i - 1));
        break;
    }
    // Discards a reactivation left from before, which would end the wait at once. It must precede
    // the steps below, whose handlers may already make a real decision.
    SetupScriptTakeReactivation();
    if (dialog) {
        // A reused dialog keeps its window and procedure and is only told to set itself up again.
        WindowSendMessage(dialog, kMsgSetupReinitialize, 0, 0);
        if (!WindowIsValid(dialog)) return 0;
    } else {
        char name[16];
        FormatTextCut(name, sizeof name, "%u", (unsigned)dialogId);
        dialog = DialogCreate(library, name, frame, procedure, 0);
        if (!dialog) return 0;
        shown.push_back({libraryPath, dialogId, dialog});
    }
    if (!WindowIsVisible(dialog)) WindowShow(dialog, kShowNormal);

    AnswerState state;
    char name[16];
    FormatTextCut(name, sizeof name, "%u", (unsigned)dialogId);
    state.name = name;
    // A decision does not close the dialog: it stays on the stack until FKillNDialogs removes it
    // or it is destroyed.
    int decided = WaitForDecision(dialog, &state);
    ForgetDestroyed();
    return decided;
}

int FKillNDialogs(int count) {
    ForgetDestroyed();
    if (count < 0) count = (int)shown.size();
    while (count-- > 0 && !shown.empty()) {
        WindowHandle window = shown.back().window;
        // Removed before the window is destroyed, because destroying runs the dialog's procedure,
        // which may call back into these functions.
        shown.pop_back();
        if (WindowIsValid(window)) WindowDestroy(window);
    }
    return 1;
}

int SetupDialogCount() {
    ForgetDestroyed();
    return (int)shown.size();
}

WindowHandle SetupTopDialog() {
    ForgetDestroyed();
    return shown.empty() ? 0 : shown.back().window;
}

intptr_t SetupRunDialog(ModuleHandle module, const char *name, WindowHandle owner,
                        DialogProcedure procedure, intptr_t initParam) {
    PendingRun run;
    run.name = name ? name : "";
    if (!run.name.empty() && run.name.front() == '#') run.name.erase(0, 1);
    pendingRuns.push_back(run);
    DialogSetRunHook(RunHook, nullptr);
    intptr_t result = DialogRun(module, name, owner, procedure, initParam);
    pendingRuns.pop_back();
    // Runs can nest, so only the outermost one takes the hook away.
    if (pendingRuns.empty()) DialogSetRunHook(nullptr, nullptr);
    return result;
}
