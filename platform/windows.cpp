/*
 * Keeps this process's windows in one shared WindowSystem and implements creating, showing,
 * moving, focusing, marking for paint and destroying on top of it. A typical function looks the
 * handle up under the system's lock, changes the record, and releases the lock before it sends
 * messages or calls the presenter, because handlers call back into these same functions and
 * std::mutex is not recursive. Functions whose names end in Locked expect the caller to hold that
 * lock. Top-level windows are also published on the desktop, which several lookups fall back to
 * when a handle is not in the local table.
 */
#include <algorithm>
#include <cstring>

#include "platform/errors.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/window_internal.h"

namespace {

// Window sizes when a top-level window is created with kUseDefault.
constexpr int kDefaultWidth = 320;
constexpr int kDefaultHeight = 240;
// Non-client metrics of the headless desktop.
constexpr int kCaptionHeight = 18;
constexpr int kMenuHeight = 19;
constexpr int kScrollBarSize = 16;
constexpr uint32_t kSysCommandMinimize = 0xF020;
constexpr uint32_t kSysCommandMaximize = 0xF030;
constexpr uint32_t kSysCommandClose = 0xF060;
constexpr uint32_t kSysCommandRestore = 0xF120;

int IsTopLevel(const WindowRecord *record) { return (record->style & kStyleChild) == 0; }

// The frame, caption, menu and scroll bars around the client area.
void NonClientSize(const WindowRecord *record, int *dx_r, int *dy_r) {
    uint32_t style = record->style;
    int frame = 0;
    // The frame styles are tested from thickest to thinnest and only the first match counts, so
    // their widths never add up.
    if (style & kStyleThickFrame)
        frame = 4;
    else if (style & kStyleDialogFrame)
        frame = 3;
    else if (style & kStyleBorder)
        frame = 1;
    // The frame counts on both sides. A thick-framed, captioned top-level window with a menu and
    // no scroll bars gets dx = 8 and dy = 8 + 18 + 19 = 45, so the default 320 x 240 leaves a
    // client area of 312 x 195.
    int dx = 2 * frame, dy = 2 * frame;
    // The whole kStyleCaption mask must be set, while the other style tests accept any bit of
    // theirs.
    if ((style & kStyleCaption) == kStyleCaption) dy += kCaptionHeight;
    if (IsTopLevel(record) && record->menu) dy += kMenuHeight;
    if (style & kStyleVerticalScroll) dx += kScrollBarSize;
    if (style & kStyleHorizontalScroll) dy += kScrollBarSize;
    *dx_r = dx;
    *dy_r = dy;
}

// Derives the client size from the stored outer size each time; nothing is cached. A window
// smaller than its own frame gives 0, not a negative size: width 5 with a thick frame is 5 - 8,
// clamped to 0.
void ClientSizeLocked(const WindowRecord *record, int *width_r, int *height_r) {
    if (record->sizeState == kSizeMinimized) {
        *width_r = *height_r = 0;
        return;
    }
    int dx, dy;
    NonClientSize(record, &dx, &dy);
    *width_r = std::max(0, record->width - dx);
    *height_r = std::max(0, record->height - dy);
}

// Packs the client size into the lParam of kMsgSize. It takes the lock through
// WindowGetClientSize, so it must be called without it; a window that has gone meanwhile leaves
// both values at 0.
intptr_t PackedClientSize(WindowHandle window) {
    int width = 0, height = 0;
    WindowGetClientSize(window, &width, &height);
    return (intptr_t)MakeLong((uint32_t)width, (uint32_t)height);
}

// A procedure whose kMsgSetText and kMsgGetText are the default ones, so the
// text can be read and written without the owner thread.
int IsBuiltInProcedureLocked(WindowProcedure procedure) {
    if (procedure == WindowDefaultProcedure) return 1;
    // Compares the procedure itself, not the window's class, so a window whose procedure was
    // replaced by custom code no longer counts as built-in even when its class is.
    for (const ClassRecord &record : Windows().classes)
        if (record.builtIn && record.builtIn == procedure) return 1;
    return 0;
}

// Copies what the desktop needs under the lock and publishes after releasing it, so the caller
// must not hold the lock. Child windows have published unset and are skipped.
void PublishIfTopLevel(WindowHandle window, int raise) {
    std::string className, title;
    uint32_t threadId = 0;
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        WindowRecord *record = FindWindowLocked(window);
        if (!record || !record->published) return;
        className = record->className;
        title = record->text;
        threadId = record->threadId;
    }
    DesktopPublish(window, className.c_str(), title.c_str(), threadId, raise);
}

// Pre-order: the window, then its children; windows it owns come first.
void CollectForDestroyLocked(WindowHandle window, std::vector<WindowHandle> *list) {
    WindowRecord *record = FindWindowLocked(window);
    // A window already in the list is not added again, so each one gets its destroy messages once.
    if (!record || std::find(list->begin(), list->end(), window) != list->end()) return;
    if (IsTopLevel(record))
        for (auto &entry : Windows().windows)
            if (entry.second->owner == window && IsTopLevel(entry.second.get()))
                CollectForDestroyLocked(entry.first, list);
    // If A has the child D and owns B, which has the child C, the list becomes B, C, A, D.
    list->push_back(window);
    // Marks the record so that a nested WindowDestroy on it, for example from its own kMsgDestroy
    // handler, returns at once.
    record->destroying = true;
    for (WindowHandle child : record->children) CollectForDestroyLocked(child, list);
}

}  // namespace

WindowSystem &Windows() {
    // Created on first use and never deleted, so threads and static destructors that run late in
    // process exit can still use it.
    static WindowSystem *system = new WindowSystem;
    return *system;
}

// The returned pointer belongs to the table and stays usable only while the lock is held; once it
// is released another thread may erase the record. Functions that send a message therefore look
// the handle up again afterwards.
WindowRecord *FindWindowLocked(WindowHandle window) {
    if (window == 0) return nullptr;
    auto found = Windows().windows.find(window);
    return found == Windows().windows.end() ? nullptr : found->second.get();
}

// Removes a window and its descendants from every place that refers to them: the parent's child
// list, the z-order, the queues' focus, the desktop and the table. It sends no messages. An
// unknown handle is ignored, which lets WindowDestroy call it for windows that already went with
// their parent.
void ForgetWindowLocked(WindowHandle window) {
    WindowSystem &system = Windows();
    WindowRecord *record = FindWindowLocked(window);
    if (!record) return;
    // Works on a copy because each recursive call erases the child from record->children, which
    // would invalidate an iteration over the original.
    std::vector<WindowHandle> children = record->children;
    for (WindowHandle child : children) ForgetWindowLocked(child);
    if (WindowRecord *parent = FindWindowLocked(record->parent)) {
        auto &list = parent->children;
        list.erase(std::remove(list.begin(), list.end(), window), list.end());
    }
    system.zOrder.erase(std::remove(system.zOrder.begin(), system.zOrder.end(), window),
                        system.zOrder.end());
    // Clears the focus in every thread's queue, since any of them might hold this handle;
    // otherwise WindowGetFocus would return a window that no longer exists.
    for (auto &entry : system.queues)
        if (entry.second->focus == window) entry.second->focus = 0;
    if (record->published) DesktopRemove(window);
    if (record->menu) MenuDestroy(record->menu);
    // Must come last: erasing the entry frees the record that the steps above still read.
    system.windows.erase(window);
}

// Reads the presenter pointer under the lock but calls it after the release, so the callback may
// query the window through the public functions. Callers must not hold the lock.
void PresenterWindowChanged(WindowHandle window) {
    const WindowPresenter *presenter;
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        presenter = Windows().presenter;
    }
    if (presenter && presenter->windowChanged) presenter->windowChanged(presenter->context, window);
}

void PresenterWindowDestroyed(WindowHandle window) {
    const WindowPresenter *presenter;
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        presenter = Windows().presenter;
    }
    if (presenter && presenter->windowDestroyed)
        presenter->windowDestroyed(presenter->context, window);
}

// Stores the pointer, not a copy. The presenter must stay alive while installed, and also through
// any notification that fetched the pointer just before it was replaced.
const WindowPresenter *WindowSetPresenter(const WindowPresenter *presenter) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    const WindowPresenter *old = Windows().presenter;
    Windows().presenter = presenter;
    return old;
}

// Runs in stages: check the class and parent, load the class menu without the lock, check again
// and insert the record, publish, then send the creation messages and show the window. The record
// is in the table before kMsgCreate, so the handler can already use the handle.
WindowHandle WindowCreate(const WindowCreateInfo *info) {
    if (!info || !info->className) {
        SetLastErrorCode(kErrorInvalidParameter);
        return 0;
    }
    int child = (info->style & kStyleChild) != 0;
    ModuleHandle classModule = nullptr;
    std::string classMenu;
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        ClassRecord *windowClass = FindClassLocked(info->className);
        if (!windowClass) {
            SetLastErrorCode(kErrorCannotFindWindowClass);
            return 0;
        }
        if (child && !FindWindowLocked(info->parent)) {
            SetLastErrorCode(kErrorInvalidWindowHandle);
            return 0;
        }
        // Copied out because the menu is loaded after the lock is released, when the class record
        // may no longer be there.
        classModule = windowClass->module;
        classMenu = windowClass->menuName;
    }
    MenuHandle menu = info->menu;
    if (!child && !menu && !classMenu.empty() && classModule)
        menu = MenuLoad(classModule, classMenu.c_str());

    WindowHandle handle = DesktopAllocateHandle();
    std::string className;
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        // The lock was released in between, so the class or the parent may have vanished since the
        // first check; both are looked up again before anything is inserted.
        ClassRecord *windowClass = FindClassLocked(info->className);
        WindowRecord *parent = FindWindowLocked(info->parent);
        if (!windowClass || (child && !parent)) {
            SetLastErrorCode(windowClass ? kErrorInvalidWindowHandle : kErrorCannotFindWindowClass);
            // Frees only a menu loaded here from the class. One passed in by the caller remains
            // the caller's when creation fails at this point.
            if (menu && menu != info->menu) MenuDestroy(menu);
            return 0;
        }
        auto record = std::make_unique<WindowRecord>();
        record->handle = handle;
        record->className = windowClass->name;
        record->procedure = windowClass->procedure;
        // The show-state bits are held back so that WindowShow below sees a real change. If
        // kStyleVisible were already set, it would find the window visible and skip
        // kMsgShowWindow.
        record->style = info->style & ~(kStyleVisible | kStyleMinimize | kStyleMaximize);
        record->exStyle = info->exStyle;
        record->id = child ? info->id : 0;
        record->parent = child ? info->parent : 0;
        // For a top-level window the parent field names the owner. A handle that is not in the
        // local table does not fail the creation; the window simply has no owner.
        record->owner = child ? 0 : (parent ? parent->handle : 0);
        record->text = info->text ? info->text : "";
        record->x = info->x == kUseDefault ? 0 : info->x;
        record->y = info->y == kUseDefault ? 0 : info->y;
        // kUseDefault is the lowest int, so it must be tested before the clamp, which would turn
        // it into 0. It gives 320 for a top-level window and 0 for a child; any other negative
        // width becomes 0.
        record->width = info->width == kUseDefault ? (child ? 0 : kDefaultWidth) : std::max(0, info->width);
        record->height =
            info->height == kUseDefault ? (child ? 0 : kDefaultHeight) : std::max(0, info->height);
        record->menu = child ? nullptr : menu;
        record->threadId = CurrentThreadId();
        record->published = !child;
        CurrentQueueLocked();
        className = record->className;
        // Children go to the back of the list, which keeps them in creation order; a top-level
        // window goes to the front of the z-order, which is the top.
        if (child)
            parent->children.push_back(handle);
        else
            Windows().zOrder.insert(Windows().zOrder.begin(), handle);
        Windows().windows[handle] = std::move(record);
    }
    if (!child) DesktopPublish(handle, className.c_str(), info->text ? info->text : "", CurrentThreadId(), 1);

    // The handler gets a copy, so changes it makes do not reach the caller's structure. The
    // strings and the parameter in it are still the caller's pointers.
    WindowCreateInfo copy = *info;
    // A result of -1 takes the window down through WindowDestroy, so the handler still receives
    // kMsgDestroy and kMsgNcDestroy after refusing.
    if (WindowSendMessage(handle, kMsgCreate, 0, (intptr_t)&copy) == -1) {
        WindowDestroy(handle);
        SetLastErrorCode(kErrorInvalidWindowHandle);
        return 0;
    }
    if (!WindowIsValid(handle)) return 0;  // the Create handler destroyed it
    WindowSendMessage(handle, kMsgSize, kSizeRestored, PackedClientSize(handle));
    WindowSendMessage(handle, kMsgMove, 0, (intptr_t)MakeLong((uint32_t)copy.x, (uint32_t)copy.y));
    if (info->style & kStyleVisible) {
        uint32_t show = kShowShow;
        if (info->style & kStyleMinimize) show = kShowMinNoActive;
        if (info->style & kStyleMaximize) show = kShowMaximized;
        WindowShow(handle, show);
    } else if (info->style & (kStyleMinimize | kStyleMaximize)) {
        // Created hidden but in that state: record it for the first show.
        std::lock_guard<std::mutex> guard(Windows().lock);
        if (WindowRecord *record = FindWindowLocked(handle)) {
            // No kMsgSize is sent here. WindowShow with kShowShow keeps sizeState, so the window
            // later appears in the state recorded now.
            record->sizeState = (info->style & kStyleMinimize) ? kSizeMinimized : kSizeMaximized;
            record->style |= info->style & (kStyleMinimize | kStyleMaximize);
        }
    }
    // WindowShow notifies the presenter as well, but it runs only for a visible style; this call
    // also covers windows created hidden.
    PresenterWindowChanged(handle);
    return handle;
}

// Tears down in four passes: collect the windows, send kMsgDestroy to each, send kMsgNcDestroy to
// each, then drop the records and tell the presenter. No record is removed before both rounds of
// messages are over, so handlers can still read text, parents and data slots.
int WindowDestroy(WindowHandle window) {
    std::vector<WindowHandle> list;
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        WindowRecord *record = FindWindowLocked(window);
        if (!record) {
            SetLastErrorCode(kErrorInvalidWindowHandle);
            return 0;
        }
        if (record->threadId != CurrentThreadId()) {
            SetLastErrorCode(kErrorAccessDenied);
            return 0;
        }
        // A destroy is already under way further up the stack; reporting success lets a handler
        // repeat the call harmlessly.
        if (record->destroying) return 1;
        CollectForDestroyLocked(window, &list);
    }
    for (WindowHandle each : list) WindowSendMessage(each, kMsgDestroy, 0, 0);
    // Goes backwards through the list, so children get kMsgNcDestroy before their parents: for the
    // list B, C, A, D the order is D, A, C, B.
    for (auto each = list.rbegin(); each != list.rend(); ++each)
        WindowSendMessage(*each, kMsgNcDestroy, 0, 0);
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        for (WindowHandle each : list) ForgetWindowLocked(each);
    }
    // By now the records are gone, so the presenter gets handles it can drop but no longer query.
    for (WindowHandle each : list) PresenterWindowDestroyed(each);
    return 1;
}

int WindowIsValid(WindowHandle window) {
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        if (FindWindowLocked(window)) return 1;
    }
    DesktopEntry entry;
    return window != 0 && DesktopLookup(window, &entry);
}

int WindowSetText(WindowHandle window, const char *text) {
    if (!text) text = "";
    {
        // A unique_lock, because two paths below must release it early, before calls that take the
        // same lock again or go to the desktop.
        std::unique_lock<std::mutex> guard(Windows().lock);
        WindowRecord *record = FindWindowLocked(window);
        if (!record) {
            guard.unlock();
            DesktopEntry entry;
            // Another process's window is there but not ours to change.
            SetLastErrorCode(window != 0 && DesktopLookup(window, &entry) ? kErrorAccessDenied
                                                                          : kErrorInvalidWindowHandle);
            return 0;
        }
        // Only a window of another thread takes this shortcut. The owner thread goes through
        // kMsgSetText even for a built-in procedure, and so does a window with a custom procedure,
        // which may want to see the change.
        if (record->threadId != CurrentThreadId() && IsBuiltInProcedureLocked(record->procedure)) {
            record->text = text;
            guard.unlock();
            PublishIfTopLevel(window, 0);
            PresenterWindowChanged(window);
            return 1;
        }
    }
    return WindowSendMessage(window, kMsgSetText, 0, (intptr_t)text) ? 1 : 0;
}

// The size includes the terminator. Unlike WindowSetText, the direct read applies on the owner
// thread too; only a custom procedure is asked with kMsgGetText, after the lock is released.
size_t WindowGetText(WindowHandle window, char *out, size_t size) {
    if (size == 0) return 0;
    out[0] = '\0';
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        WindowRecord *record = FindWindowLocked(window);
        if (record && IsBuiltInProcedureLocked(record->procedure))
            return CopyTextCut(out, size, record->text);
        if (!record) {
            DesktopEntry entry;
            if (window != 0 && DesktopLookup(window, &entry)) return CopyTextCut(out, size, entry.title);
            SetLastErrorCode(kErrorInvalidWindowHandle);
            return 0;
        }
    }
    intptr_t length = WindowSendMessage(window, kMsgGetText, size, (intptr_t)out);
    // A custom procedure may fill the buffer without terminating it or return more than it wrote,
    // so the end is forced and the result is limited to the text actually there.
    out[size - 1] = '\0';
    return length > 0 ? std::min((size_t)length, strlen(out)) : 0;
}

size_t WindowGetTextLength(WindowHandle window) {
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        WindowRecord *record = FindWindowLocked(window);
        if (record && IsBuiltInProcedureLocked(record->procedure)) return record->text.size();
        if (!record) {
            DesktopEntry entry;
            if (window != 0 && DesktopLookup(window, &entry)) return strlen(entry.title);
            return 0;
        }
    }
    intptr_t length = WindowSendMessage(window, kMsgGetTextLength, 0, 0);
    return length > 0 ? (size_t)length : 0;
}

size_t WindowGetClassName(WindowHandle window, char *out, size_t size) {
    if (size == 0) return 0;
    out[0] = '\0';
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        if (WindowRecord *record = FindWindowLocked(window))
            return CopyTextCut(out, size, record->className);
    }
    DesktopEntry entry;
    if (window != 0 && DesktopLookup(window, &entry)) return CopyTextCut(out, size, entry.className);
    SetLastErrorCode(kErrorInvalidWindowHandle);
    return 0;
}

// Works out the new visibility and size state under the lock, stores them, and only then sends
// messages, so handlers already see the new state. kMsgShowWindow and kMsgSize go out only when
// their part changed: showing a visible, restored window again sends neither.
int WindowShow(WindowHandle window, uint32_t showCommand) {
    int wasVisible, visible, raise;
    uint32_t oldState, newState;
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        WindowRecord *record = FindWindowLocked(window);
        if (!record) {
            SetLastErrorCode(kErrorInvalidWindowHandle);
            return 0;
        }
        wasVisible = (record->style & kStyleVisible) != 0;
        oldState = newState = record->sizeState;
        visible = 1;
        raise = 0;
        // kShowMinimize and kShowMinNoActive minimise without raising, while kShowMinimized also
        // raises. Commands that leave newState alone keep a minimised or maximised window as it
        // is.
        switch (showCommand) {
            case kShowHide: visible = 0; break;
            case kShowNormal:
            case kShowRestore: newState = kSizeRestored; raise = 1; break;
            case kShowMinimized: newState = kSizeMinimized; raise = 1; break;
            case kShowMinimize:
            case kShowMinNoActive: newState = kSizeMinimized; break;
            case kShowMaximized: newState = kSizeMaximized; raise = 1; break;
            case kShowShow: raise = 1; break;
            default: break;  // kShowNoActivate, kShowNA
        }
        record->style = visible ? (record->style | kStyleVisible) : (record->style & ~kStyleVisible);
        record->sizeState = newState;
        // Rebuilds the two style bits from sizeState, so that at most one is set and
        // WindowGetStyle agrees with WindowIsMinimized.
        record->style &= ~(kStyleMinimize | kStyleMaximize);
        if (newState == kSizeMinimized) record->style |= kStyleMinimize;
        if (newState == kSizeMaximized) record->style |= kStyleMaximize;
        if (IsTopLevel(record) == 0) raise = 0;
    }
    if (visible != wasVisible) WindowSendMessage(window, kMsgShowWindow, (uintptr_t)visible, 0);
    if (newState != oldState) WindowSendMessage(window, kMsgSize, newState, PackedClientSize(window));
    if (raise) RaiseLocalWindow(window);
    if (visible) WindowInvalidate(window);
    PresenterWindowChanged(window);
    return wasVisible;
}

int WindowIsVisible(WindowHandle window) { return (WindowGetStyle(window) & kStyleVisible) != 0; }

int WindowIsMinimized(WindowHandle window) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    WindowRecord *record = FindWindowLocked(window);
    return record && record->sizeState == kSizeMinimized;
}

// Stores the new geometry before sending anything, so a handler that asks for the rectangle gets
// the new one. kMsgMove goes before kMsgSize.
int WindowMove(WindowHandle window, int x, int y, int width, int height, int repaint) {
    int moved, sized;
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        WindowRecord *record = FindWindowLocked(window);
        if (!record) {
            SetLastErrorCode(kErrorInvalidWindowHandle);
            return 0;
        }
        // Clamped before the comparison, so asking for width -5 on a window of width 0 is no
        // change and sends no kMsgSize.
        width = std::max(0, width);
        height = std::max(0, height);
        moved = record->x != x || record->y != y;
        sized = record->width != width || record->height != height;
        record->x = x;
        record->y = y;
        record->width = width;
        record->height = height;
    }
    if (moved) WindowSendMessage(window, kMsgMove, 0, (intptr_t)MakeLong((uint32_t)x, (uint32_t)y));
    if (sized) {
        uint32_t state;
        {
            // Looked up again because the kMsgMove handler may have minimised or destroyed the
            // window.
            std::lock_guard<std::mutex> guard(Windows().lock);
            WindowRecord *record = FindWindowLocked(window);
            state = record ? record->sizeState : kSizeRestored;
        }
        WindowSendMessage(window, kMsgSize, state, PackedClientSize(window));
    }
    if (repaint) WindowInvalidate(window);
    if (moved || sized) PresenterWindowChanged(window);
    return 1;
}

// Any output pointer may be null. The size is the stored outer one and is not reduced while the
// window is minimised.
int WindowGetRect(WindowHandle window, int *x_r, int *y_r, int *width_r, int *height_r) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    WindowRecord *record = FindWindowLocked(window);
    if (!record) {
        SetLastErrorCode(kErrorInvalidWindowHandle);
        return 0;
    }
    if (x_r) *x_r = record->x;
    if (y_r) *y_r = record->y;
    if (width_r) *width_r = record->width;
    if (height_r) *height_r = record->height;
    return 1;
}

int WindowGetClientSize(WindowHandle window, int *width_r, int *height_r) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    WindowRecord *record = FindWindowLocked(window);
    if (!record) {
        SetLastErrorCode(kErrorInvalidWindowHandle);
        return 0;
    }
    int width, height;
    ClientSizeLocked(record, &width, &height);
    if (width_r) *width_r = width;
    if (height_r) *height_r = height;
    return 1;
}

// The focus is kept per thread queue. Passing 0 clears the calling thread's focus; a window
// changes the focus of the thread that created it, whichever thread calls.
WindowHandle WindowSetFocus(WindowHandle window) {
    WindowHandle old;
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        ThreadQueue *queue = CurrentQueueLocked();
        if (window != 0) {
            WindowRecord *record = FindWindowLocked(window);
            if (!record) {
                SetLastErrorCode(kErrorInvalidWindowHandle);
                return 0;
            }
            // A disabled window cannot take the focus: the old one stays, no message is sent and
            // no error code is set.
            if (record->style & kStyleDisabled) return 0;
            queue = QueueOfThreadLocked(record->threadId, 1);
        }
        old = queue->focus;
        // Set before the messages go out, so during kMsgKillFocus the queue already names the new
        // window.
        queue->focus = window;
    }
    if (old != window) {
        if (old) WindowSendMessage(old, kMsgKillFocus, window, 0);
        if (window) WindowSendMessage(window, kMsgSetFocus, old, 0);
    }
    return old;
}

WindowHandle WindowGetFocus() {
    std::lock_guard<std::mutex> guard(Windows().lock);
    return CurrentQueueLocked()->focus;
}

int WindowEnable(WindowHandle window, int enable) {
    int wasDisabled;
    int loseFocus = 0;
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        WindowRecord *record = FindWindowLocked(window);
        if (!record) {
            SetLastErrorCode(kErrorInvalidWindowHandle);
            return 0;
        }
        wasDisabled = (record->style & kStyleDisabled) != 0;
        if (enable)
            record->style &= ~kStyleDisabled;
        else
            record->style |= kStyleDisabled;
        // The queue may be absent, hence the null check before its focus is read.
        ThreadQueue *queue = QueueOfThreadLocked(record->threadId, 0);
        loseFocus = !enable && queue && queue->focus == window;
        // The focus is cleared under the same lock that disables the window, so no other thread
        // can see a disabled window that still holds it.
        if (loseFocus) queue->focus = 0;
    }
    if (loseFocus) WindowSendMessage(window, kMsgKillFocus, 0, 0);
    // True only on a real change: enable 1 with wasDisabled 1, or enable 0 with wasDisabled 0.
    // Enabling an enabled window compares 0 with 1 and sends nothing.
    if (wasDisabled == (enable != 0)) {
        WindowSendMessage(window, kMsgEnable, enable ? 1 : 0, 0);
        PresenterWindowChanged(window);
    }
    return wasDisabled;
}

int WindowIsEnabled(WindowHandle window) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    WindowRecord *record = FindWindowLocked(window);
    return record && (record->style & kStyleDisabled) == 0;
}

uint32_t WindowGetStyle(WindowHandle window) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    WindowRecord *record = FindWindowLocked(window);
    return record ? record->style : 0;
}

// Does not touch sizeState, so changing the minimise or maximise bits here does not alter what
// WindowIsMinimized reports.
void WindowSetStyle(WindowHandle window, uint32_t style) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    if (WindowRecord *record = FindWindowLocked(window)) record->style = style;
}

uint32_t WindowGetId(WindowHandle window) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    WindowRecord *record = FindWindowLocked(window);
    return record ? record->id : 0;
}

WindowHandle WindowGetParent(WindowHandle window) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    WindowRecord *record = FindWindowLocked(window);
    if (!record) return 0;
    // A child has a parent and no owner, and a top-level window the reverse, so at most one of the
    // two is set.
    return record->parent ? record->parent : record->owner;
}

// Searches direct children only. If several share an id, the one created first wins.
WindowHandle WindowGetChild(WindowHandle parent, uint32_t id) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    WindowRecord *record = FindWindowLocked(parent);
    if (!record) return 0;
    for (WindowHandle child : record->children) {
        WindowRecord *each = FindWindowLocked(child);
        if (each && each->id == id) return child;
    }
    return 0;
}

WindowHandle WindowGetFirstChild(WindowHandle parent) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    WindowRecord *record = FindWindowLocked(parent);
    return record && !record->children.empty() ? record->children.front() : 0;
}

WindowHandle WindowGetNextSibling(WindowHandle window) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    WindowRecord *record = FindWindowLocked(window);
    // A top-level window has parent 0, which finds no record, so it has no siblings here even if
    // other windows share its owner.
    WindowRecord *parent = record ? FindWindowLocked(record->parent) : nullptr;
    if (!parent) return 0;
    auto &list = parent->children;
    auto at = std::find(list.begin(), list.end(), window);
    return at != list.end() && at + 1 != list.end() ? *(at + 1) : 0;
}

uint32_t WindowGetThreadId(WindowHandle window) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    WindowRecord *record = FindWindowLocked(window);
    return record ? record->threadId : 0;
}

intptr_t WindowGetData(WindowHandle window, int slot) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    WindowRecord *record = FindWindowLocked(window);
    if (!record || slot < 0 || slot >= kWindowDataSlots) return 0;
    return record->data[slot];
}

intptr_t WindowSetData(WindowHandle window, int slot, intptr_t value) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    WindowRecord *record = FindWindowLocked(window);
    // A return of 0 is also what an unused slot gives; only the error code tells the failure
    // apart.
    if (!record || slot < 0 || slot >= kWindowDataSlots) {
        SetLastErrorCode(record ? kErrorInvalidParameter : kErrorInvalidWindowHandle);
        return 0;
    }
    intptr_t old = record->data[slot];
    record->data[slot] = value;
    return old;
}

// A null procedure is refused, so null from WindowGetProcedure means there is no such window.
// Installing a custom procedure also makes text access go through messages again, as the window no
// longer counts as built-in.
WindowProcedure WindowSetProcedure(WindowHandle window, WindowProcedure procedure) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    WindowRecord *record = FindWindowLocked(window);
    if (!record || !procedure) {
        SetLastErrorCode(record ? kErrorInvalidParameter : kErrorInvalidWindowHandle);
        return nullptr;
    }
    WindowProcedure old = record->procedure;
    record->procedure = procedure;
    return old;
}

WindowProcedure WindowGetProcedure(WindowHandle window) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    WindowRecord *record = FindWindowLocked(window);
    return record ? record->procedure : nullptr;
}

// Runs on the calling thread without looking the window up, taking the lock or switching to the
// owner thread. A null procedure gives 0.
intptr_t WindowCallProcedure(WindowProcedure procedure, WindowHandle window, uint32_t message,
                             uintptr_t wParam, intptr_t lParam) {
    if (!procedure) return 0;
    return procedure(window, message, wParam, lParam);
}

intptr_t WindowDefaultProcedure(WindowHandle window, uint32_t message, uintptr_t wParam,
                                intptr_t lParam) {
    switch (message) {
        case kMsgSetText: {
            {
                std::lock_guard<std::mutex> guard(Windows().lock);
                WindowRecord *record = FindWindowLocked(window);
                if (!record) return 0;
                // Copies the string into the record, so the sender's buffer is needed only until
                // the message returns.
                record->text = lParam ? (const char *)lParam : "";
            }
            // Both calls take the lock themselves, which is why the guard sits in an inner block
            // that ends first.
            PublishIfTopLevel(window, 0);
            PresenterWindowChanged(window);
            return 1;
        }
        case kMsgGetText: {
            if (wParam == 0 || lParam == 0) return 0;
            std::lock_guard<std::mutex> guard(Windows().lock);
            WindowRecord *record = FindWindowLocked(window);
            if (!record) return 0;
            return (intptr_t)CopyTextCut((char *)lParam, wParam, record->text);
        }
        case kMsgGetTextLength: {
            std::lock_guard<std::mutex> guard(Windows().lock);
            WindowRecord *record = FindWindowLocked(window);
            return record ? (intptr_t)record->text.size() : 0;
        }
        case kMsgClose:
            WindowDestroy(window);
            return 0;
        case kMsgPaint:
            // Clears the pending paint even though nothing is drawn; otherwise the window would
            // stay marked for kMsgPaint.
            WindowBeginPaint(window);
            WindowEndPaint(window);
            return 0;
        case kMsgEraseBackground:
            return 1;
        case kMsgSysCommand:
            // The low four bits are dropped before comparing, so 0xF063 is treated as 0xF060 and
            // closes the window.
            switch (wParam & 0xFFF0) {
                // Sent as kMsgClose instead of destroying directly, so the window's own procedure
                // can refuse or ask first.
                case kSysCommandClose: WindowSendMessage(window, kMsgClose, 0, 0); break;
                case kSysCommandMinimize: WindowShow(window, kShowMinimized); break;
                case kSysCommandMaximize: WindowShow(window, kShowMaximized); break;
                case kSysCommandRestore: WindowShow(window, kShowRestore); break;
                default: break;
            }
            return 0;
        default:
            return 0;
    }
}

// Only sets a flag, so several calls before the next paint merge into one. Waking the queue lets a
// waiting owner thread notice it.
int WindowInvalidate(WindowHandle window) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    WindowRecord *record = FindWindowLocked(window);
    if (!record) return 0;
    record->needsPaint = true;
    if (ThreadQueue *queue = QueueOfThreadLocked(record->threadId, 0)) queue->wake.notify_all();
    return 1;
}

int WindowBeginPaint(WindowHandle window) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    WindowRecord *record = FindWindowLocked(window);
    if (!record) return 0;
    // Cleared at the start, not in WindowEndPaint, so an invalidation made while painting remains
    // pending and leads to another paint.
    record->needsPaint = false;
    return 1;
}

int WindowEndPaint(WindowHandle window) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    return FindWindowLocked(window) != nullptr;
}

// Moves the window to the front of the z-order and then its pop-up in front of that. With the
// order C, P, W and a visible P owned by W, raising W gives P, W, C. Children and unknown handles
// return 0.
int RaiseLocalWindow(WindowHandle window) {
    WindowHandle popup = 0;
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        WindowSystem &system = Windows();
        WindowRecord *record = FindWindowLocked(window);
        if (!record || !IsTopLevel(record)) return 0;
        // The last active pop-up: the highest shown window this one owns.
        for (WindowHandle each : system.zOrder) {
            WindowRecord *owned = FindWindowLocked(each);
            if (owned && owned->owner == window && (owned->style & kStyleVisible)) {
                popup = each;
                break;
            }
        }
        auto &z = system.zOrder;
        z.erase(std::remove(z.begin(), z.end(), window), z.end());
        z.insert(z.begin(), window);
        if (popup) {
            z.erase(std::remove(z.begin(), z.end(), popup), z.end());
            z.insert(z.begin(), popup);
        }
    }
    // Published in the same order as the moves, so the pop-up counts as the most recently raised
    // on the desktop too.
    PublishIfTopLevel(window, 1);
    if (popup) PublishIfTopLevel(popup, 1);
    return 1;
}

int WindowBringToTop(WindowHandle window) {
    int local;
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        local = FindWindowLocked(window) != nullptr;
    }
    // Decided by whether the record is local, so a child of this process returns 0 here and is
    // never looked up on the desktop.
    if (local) return RaiseLocalWindow(window);
    DesktopEntry entry;
    if (window == 0 || !DesktopLookup(window, &entry)) {
        SetLastErrorCode(kErrorInvalidWindowHandle);
        return 0;
    }
    return DesktopRaiseRemote(&entry);
}
