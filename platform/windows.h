// A window system without a display: window classes, windows with their
// procedures, child controls, a message queue per thread, menus, accelerators
// and message boxes. Top-level windows are known to every process of one
// machine root (the desktop), so they can be found and posted to from outside.
// Window handles are 32-bit values unique across the processes of one root.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/modules.h"
#include "platform/resource_table.h"
#include "platform/window_messages.h"

typedef uint32_t WindowHandle;  // 0 is no window
typedef intptr_t (*WindowProcedure)(WindowHandle window, uint32_t message, uintptr_t wParam,
                                    intptr_t lParam);
typedef struct Menu *MenuHandle;

// ---- classes

struct WindowClass {
    const char *name;
    WindowProcedure procedure;
    uint32_t style;         // kClass...
    ModuleHandle module;    // where menuName and icon are looked up
    const char *menuName;   // class menu, loaded for windows created without one; may be null
    const char *iconName;   // kept for a presenter
    uint32_t background;    // system colour index, kept for a presenter
};

// Returns 1; 0 when the name is taken (kErrorClassAlreadyExists) or the record is incomplete.
int WindowClassRegister(const WindowClass *windowClass);
// Returns 1; 0 when no such class (kErrorClassDoesNotExist).
int WindowClassUnregister(const char *name);
// Replaces the procedure that new windows of a class start with (the dialog
// controls extend the built-in STATIC, EDIT, BUTTON and LISTBOX this way).
// Returns the old procedure, null when no such class.
WindowProcedure WindowClassReplaceProcedure(const char *name, WindowProcedure procedure);
// The procedure the built-in class gave its windows before any replacement, or null.
WindowProcedure WindowClassBuiltInProcedure(const char *name);

// ---- windows

constexpr int kUseDefault = (int)0x80000000;

struct WindowCreateInfo {
    const char *className;
    const char *text;
    uint32_t style;
    uint32_t exStyle;
    int x, y, width, height;  // kUseDefault allowed for top-level windows
    WindowHandle parent;      // the parent of a child, the owner of a top-level window
    uint32_t id;              // control id of a child
    MenuHandle menu;          // menu of a top-level window; null takes the class menu
    void *parameter;          // handed to kMsgCreate in the WindowCreateInfo its lParam points to
};

// Creates a window and sends it kMsgCreate (lParam: the WindowCreateInfo) and
// kMsgSize; a Create handler returning -1 fails the creation. A visible style
// shows it. Returns the handle, 0 on failure.
WindowHandle WindowCreate(const WindowCreateInfo *info);
// Sends kMsgDestroy to the window and then to its descendants and removes them.
// Only the thread that created a window may destroy it. Returns 1 on success.
int WindowDestroy(WindowHandle window);
// Returns 1 while the handle names a window of this process or of the desktop.
int WindowIsValid(WindowHandle window);

// Returns 1 on success. Sets the text through kMsgSetText; a window of another
// thread whose procedure is a built-in one has its text set directly, so that a
// busy or suspended owner thread never blocks the caller.
int WindowSetText(WindowHandle window, const char *text);
// Copies the text into out (cut to fit); returns its length. For a top-level
// window of another process, the title it published on the desktop.
size_t WindowGetText(WindowHandle window, char *out, size_t size);
// The length of the text, 0 when there is none or no such window.
size_t WindowGetTextLength(WindowHandle window);
// Copies the class name; returns its length, 0 when there is no such window.
size_t WindowGetClassName(WindowHandle window, char *out, size_t size);

// Shows, hides, minimises, maximises or restores. Returns 1 when the window was visible before.
int WindowShow(WindowHandle window, uint32_t showCommand);
// Return 1 when the window is shown, and when it is minimised.
int WindowIsVisible(WindowHandle window);
int WindowIsMinimized(WindowHandle window);
// Moves and sizes the window (negative sizes become 0); sends kMsgMove and
// kMsgSize when they change. Returns 1 on success.
int WindowMove(WindowHandle window, int x, int y, int width, int height, int repaint);
// Position relative to the parent's client area, and the outer size.
int WindowGetRect(WindowHandle window, int *x_r, int *y_r, int *width_r, int *height_r);
// The client area's size (0 x 0 while minimised). Returns 1 on success.
int WindowGetClientSize(WindowHandle window, int *width_r, int *height_r);

// Gives the keyboard focus to a window (0 takes it away); sends kMsgKillFocus
// and kMsgSetFocus. Returns the window that had the focus.
WindowHandle WindowSetFocus(WindowHandle window);
// The focus window of the calling thread, 0 when none.
WindowHandle WindowGetFocus();
// Returns 1 when the window was disabled before; sends kMsgEnable on a change.
int WindowEnable(WindowHandle window, int enable);
// Returns 1 when the window takes input.
int WindowIsEnabled(WindowHandle window);

// The style bits (kStyle... and the control's own), 0 when no such window.
uint32_t WindowGetStyle(WindowHandle window);
// Replaces the style bits; nothing is sent and nothing is redrawn.
void WindowSetStyle(WindowHandle window, uint32_t style);
// The control id of a child, 0 for a top-level window.
uint32_t WindowGetId(WindowHandle window);
// A child's parent or a top-level window's owner, 0 when none.
WindowHandle WindowGetParent(WindowHandle window);
// The child with the control id, 0 when none.
WindowHandle WindowGetChild(WindowHandle parent, uint32_t id);
// Children in creation order: the first child, and the next sibling; 0 at the end.
WindowHandle WindowGetFirstChild(WindowHandle parent);
WindowHandle WindowGetNextSibling(WindowHandle window);
// The thread that created the window, 0 when not a window of this process.
uint32_t WindowGetThreadId(WindowHandle window);

// Eight pointer-sized slots per window for the code that owns the window.
constexpr int kWindowDataSlots = 8;
// The value of a slot, 0 when never set.
intptr_t WindowGetData(WindowHandle window, int slot);
// Returns the old value.
intptr_t WindowSetData(WindowHandle window, int slot, intptr_t value);

// Replaces the window's procedure (subclassing); returns the old one, null on failure.
WindowProcedure WindowSetProcedure(WindowHandle window, WindowProcedure procedure);
// The window's current procedure, null when no such window.
WindowProcedure WindowGetProcedure(WindowHandle window);
// Calls a procedure, as a subclass procedure calls the one it replaced.
intptr_t WindowCallProcedure(WindowProcedure procedure, WindowHandle window, uint32_t message,
                             uintptr_t wParam, intptr_t lParam);
// What a window does with a message it does not handle itself.
intptr_t WindowDefaultProcedure(WindowHandle window, uint32_t message, uintptr_t wParam,
                                intptr_t lParam);

// Marks the window for a kMsgPaint; the message comes when its thread's queue is otherwise empty.
int WindowInvalidate(WindowHandle window);
// Begin and end of painting: clear the pending paint. Return 1, 0 when no such window.
int WindowBeginPaint(WindowHandle window);
int WindowEndPaint(WindowHandle window);

// Raises a top-level window (and the last window it owns that is still
// shown) above the others; a window of another process is asked to raise
// itself. Returns 1 on success.
int WindowBringToTop(WindowHandle window);

// ---- the desktop

// Called for each top-level window; returns 1 to go on, 0 to stop.
typedef int (*WindowEnumProc)(WindowHandle window, void *context);
// Enumerates the top-level windows of every live process of the root, the
// most recently raised first. Returns 1 when the enumeration ran to its end.
int WindowEnumTopLevel(WindowEnumProc proc, void *context);
// The first top-level window with the class name (and the title, unless title
// is null), in any process of the root; 0 when none.
WindowHandle WindowFindByClass(const char *className, const char *title);
// The process that owns a top-level window, 0 when unknown.
int32_t WindowGetProcessId(WindowHandle window);

// ---- the message queue

struct WindowMessage {
    WindowHandle window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    uint64_t time;  // milliseconds, as TickCountMs
};

// Calls the window's procedure on the caller's thread when it owns the window;
// otherwise hands the message to the owner thread and waits for its result,
// handling messages sent to the caller meanwhile. 0 when there is no such
// window in this process (windows of other processes take posted messages only).
intptr_t WindowSendMessage(WindowHandle window, uint32_t message, uintptr_t wParam,
                           intptr_t lParam);
// Queues a message for the window's thread, in this process or another one
// of the root. Returns 1 on success.
int WindowPostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Queues a message with no window for a thread. Returns 1 on success, 0 when
// the thread has no queue (kErrorInvalidThreadId).
int ThreadPostMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Waits for the next message of the calling thread (for window, or any when
// 0), handling sent messages meanwhile. Returns 1, 0 for the quit message,
// -1 on failure.
int MessageGet(WindowMessage *message_r, WindowHandle window);
// Like MessageGet without waiting. Returns 1 when a message was there; remove
// 0 leaves it in the queue.
int MessagePeek(WindowMessage *message_r, WindowHandle window, int remove);
// Posts kMsgChar (or kMsgSysChar) for a key message that produces a character.
// Returns 1 when the message was a key message.
int MessageTranslate(const WindowMessage *message);
// Calls the procedure of the message's window; returns its result.
intptr_t MessageDispatch(const WindowMessage *message);
// Asks the calling thread's loop to end: MessageGet returns 0 with this exit code in wParam.
void MessagePostQuit(int exitCode);

// A thread's message loop dispatches nothing while suspended: MessageGet waits
// and MessagePeek finds nothing, and messages sent to its windows wait too.
// Suspensions nest. Return 1 on success.
int ThreadQueueSuspend(uint32_t threadId);
int ThreadQueueResume(uint32_t threadId);

// Keyboard state as the calling thread last saw it in its key messages (1 when down).
int KeyIsDown(uint32_t virtualKey);

// ---- menus and accelerators

// Builds a menu from a menu resource of a loaded resource module (null when
// there is no such menu: kErrorResourceNameNotFound).
MenuHandle MenuLoad(ModuleHandle module, const char *name);
// Builds a menu from a menu resource record (null when resource is null).
MenuHandle MenuFromResource(const ResourceMenu *resource);
// Frees a menu and its submenus; a window destroyed with its menu frees it.
void MenuDestroy(MenuHandle menu);
// Sets the window's menu (the old one is not destroyed). Returns 1 on success.
int MenuSet(WindowHandle window, MenuHandle menu);
// The window's menu, null when none.
MenuHandle MenuGet(WindowHandle window);
// Sets or clears the check mark of the item with the command (in any submenu).
// Returns the previous state (kMenuChecked or kMenuUnchecked), kMenuItemNotFound when absent.
uint32_t MenuCheckItem(MenuHandle menu, uint32_t command, int check);
// Returns 1 when the item with the command is checked.
int MenuIsItemChecked(MenuHandle menu, uint32_t command);
// Grays or enables an item. Returns the previous state (kMenuItemGrayed or 0), kMenuItemNotFound when absent.
uint32_t MenuEnableItem(MenuHandle menu, uint32_t command, int enable);
// The items of a menu for a presenter: the count (-1 when not a menu), and one
// item with its submenu or null (1 when the index names an item).
int MenuItemCount(MenuHandle menu);
int MenuGetItem(MenuHandle menu, int index, uint32_t *flags_r, uint32_t *command_r, char *text,
                size_t size, MenuHandle *submenu_r);

// The accelerator table of a loaded resource module, or null.
const ResourceAcceleratorTable *AcceleratorLoad(ModuleHandle module, const char *name);
// When the key message matches an entry, sends kMsgCommand (wParam: the
// command, high word 1) to window and returns 1; otherwise 0.
int AcceleratorTranslate(WindowHandle window, const ResourceAcceleratorTable *table,
                         const WindowMessage *message);

// ---- dialog units and message boxes

// The system's dialog base units: the average character width and the height.
void DialogBaseUnits(int *horizontal_r, int *vertical_r);

// Shows a message box and returns the button chosen (kIdOk, ...). Without a
// presenter it writes the caption and text to standard error and returns the
// default button. An answer hook, or the file named by ORVEX_MESSAGEBOX_ANSWERS
// (one answer a line: OK, Cancel, Abort, Retry, Ignore, Yes, No or a number;
// each line is used once), answers it instead. A null caption reads "Error".
int MessageBoxShow(WindowHandle owner, const char *text, const char *caption, uint32_t style);
// Returns a button, or 0 to leave the box to the next way of answering.
typedef int (*MessageBoxAnswerHook)(WindowHandle owner, const char *text, const char *caption,
                                    uint32_t style);
// Installs the hook (null removes it); returns the previous one.
MessageBoxAnswerHook MessageBoxSetAnswerHook(MessageBoxAnswerHook hook);

// ---- presenter

// Something that shows the window tree to a person and feeds keys and clicks
// back in as messages (with WindowPostMessage). The headless core needs none.
struct WindowPresenter {
    void *context;
    // A window was created, changed text, position, show state or enabling.
    void (*windowChanged)(void *context, WindowHandle window);
    void (*windowDestroyed)(void *context, WindowHandle window);
    // Shows a message box; returns the button, 0 when it could not.
    int (*messageBox)(void *context, WindowHandle owner, const char *text, const char *caption,
                      uint32_t style);
};
// Installs the presenter (null removes it); returns the previous one.
const WindowPresenter *WindowSetPresenter(const WindowPresenter *presenter);
