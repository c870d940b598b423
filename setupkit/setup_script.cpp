/*
 * Passes two things between dialog procedures and the code that runs them: a flag that lets the
 * script go on, and the help dialog's description and window. ReactivateSetupScript sets the flag,
 * and SetupScriptTakeReactivation reads and clears it in one step. SetupSetHelpDialog stores what
 * HdlgShowHelp later loads and creates, and FCloseHelp takes that down. helpLock guards the help
 * record but is not held while a window or library is made or destroyed.
 */
#include "setupkit/setup_script.h"

#include <atomic>
#include <mutex>
#include <string>

#include "platform/dialogs.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace {

std::atomic<int> reactivated{0};

struct HelpRecord {
    std::string libraryPath;
    uint32_t dialogId = 0;
    std::string procedureName;
    WindowHandle parent = 0;
    ModuleHandle library = nullptr;
    WindowHandle window = 0;
};

std::mutex helpLock;
HelpRecord help;

}  // namespace

int ReactivateSetupScript() {
    reactivated = 1;
    // Posted after the flag is set, so the loop it wakes finds the flag already there.
    ThreadPostMessage(CurrentThreadId(), kMsgNull, 0, 0);
    return 1;
}

int SetupScriptTakeReactivation() { return reactivated.exchange(0); }

int SetupSetHelpDialog(const char *libraryPath, uint32_t dialogId, const char *procedureName,
                       WindowHandle parent) {
    std::lock_guard<std::mutex> guard(helpLock);
    help.libraryPath = libraryPath ? libraryPath : "";
    help.dialogId = dialogId;
    help.procedureName = procedureName ? procedureName : "";
    help.parent = parent;
    return 1;
}

WindowHandle HdlgShowHelp() {
    HelpRecord wanted;
    {
        std::lock_guard<std::mutex> guard(helpLock);
        if (help.window && WindowIsValid(help.window)) return help.window;
        if (help.dialogId == 0 || help.libraryPath.empty()) return 0;
        // Working from a copy frees the lock before DialogCreate, whose dialog procedure may call
        // back into these functions.
        wanted = help;
    }
    ModuleHandle library = ModuleLoad(wanted.libraryPath.c_str());
    if (!library) return 0;
    DialogProcedure procedure = nullptr;
    if (!wanted.procedureName.empty())
        procedure = (DialogProcedure)ModuleFindSymbol(library, wanted.procedureName.c_str());
    char name[16];
    FormatTextCut(name, sizeof name, "#%u", (unsigned)wanted.dialogId);
    WindowHandle window = DialogCreate(library, name, wanted.parent, procedure, 0);
    if (!window) {
        ModuleRelease(library);
        return 0;
    }
    if (!WindowIsVisible(window)) WindowShow(window, kShowNormal);
    std::lock_guard<std::mutex> guard(helpLock);
    help.library = library;
    help.window = window;
    return window;
}

int FCloseHelp() {
    WindowHandle window;
    ModuleHandle library;
    {
        std::lock_guard<std::mutex> guard(helpLock);
        window = help.window;
        library = help.library;
        help.window = 0;
        help.library = nullptr;
    }
    // The window goes before the library that holds its procedure.
    if (window && WindowIsValid(window)) WindowDestroy(window);
    if (library) ModuleRelease(library);
    return 1;
}

WindowHandle SetupHelpWindow() {
    std::lock_guard<std::mutex> guard(helpLock);
    return help.window && WindowIsValid(help.window) ? help.window : 0;
}
