/*
 * Provides detached threads, recursive locks and waitable events in the Windows manner on top of
 * POSIX threads and the C++ library. Both start functions go through one routine, which hands the
 * new thread a record and, if the caller wants the thread id, waits until the thread has filled it
 * in. Events pair a flag with a condition variable, so a signal set before the wait is not lost. A
 * thread can also return the unused part of its stack to the system.
 */
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <new>

#include "platform/errors.h"
#include "platform/system.h"
#include "platform/threads.h"

namespace {

// A starter that asks for the thread id waits on the record (kept on its
// stack) until the new thread has named itself; one that does not (the
// listener, starting a thread per connection) must not wait, so its record
// is on the heap and the new thread frees it.
struct ThreadStartRecord {
    ThreadProc proc;
    void *argument;
    uint32_t threadId;
    // Decides who owns the record: the starter when true, the new thread when false.
    bool waited;
    sem_t started;
};

// Copies what it needs before posting or deleting, because the record may be gone right after
// either. The procedure's result is dropped, as nobody can join a detached thread.
void *RunThread(void *data) {
    ThreadStartRecord *record = (ThreadStartRecord *)data;
    ThreadProc proc = record->proc;
    void *argument = record->argument;
    if (record->waited) {
        record->threadId = CurrentThreadId();
        sem_post(&record->started);
    } else {
        delete record;
    }
    proc(argument);
    return nullptr;
}

// The stack of a thread started without a size of its own.
constexpr size_t kThreadStackSize = 1024 * 1024;

int StartThread(ThreadProc proc, void *argument, uint32_t *threadId_r, size_t stackSize) {
    ThreadStartRecord waitedRecord{proc, argument, 0, true, {}};
    ThreadStartRecord *record = &waitedRecord;
    if (threadId_r) {
        sem_init(&waitedRecord.started, 0, 0);
    } else {
        record = new (std::nothrow) ThreadStartRecord{proc, argument, 0, false, {}};
        if (!record) {
            SetLastErrorCode(kErrorNotEnoughMemory);
            return 0;
        }
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    // A size below the minimum would be refused and leave the default size in place.
    if (stackSize < (size_t)PTHREAD_STACK_MIN) stackSize = (size_t)PTHREAD_STACK_MIN;
    // Rounds up to whole pages: with pages of 4096 bytes, 200000 becomes 49 pages, 200704 bytes.
    pthread_attr_setstacksize(&attributes, (stackSize + page - 1) / page * page);
    pthread_t thread;
    int result = pthread_create(&thread, &attributes, RunThread, record);
    pthread_attr_destroy(&attributes);
    if (threadId_r) {
        // Waits only if a thread exists to post, and again whenever a signal handler interrupts
        // the wait.
        if (result == 0)
            while (sem_wait(&waitedRecord.started) != 0) {
            }
        sem_destroy(&waitedRecord.started);
    } else if (result != 0) {
        // The thread never ran, so the record still belongs to the starter.
        delete record;
    }
    if (result != 0) {
        // pthread_create returns its error instead of setting errno; EAGAIN means that resources
        // for another thread were lacking.
        SetLastErrorCode(result == EAGAIN ? kErrorNotEnoughMemory : ErrorFromErrno(result));
        return 0;
    }
    if (threadId_r) *threadId_r = waitedRecord.threadId;
    return 1;
}

}  // namespace

int ThreadStart(ThreadProc proc, void *argument, uint32_t *threadId_r) {
    return StartThread(proc, argument, threadId_r, kThreadStackSize);
}

int ThreadStartWithStack(ThreadProc proc, void *argument, size_t stackSize) {
    return StartThread(proc, argument, nullptr, stackSize);
}

// Bytes below the caller's frame left alone: the frames of the call that
// releases the rest live there.
constexpr uintptr_t kStackKept = 4096;

void ThreadReleaseUnusedStack() {
    // The lowest stack address, looked up once per thread; 0 means not known yet, so a failed
    // lookup is tried again on the next call.
    static thread_local uintptr_t stackLow = 0;
    if (stackLow == 0) {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
        void *address = nullptr;
        size_t size = 0;
        int got = pthread_attr_getstack(&attributes, &address, &size);
        pthread_attr_destroy(&attributes);
        if (got != 0) return;
        stackLow = (uintptr_t)address;
    }
    // The address of a local marks the current depth; the stack grows downwards, so what lies
    // below it is unused.
    volatile char here = 0;
    uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t depth = (uintptr_t)&here;
    // Stops unless at least a page can be released, which also keeps the subtraction below from
    // wrapping around.
    if (depth < stackLow + kStackKept + page) return;
    // Rounds down so that no kept byte shares a released page: with 4096-byte pages, a depth
    // ending in 0x12345 gives an end of 0x11000.
    uintptr_t end = (depth - kStackKept) & ~(page - 1);
    madvise((void *)stackLow, end - stackLow, MADV_DONTNEED);
}

uint32_t CurrentThreadId() { return (uint32_t)gettid(); }

void CriticalSectionEnter(CriticalSection *section) { section->mutex.lock(); }

void CriticalSectionLeave(CriticalSection *section) { section->mutex.unlock(); }

// The mutex guards state; manualReset does not change after creation.
struct Event {
    std::mutex mutex;
    std::condition_variable signalled;
    bool manualReset;
    bool state;
};

Event *EventCreate(int manualReset, int initialState) {
    Event *event = new (std::nothrow) Event;
    if (!event) {
        SetLastErrorCode(kErrorNotEnoughMemory);
        return nullptr;
    }
    event->manualReset = manualReset != 0;
    event->state = initialState != 0;
    return event;
}

void EventSet(Event *event) {
    // Changing the flag under the lock keeps a waiter from missing it between its check and its
    // sleep.
    std::lock_guard<std::mutex> guard(event->mutex);
    event->state = true;
    // A manual-reset event releases every waiter, an auto-reset one a single waiter.
    if (event->manualReset)
        event->signalled.notify_all();
    else
        event->signalled.notify_one();
}

void EventReset(Event *event) {
    std::lock_guard<std::mutex> guard(event->mutex);
    event->state = false;
}

uint32_t EventWait(Event *event, uint32_t timeoutMs) {
    if (!event) return kWaitFailed;
    std::unique_lock<std::mutex> lock(event->mutex);
    // Checked again after each wake-up, so a spurious one does not end the wait.
    auto isSet = [event] { return event->state; };
    if (timeoutMs == kInfinite) {
        event->signalled.wait(lock, isSet);
    } else if (!event->signalled.wait_for(lock, std::chrono::milliseconds(ScaledMs(timeoutMs)),
                                          isSet)) {
        return kWaitTimeout;
    }
    // Still under the lock, so one set of an auto-reset event lets a single waiter through. Two
    // sets before any wait also count as one.
    if (!event->manualReset) event->state = false;
    return kWaitObject0;
}

// No thread may still be using the event, since its mutex goes with it.
void EventClose(Event *event) { delete event; }
