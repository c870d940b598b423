// The window system's shared state, for its own source files only. One lock
// guards everything; it is never held while a window procedure runs.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/window_snapshot.h"
#include "platform/windows.h"

struct WindowRecord {
    WindowHandle handle = 0;
    std::string className;
    WindowProcedure procedure = nullptr;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    uint32_t id = 0;
    WindowHandle parent = 0;  // a child's parent
    WindowHandle owner = 0;   // a top-level window's owner
    std::vector<WindowHandle> children;
    std::string text;
    int x = 0, y = 0, width = 0, height = 0;
    uint32_t sizeState = kSizeRestored;
    MenuHandle menu = nullptr;
    uint32_t threadId = 0;
    intptr_t data[kWindowDataSlots] = {};
    bool needsPaint = false;
    bool destroying = false;
    bool published = false;  // listed on the desktop
};

struct ClassRecord {
    std::string name;
    WindowProcedure procedure = nullptr;
    WindowProcedure builtIn = nullptr;  // set for the classes the system provides
    uint32_t style = 0;
    ModuleHandle module = nullptr;
    std::string menuName;
    std::string iconName;
    uint32_t background = 0;
};

struct ThreadQueue;

// A message handed to another thread by WindowSendMessage; lives on the sender's stack.
struct SentMessage {
    WindowHandle window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    intptr_t result = 0;
    bool done = false;
    ThreadQueue *sender = nullptr;
};

struct ThreadQueue {
    uint32_t threadId = 0;
    bool attached = false;  // the thread itself uses it and removes it when it ends
    std::condition_variable wake;
    std::deque<WindowMessage> posted;
    std::deque<SentMessage *> sent;
    bool quit = false;
    int quitCode = 0;
    int suspendCount = 0;
    WindowHandle focus = 0;
    uint8_t keys[256] = {};
};

struct WindowSystem {
    std::mutex lock;
    std::unordered_map<WindowHandle, std::unique_ptr<WindowRecord>> windows;
    std::vector<ClassRecord> classes;
    std::unordered_map<uint32_t, std::unique_ptr<ThreadQueue>> queues;
    std::vector<WindowHandle> zOrder;  // this process's top-level windows, topmost first
    const WindowPresenter *presenter = nullptr;
    bool builtInClassesRegistered = false;
};

// The process-wide state; never destroyed, so that late threads can still use it.
WindowSystem &Windows();

// Under the lock: the record of a window of this process, or null.
WindowRecord *FindWindowLocked(WindowHandle window);
// Under the lock: the class with the name (without case), or null. Registers
// the built-in classes on first use.
ClassRecord *FindClassLocked(const char *name);
// Under the lock: the calling thread's queue, made on first use.
ThreadQueue *CurrentQueueLocked();
// Under the lock: the queue of a thread, made when create is set.
ThreadQueue *QueueOfThreadLocked(uint32_t threadId, int create);
// Under the lock: queues a posted message and wakes the thread.
void PostToQueueLocked(ThreadQueue *queue, const WindowMessage &message);
// Under the lock: removes the records of windows (a thread ended or the
// process forgets them), with no messages sent.
void ForgetWindowLocked(WindowHandle window);

// Tells the presenter, if any; call without the lock.
void PresenterWindowChanged(WindowHandle window);
void PresenterWindowDestroyed(WindowHandle window);
// Under the lock: registers STATIC, EDIT, BUTTON and LISTBOX.
void RegisterBuiltInClassesLocked();

// The desktop (desktop.cpp).
struct DesktopEntry {
    WindowHandle handle;
    int32_t pid;
    uint32_t threadId;
    uint64_t stamp;  // raised order, larger is higher
    char className[128];
    char title[256];
};
// A handle no window of the root has had.
WindowHandle DesktopAllocateHandle();
// Lists or updates a top-level window of this process on the desktop.
void DesktopPublish(WindowHandle window, const char *className, const char *title,
                    uint32_t threadId, int raise);
void DesktopRemove(WindowHandle window);
// Returns 1 with the entry of a live window of another process.
int DesktopLookup(WindowHandle window, DesktopEntry *entry_r);
// Returns 1 when the datagram was sent to the owner process.
int DesktopPostRemote(const DesktopEntry *entry, uint32_t message, uintptr_t wParam,
                      intptr_t lParam);
int DesktopRaiseRemote(const DesktopEntry *entry);
// Raises a window of this process (called for local requests and from the desktop's receiver).
int RaiseLocalWindow(WindowHandle window);
// Asks the owner process for a window's snapshot and waits for the answer.
// Returns 1; 0 with kErrorInvalidWindowHandle or kErrorTimeout.
int DesktopSnapshotRemote(const DesktopEntry *entry, WindowSnapshot *snapshot_r);
// Fills the snapshot of a top-level window of this process (window_snapshot.cpp,
// also called from the desktop's receiver). Returns 1; 0 when there is none.
int SnapshotLocalWindow(WindowHandle window, WindowSnapshot *snapshot_r);
