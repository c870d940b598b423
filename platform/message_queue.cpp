/*
 * Gives each thread a message queue and moves messages between threads, with one lock,
 * Windows().lock, guarding the queues and window records. Functions whose names end in Locked
 * expect it to be held, and it is released around window procedures, since these may call back in
 * here. Posted messages are copied into the target's queue; a sent message stays on the sender's
 * stack while the sender waits for its result. Each queue's wake condition is signalled when
 * something arrives for its thread or when a message it sent is finished. A thread's first use of
 * its own queue arms a guard that removes the queue when the thread ends.
 */
#include "platform/errors.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "platform/window_internal.h"

namespace {

// Removes the thread's queue and its windows when the thread ends, and
// releases whoever waits for a sent message it will never handle.
struct QueueGuard {
    uint32_t threadId = 0;
    ~QueueGuard() {
        if (threadId == 0) return;
        WindowSystem &system = Windows();
        std::lock_guard<std::mutex> guard(system.lock);
        auto found = system.queues.find(threadId);
        if (found == system.queues.end()) return;
        ThreadQueue *queue = found->second.get();
        // These senders are blocked in WindowSendMessage; marking each message done with result 0
        // lets them return instead of waiting for a thread that is gone.
        for (SentMessage *sent : queue->sent) {
            sent->done = true;
            sent->result = 0;
            if (sent->sender) sent->sender->wake.notify_all();
        }
        queue->sent.clear();
        // Handles are gathered first so that the windows map is not walked while records are being
        // forgotten.
        std::vector<WindowHandle> owned;
        for (auto &entry : system.windows)
            if (entry.second->threadId == threadId) owned.push_back(entry.first);
        for (WindowHandle window : owned) ForgetWindowLocked(window);
        system.queues.erase(found);
    }
};
thread_local QueueGuard queueGuard;

// The procedure is copied under the lock and called without it, because a procedure that sends or
// posts would lock the same mutex again. A window that no longer exists gives 0.
intptr_t CallWindowProcedure(WindowHandle window, uint32_t message, uintptr_t wParam,
                             intptr_t lParam) {
    WindowProcedure procedure;
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        WindowRecord *record = FindWindowLocked(window);
        procedure = record ? record->procedure : nullptr;
    }
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

// Handles the oldest message sent to queue; the lock is released around the call.
void HandleOneSentLocked(ThreadQueue *queue, std::unique_lock<std::mutex> &lock) {
    SentMessage *sent = queue->sent.front();
    // Taken off before the lock is released, so that a nested call made by the procedure cannot
    // handle the same message twice.
    queue->sent.pop_front();
    lock.unlock();
    intptr_t result = CallWindowProcedure(sent->window, sent->message, sent->wParam, sent->lParam);
    lock.lock();
    sent->result = result;
    // Once done is set and the lock is next released, the sender may return and its SentMessage is
    // gone, so sent must not be touched after this function.
    sent->done = true;
    if (sent->sender) sent->sender->wake.notify_all();
}

int IsKeyMessage(uint32_t message) {
    return message == kMsgKeyDown || message == kMsgKeyUp || message == kMsgSysKeyDown ||
           message == kMsgSysKeyUp;
}

// Key state follows the messages a thread takes out, not those posted to it, so KeyIsDown agrees
// with how far the thread has read its queue.
void NoteKeyLocked(ThreadQueue *queue, const WindowMessage &message) {
    if (!IsKeyMessage(message.message)) return;
    queue->keys[message.wParam & 0xff] =
        (message.message == kMsgKeyDown || message.message == kMsgSysKeyDown) ? 1 : 0;
}

// With a window given, messages posted to the thread itself (window 0) do not match and stay
// queued.
int MatchesFilter(const WindowMessage &message, WindowHandle window) {
    return window == 0 || message.window == window;
}

// The next message for the thread, without waiting: sent messages are handled
// first, then posted ones, the quit message, and pending paints.
// Returns 1 with a message, 0 for the quit message, -1 when there is none.
int NextMessageLocked(ThreadQueue *queue, std::unique_lock<std::mutex> &lock,
                      WindowMessage *message_r, WindowHandle window, int remove) {
    if (queue->suspendCount > 0) return -1;
    while (!queue->sent.empty()) {
        HandleOneSentLocked(queue, lock);
        // Tested again because the lock was released during the call, and the queue may have been
        // suspended meanwhile.
        if (queue->suspendCount > 0) return -1;
    }
    for (auto each = queue->posted.begin(); each != queue->posted.end(); ++each) {
        if (!MatchesFilter(*each, window)) continue;
        *message_r = *each;
        if (remove) {
            queue->posted.erase(each);
            NoteKeyLocked(queue, *message_r);
        }
        return 1;
    }
    // Quit is a flag rather than a queued entry, so it comes after every matching posted message
    // and ignores the window filter.
    if (queue->quit) {
        *message_r = WindowMessage{0, kMsgQuit, (uintptr_t)queue->quitCode, 0, TickCountMs()};
        if (remove) queue->quit = false;
        return 0;
    }
    // needsPaint is left set, whatever remove says, so the same window is reported again until its
    // flag is cleared elsewhere.
    for (auto &entry : Windows().windows) {
        WindowRecord *record = entry.second.get();
        if (record->threadId == queue->threadId && record->needsPaint &&
            (record->style & kStyleVisible) && (window == 0 || window == record->handle)) {
            *message_r = WindowMessage{record->handle, kMsgPaint, 0, 0, TickCountMs()};
            return 1;
        }
    }
    return -1;
}

}  // namespace

// The map owns the queue through a unique_ptr, so the returned pointer survives later insertions
// and stays good until the thread's guard erases the entry.
ThreadQueue *QueueOfThreadLocked(uint32_t threadId, int create) {
    auto &queues = Windows().queues;
    auto found = queues.find(threadId);
    if (found != queues.end()) return found->second.get();
    if (!create) return nullptr;
    auto queue = std::make_unique<ThreadQueue>();
    queue->threadId = threadId;
    ThreadQueue *result = queue.get();
    queues[threadId] = std::move(queue);
    return result;
}

ThreadQueue *CurrentQueueLocked() {
    uint32_t threadId = CurrentThreadId();
    ThreadQueue *queue = QueueOfThreadLocked(threadId, 1);
    // Another thread may have created this queue by sending or posting here first. Only the owning
    // thread can arm its own thread_local guard, so that waits for its first call.
    if (!queue->attached) {
        queue->attached = true;
        queueGuard.threadId = threadId;
    }
    return queue;
}

void PostToQueueLocked(ThreadQueue *queue, const WindowMessage &message) {
    queue->posted.push_back(message);
    queue->wake.notify_all();
}

intptr_t WindowSendMessage(WindowHandle window, uint32_t message, uintptr_t wParam,
                           intptr_t lParam) {
    std::unique_lock<std::mutex> lock(Windows().lock);
    WindowRecord *record = FindWindowLocked(window);
    if (!record) {
        SetLastErrorCode(kErrorInvalidWindowHandle);
        return 0;
    }
    // A window of the calling thread is called directly, without queueing; waiting on its own
    // queue would gain nothing, and suspension does not hold this call back.
    if (record->threadId == CurrentThreadId()) {
        WindowProcedure procedure = record->procedure;
        lock.unlock();
        return procedure ? procedure(window, message, wParam, lParam) : 0;
    }
    ThreadQueue *target = QueueOfThreadLocked(record->threadId, 1);
    ThreadQueue *self = CurrentQueueLocked();
    // Lives on this stack while the target holds a pointer to it, so this function must not return
    // before done is set.
    SentMessage sent{window, message, wParam, lParam};
    sent.sender = self;
    target->sent.push_back(&sent);
    target->wake.notify_all();
    // While waiting, handle what others send us, so two threads sending to
    // each other do not wait for ever.
    while (!sent.done) {
        // A suspended sender handles nothing and only waits; ThreadQueueResume wakes it to look
        // again.
        if (!self->sent.empty() && self->suspendCount == 0)
            HandleOneSentLocked(self, lock);
        else
            self->wake.wait(lock);
    }
    return sent.result;
}

int WindowPostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    {
        std::lock_guard<std::mutex> guard(Windows().lock);
        ThreadQueue *queue = nullptr;
        if (window == 0) {
            queue = CurrentQueueLocked();
        } else if (WindowRecord *record = FindWindowLocked(window)) {
            queue = QueueOfThreadLocked(record->threadId, 1);
        }
        if (queue) {
            PostToQueueLocked(queue, WindowMessage{window, message, wParam, lParam, TickCountMs()});
            return 1;
        }
    }
    // Reached only for a handle with no record in this process. The lock is already released, so
    // the desktop lookup and remote post do not hold up the local queues.
    DesktopEntry entry;
    if (!DesktopLookup(window, &entry)) {
        SetLastErrorCode(kErrorInvalidWindowHandle);
        return 0;
    }
    return DesktopPostRemote(&entry, message, wParam, lParam);
}

int ThreadPostMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    // No queue is created here: posting to a thread that has none yet fails, unlike posting to a
    // window.
    ThreadQueue *queue = QueueOfThreadLocked(threadId, 0);
    if (!queue) {
        SetLastErrorCode(kErrorInvalidThreadId);
        return 0;
    }
    PostToQueueLocked(queue, WindowMessage{0, message, wParam, lParam, TickCountMs()});
    return 1;
}

int MessageGet(WindowMessage *message_r, WindowHandle window) {
    if (!message_r) {
        SetLastErrorCode(kErrorInvalidParameter);
        return -1;
    }
    std::unique_lock<std::mutex> lock(Windows().lock);
    ThreadQueue *queue = CurrentQueueLocked();
    for (;;) {
        int result = NextMessageLocked(queue, lock, message_r, window, 1);
        if (result >= 0) return result;
        // The lock is held from the search until the wait begins, so a message posted in between
        // cannot be missed.
        queue->wake.wait(lock);
    }
}

int MessagePeek(WindowMessage *message_r, WindowHandle window, int remove) {
    if (!message_r) return 0;
    std::unique_lock<std::mutex> lock(Windows().lock);
    ThreadQueue *queue = CurrentQueueLocked();
    // The quit message (0) also counts as found; only -1 gives 0 here.
    return NextMessageLocked(queue, lock, message_r, window, remove) >= 0;
}

int MessageTranslate(const WindowMessage *message) {
    // A key release returns 1 without producing a character; other messages and null return 0.
    if (!message || (message->message != kMsgKeyDown && message->message != kMsgSysKeyDown))
        return message && IsKeyMessage(message->message);
    uint32_t key = (uint32_t)message->wParam;
    int shift = KeyIsDown(kKeyShift), control = KeyIsDown(kKeyControl);
    uint32_t character = 0;
    // For the C key (67), control gives 3, shift gives 67 and neither gives 99, 'c'. The character
    // is posted behind messages already queued.
    if (key >= 'A' && key <= 'Z')
        character = control ? key - 'A' + 1 : (shift ? key : key - 'A' + 'a');
    else if (key >= '0' && key <= '9')
        character = key;
    else if (key == kKeySpace || key == kKeyReturn || key == kKeyBack || key == kKeyTab ||
             key == kKeyEscape)
        character = key;
    if (character)
        WindowPostMessage(message->window, message->message == kMsgSysKeyDown ? kMsgSysChar : kMsgChar,
                          character, message->lParam);
    return 1;
}

intptr_t MessageDispatch(const WindowMessage *message) {
    if (!message || message->window == 0) return 0;
    return CallWindowProcedure(message->window, message->message, message->wParam, message->lParam);
}

void MessagePostQuit(int exitCode) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    ThreadQueue *queue = CurrentQueueLocked();
    // Calls repeated before the quit message is taken merge into one, with the last exit code.
    queue->quit = true;
    queue->quitCode = exitCode;
    queue->wake.notify_all();
}

int ThreadQueueSuspend(uint32_t threadId) {
    if (threadId == 0) {
        SetLastErrorCode(kErrorInvalidThreadId);
        return 0;
    }
    std::lock_guard<std::mutex> guard(Windows().lock);
    // Suspensions are counted, so each needs its own resume. Creating the queue lets a thread be
    // suspended before it first reads a message; messages still collect meanwhile.
    QueueOfThreadLocked(threadId, 1)->suspendCount++;
    return 1;
}

int ThreadQueueResume(uint32_t threadId) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    ThreadQueue *queue = QueueOfThreadLocked(threadId, 0);
    if (!queue) {
        SetLastErrorCode(kErrorInvalidThreadId);
        return 0;
    }
    // An extra resume is harmless to the count, which stops at 0.
    if (queue->suspendCount > 0) queue->suspendCount--;
    queue->wake.notify_all();
    return 1;
}

int KeyIsDown(uint32_t virtualKey) {
    std::lock_guard<std::mutex> guard(Windows().lock);
    return CurrentQueueLocked()->keys[virtualKey & 0xff] != 0;
}
