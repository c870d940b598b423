/*
 * Keeps one record for the setup program's top-level window and what hangs on it: the installing
 * mark, the background bitmap and the depth of the wait cursor. InitializeFrame reads the command
 * line, writes the source directory to the symbol table and then makes the window. HinstFrame and
 * HwndFrame hand out the two values that FInitializeInstall checks. Shutdown goes through
 * TerminateInstall and then TerminateFrame, which takes down dialogs, help, window and libraries
 * in that order.
 */
#include "setupkit/setup_frame.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/current_directory.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "setupkit/copy_list.h"
#include "setupkit/setup_dialogs.h"
#include "setupkit/setup_libraries.h"
#include "setupkit/setup_script.h"
#include "setupkit/symbol_table.h"

namespace {

constexpr const char *kFrameClassName = "OrvexSetupFrame";

struct FrameRecord {
    WindowHandle window = 0;
    int installing = 0;
    std::string bitmapLibrary;
    uint32_t bitmapId = 0;
    int waitCursor = 0;
};
FrameRecord frame;

intptr_t FrameProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // Closing the frame is leaving the setup program, which only the script decides.
    if (message == kMsgClose) return 0;
    // However the window comes to be destroyed, clearing the handle here makes HwndFrame and
    // HinstFrame return 0 from then on.
    if (message == kMsgDestroy && window == frame.window) frame.window = 0;
    return WindowDefaultProcedure(window, message, wParam, lParam);
}

// The words of the frame's command line: "/S dir" names the source directory.
int ReadCommandLine(const char *commandLine, std::string *source_r) {
    std::string_view rest = commandLine ? commandLine : "";
    std::string words[3];
    size_t count = 0;
    while (!rest.empty()) {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        if (rest.empty()) break;
        std::string word;
        if (rest.front() == '"') {
            rest.remove_prefix(1);
            size_t end = rest.find('"');
            // Without a closing quote, end is npos and the word takes all the text that is left.
            // The line /S "C:\my dist" gives the words /S and C:\my dist.
            word = std::string(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        } else {
            size_t end = rest.find_first_of(" \t");
            word = std::string(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        }
        if (count == 2) return 0;
        words[count++] = word;
    }
    // No words at all is accepted and leaves *source_r empty, which tells InitializeFrame to use
    // the current directory.
    if (count == 0) return 1;
    if (count != 2 || !(EqualNoCase(words[0], "/S") || EqualNoCase(words[0], "-s"))) return 0;
    *source_r = words[1];
    return 1;
}

}  // namespace

int InitializeFrame(const char *commandLine) {
    std::string source;
    if (!ReadCommandLine(commandLine, &source)) return -1;
    if (source.empty()) {
        char current[512];
        if (!CurrentDirectory(current, sizeof current)) return 0;
        source = current;
    }
    if (source.back() != '\\' && source.back() != '/') source.push_back('\\');
    // Set before the check for an existing window, so a second call can change the source
    // directory while keeping the same frame.
    if (!FSetSymbolValue("STF_SRCDIR", source.c_str())) return 0;
    if (frame.window && WindowIsValid(frame.window)) return 1;

    WindowClass frameClass = {};
    frameClass.name = kFrameClassName;
    frameClass.procedure = FrameProcedure;
    WindowClassRegister(&frameClass);  // already there after an earlier frame
    WindowCreateInfo info = {};
    info.className = kFrameClassName;
    info.text = "Setup";
    info.style = kStyleOverlappedWindow | kStyleVisible;
    info.width = 640;
    info.height = 480;
    frame.window = WindowCreate(&info);
    return frame.window ? 1 : 0;
}

// The instance is the record's own address, used only as a nonzero token to compare with.
SetupInstance HinstFrame() { return frame.window ? (SetupInstance)&frame : 0; }

WindowHandle HwndFrame() { return frame.window; }

int FInitializeInstall(SetupInstance instance, WindowHandle window) {
    // The first test is needed because without a frame both getters return 0, and a caller passing
    // two zeros would match.
    if (!frame.window || instance != HinstFrame() || window != frame.window) return 0;
    frame.installing = 1;
    return 1;
}

int FSetBitmap(const char *libraryPath, uint32_t bitmapId) {
    ModuleHandle library = SetupLibrary(libraryPath);
    if (!library) return 0;
    char name[16];
    FormatTextCut(name, sizeof name, "#%u", (unsigned)bitmapId);
    // The bitmap is looked up before the record changes, so a failed call keeps the earlier
    // background.
    if (!ResourceFindBitmap(library, name)) return 0;
    frame.bitmapLibrary = libraryPath;
    frame.bitmapId = bitmapId;
    if (frame.window) WindowInvalidate(frame.window);
    return 1;
}

int SetupFrameBitmap(char *libraryPath_r, size_t size, uint32_t *bitmapId_r) {
    if (frame.bitmapId == 0) return 0;
    if (libraryPath_r) CopyTextCut(libraryPath_r, size, frame.bitmapLibrary);
    if (bitmapId_r) *bitmapId_r = frame.bitmapId;
    return 1;
}

// The value is the old depth plus one, so it is never 0: the first call returns 1 and a nested one
// returns 2.
SetupCursor HShowWaitCursor() { return (SetupCursor)frame.waitCursor++ + 1; }

int FRestoreCursor(SetupCursor previous) {
    // The cursor handed out by HShowWaitCursor records how deep the hourglass was before it.
    int before = (int)previous - 1;
    // Restoring 1 at depth 2 sets the depth to 0 and so ends both calls. A cursor restored twice,
    // or a value of 0, changes nothing.
    if (before >= 0 && before < frame.waitCursor) frame.waitCursor = before;
    return 1;
}

int SetupWaitCursorShown() { return frame.waitCursor > 0; }

int DoMsgBox(const char *text, const char *caption, uint32_t style) {
    return MessageBoxShow(frame.window, text, caption, style);
}

int TerminateInstall() {
    ResetCopyList();
    FClearBillboardList();
    frame.installing = 0;
    return 1;
}

int TerminateFrame() {
    FKillNDialogs(-1);
    FCloseHelp();
    SetupSetHelpDialog(nullptr, 0, nullptr, 0);
    if (frame.window && WindowIsValid(frame.window)) WindowDestroy(frame.window);
    frame.window = 0;
    frame.bitmapLibrary.clear();
    frame.bitmapId = 0;
    frame.waitCursor = 0;
    // Comes last because dialog procedures live in these libraries and must stay loaded until
    // their windows are gone.
    SetupLibrariesRelease();
    return 1;
}

void SetupExitProgram(int exitCode) {
    TerminateInstall();
    TerminateFrame();
    fflush(stdout);
    fflush(stderr);
    exit(exitCode);
}
