// The status window: its creation starts the sockets, reads the settings and
// starts the listener; its destruction stops them and ends the worker thread's
// message loop.
#include "server/status_window.h"

#include <mutex>

#include "platform/event_log.h"
#include "platform/sockets.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/windows.h"
#include "server/language.h"
#include "server/listener.h"
#include "server/log.h"
#include "server/server_state.h"
#include "server/service_host.h"
#include "server/settings.h"
#include "server/transport.h"

// WorkerThread replaces this with the program's file name before the window is made; ShowCounters
// puts it in control 1011.
char statusText[512] = "starting";

namespace {

// The kCommand values arrive in the low word of a command message; kMessageRelay is a message
// number of its own.
enum : uint32_t {
    kCommandShowCounters = 1010,
    kCommandClose = 10657,
    kCommandToggleTrace = 10661,
    kMessageRelay = 2424,
};
// Top-level windows of this class receive what kMessageRelay carries.
const char kRelayClass[] = "IMAPHOSTCONWND";

// One row per child control; positions are filled by LayoutChildren.
struct ChildControl {
    const char *className;
    uint32_t id;
    uint32_t style;
    int x, y, width, height;
    // 0 when the control could not be created; OnSize finds the children by id instead.
    WindowHandle handle;
};

// The order must match the rows in LayoutChildren. ShowCounters finds 1011, 1012 and 1013 by id
// for the status text, the total and the open connections.
ChildControl childControlTable[4] = {
    {"STATIC", 1011, kStyleBorder | kStaticNoPrefix | kStaticLeftNoWordWrap},
    {"STATIC", 1012, kStyleBorder | kStaticNoPrefix | kStaticRight},
    {"STATIC", 1013, kStyleBorder | kStaticNoPrefix | kStaticRight},
    {"EDIT", 1014,
     kStyleBorder | kStyleVerticalScroll | kStyleHorizontalScroll | kEditMultiLine | kEditReadOnly |
         kEditWantReturn},
};

EventSourceHandle eventSource = 0;

// Turns dialog units into pixels: a quarter of bx across, an eighth of by down. With bx 8 and by
// 16 the first row covers y 4 to 24, the second 28 to 52, and the edit control starts at 56.
// Multiplying before dividing keeps the fraction: by 13 gives 13 * 10 / 8 = 16, not 10.
void LayoutChildren(WindowHandle window) {
    int width = 0, height = 0, bx = 0, by = 0;
    WindowGetClientSize(window, &width, &height);
    DialogBaseUnits(&bx, &by);
    struct {
        int x, y, width, height;
    } rows[4] = {
        {10, by * 2 / 8, width - 20, by * 10 / 8},
        {10, by * 14 / 8, bx * 20 / 4, by * 12 / 8},
        {bx * 36 / 4, by * 14 / 8, bx * 20 / 4, by * 12 / 8},
        {10, by * 28 / 8, width - 20, height - by * 28 / 8 - by * 2 / 8},
    };
    for (int i = 0; i < 4; i++) {
        childControlTable[i].x = rows[i].x;
        childControlTable[i].y = rows[i].y;
        childControlTable[i].width = rows[i].width;
        childControlTable[i].height = rows[i].height;
    }
}

// Uses the positions in the table, so LayoutChildren has to run first.
void CreateChildControls(WindowHandle window) {
    for (ChildControl &control : childControlTable) {
        WindowCreateInfo info{};
        info.className = control.className;
        info.text = "";
        info.style = kStyleChild | kStyleVisible | control.style;
        info.x = control.x;
        info.y = control.y;
        info.width = control.width;
        info.height = control.height;
        info.parent = window;
        info.id = control.id;
        control.handle = WindowCreate(&info);
        if (!control.handle) {
            char text[kMessageTextSize];
            LoadMessageText(kLibraryCdl, 10216, text);
            MessageBoxShow(window, text, nullptr, kBoxOk);
            // One missing control does not stop the others from being made.
            continue;
        }
        WindowShow(control.handle, kShowShow);
    }
}

// Keeps the present menu when the new one does not load. The replaced menu is destroyed here
// because setting a new one does not free it.
void SetServiceMenu(WindowHandle window) {
    MenuHandle menu = MenuLoad(LanguageLibrary(kLibraryCdl), "SVCMENU");
    if (!menu) return;
    MenuHandle old = MenuGet(window);
    MenuSet(window, menu);
    if (old && old != menu) MenuDestroy(old);
}

void SetTraceCheckMark(WindowHandle window) {
    MenuCheckItem(MenuGet(window), kCommandToggleTrace, protocolTrace ? 1 : 0);
}

// The error comes back as the result of the call itself. Returning 0 makes OnCreate leave out the
// settings, TLS and the listener, while the window stays up.
int StartWinsock(WindowHandle window) {
    int error = SocketStartup(0x0101);
    if (error == 0) return 1;
    char text[kMessageTextSize];
    LoadMessageText(kLibraryCdl, 10754, text);
    LogMessage("(%1!08X!) WSAStartup %2!s! %3!s!\n",
               {InsertNumber(window), InsertText(text), InsertText(SocketErrorText((uint32_t)error))});
    return 0;
}

void StopWinsock() {
    // The exchange leaves kInvalidSocket behind, so a socket already taken out is not closed again
    // here.
    Socket socket = listenSocket.exchange(kInvalidSocket);
    if (socket != kInvalidSocket) SocketClose(socket);
    SocketCleanup();
}

// Called for each top-level window; returning 1 keeps the enumeration going. context points at the
// lParam of the message being handled, which stays valid because the enumeration ends before that
// handler returns.
int RelayToConnectionWindow(WindowHandle window, void *context) {
    char className[64];
    WindowGetClassName(window, className, sizeof className);
    if (EqualNoCase(className, kRelayClass))
        WindowPostMessage(window, kMessageRelay, 0, *(const intptr_t *)context);
    return 1;
}

// The order matters: sockets before the listener, and settings before what depends on them. The
// check mark follows the settings because reading them can turn the trace on: IMAP4Flags 0x12
// contains 0x10.
void OnCreate(WindowHandle window) {
    statusWindow = window;
    LayoutChildren(window);
    CreateChildControls(window);
    SetServiceMenu(window);
    InstallEventLogSource();
    eventSource = EventSourceRegister(serviceName);
    if (StartWinsock(window)) {
        LoadServerSettings(window);
        LoadServerTls();
        SetTraceCheckMark(window);
        StartListener(window);
    }
    ShowCounters(window);
}

// Stops the listener before the socket layer it uses. The posted quit then makes MessageGet return
// 0, which ends RunStatusWindow's loop with value 0.
void OnDestroy() {
    StopListener();
    StopWinsock();
    if (eventSource) EventSourceDeregister(eventSource);
    eventSource = 0;
    MessagePostQuit(0);
}

void OnSize(WindowHandle window) {
    LayoutChildren(window);
    for (ChildControl &control : childControlTable) {
        WindowHandle child = WindowGetChild(window, control.id);
        if (child) WindowMove(child, control.x, control.y, control.width, control.height, 1);
    }
}

intptr_t StatusWindowProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
        case kMsgCreate:
            OnCreate(window);
            return 0;
        case kMsgDestroy:
            OnDestroy();
            return 0;
        case kMsgSize:
            OnSize(window);
            return 0;
        case kMsgPaint:
            // Nothing is drawn, but the pair marks the window as painted; without it the paint
            // message would keep coming back.
            WindowBeginPaint(window);
            WindowEndPaint(window);
            return 0;
        case kMsgCommand:
            // The high word tells where the command came from: 0x000003F2 from the menu and
            // 0x000103F2 from an accelerator both select 1010.
            switch (LowWord(wParam)) {
                case kCommandShowCounters:
                    ShowCounters(window);
                    return 0;
                case kCommandClose:
                    // Close is not handled here, so the default procedure destroys the window and
                    // OnDestroy follows.
                    WindowSendMessage(window, kMsgClose, 0, 0);
                    return 0;
                case kCommandToggleTrace:
                    protocolTrace = !protocolTrace;
                    SetTraceCheckMark(window);
                    return 0;
                default:
                    break;
            }
            break;
        case kMessageRelay:
            WindowEnumTopLevel(RelayToConnectionWindow, &lParam);
            return 0;
        default:
            break;
    }
    return WindowDefaultProcedure(window, message, wParam, lParam);
}

}  // namespace

void ShowCounters(uint32_t window) {
    // The writes of the status are kept in the order of the counts they carry,
    // so the last one written is the latest.
    static std::mutex reportLock;
    std::lock_guard<std::mutex> reporting(reportLock);
    // serverLock is taken inside reportLock. A caller that already held serverLock could deadlock
    // with a thread waiting here for it.
    CriticalSectionEnter(&serverLock);
    char number[32];
    WindowSetText(WindowGetChild(window, 1011), statusText);
    FormatTextCut(number, sizeof number, "%u", totalConnections);
    WindowSetText(WindowGetChild(window, 1012), number);
    FormatTextCut(number, sizeof number, "%u ", currentConnections);
    WindowSetText(WindowGetChild(window, 1013), number);
    // The same counters for an administrator who looks from outside.
    char counters[96];
    // Formatted under the lock so that both numbers belong together: 12 and 3 give "12
    // connections, 3 open".
    FormatTextCut(counters, sizeof counters, "%u connections, %u open", totalConnections,
                  currentConnections);
    CriticalSectionLeave(&serverLock);
    // A file replacement: connections counting themselves in and out do not wait for it.
    ReportStatusText(counters);
}

int RunStatusWindow() {
    // Only one status window per desktop: a second worker raises the first and ends.
    if (WindowHandle existing = WindowFindByClass(serviceName, nullptr)) {
        WindowBringToTop(existing);
        return 0;
    }
    WindowClass windowClass{};
    windowClass.name = serviceName;
    windowClass.procedure = StatusWindowProc;
    windowClass.style = kClassDoubleClicks;
    windowClass.menuName = "MAINMENU";
    windowClass.iconName = "ICON_NSRVRD";
    windowClass.background = 15;  // the button-face colour
    WindowClassRegister(&windowClass);  // already there when the window is made a second time

    char displayName[kMessageTextSize];
    LoadMessageText(kLibraryImap, 10010, displayName);
    int bx = 0, by = 0;
    DialogBaseUnits(&bx, &by);
    WindowCreateInfo info{};
    info.className = serviceName;
    info.text = displayName;
    info.style = kStyleOverlappedWindow | kStyleClipChildren;
    // Dialog units again: bx 8 and by 16 give position 20, 20 and size 524 by 350.
    info.x = bx * 10 / 4;
    info.y = by * 10 / 8;
    info.width = bx * 262 / 4;
    info.height = by * 175 / 8;
    // OnCreate runs inside this call, so the start of the listener has been tried by the time it
    // returns.
    WindowHandle window = WindowCreate(&info);
    if (!window) return 0;
    SetServiceMenu(window);
    WindowShow(window, kShowMinNoActive);

    const ResourceAcceleratorTable *accelerators = AcceleratorLoad(LanguageLibrary(kLibraryImap), "ACCEL1");
    // SetServiceMenu above put in a menu loaded after OnCreate set the check mark, so the mark is
    // set again.
    if (protocolTrace) MenuCheckItem(MenuGet(window), kCommandToggleTrace, 1);

    WindowMessage message{};
    int result;
    // MessageGet gives 0 for the quit message and a negative value on failure; both end the loop.
    while ((result = MessageGet(&message, 0)) > 0) {
        // A key press that matches an accelerator has already become a command, so it must not be
        // dispatched as a key too.
        if (AcceleratorTranslate(window, accelerators, &message)) continue;
        MessageTranslate(&message);
        MessageDispatch(&message);
    }
    // Only a quit message carries an exit value in wParam; a failed MessageGet yields 0.
    return result == 0 ? (int)message.wParam : 0;
}
