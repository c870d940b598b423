// Detached threads, critical sections, manual- and auto-reset events, thread ids.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

constexpr uint32_t kInfinite = 0xffffffffu;
enum : uint32_t { kWaitObject0 = 0, kWaitTimeout = 258, kWaitFailed = 0xffffffffu };

typedef uint32_t (*ThreadProc)(void *argument);

// Starts a detached thread. Returns 1 on success; threadId_r may be null.
int ThreadStart(ThreadProc proc, void *argument, uint32_t *threadId_r);
// Starts a detached thread with a stack of stackSize bytes (rounded up to
// whole pages), for threads of which there are thousands. Returns 1 on success.
int ThreadStartWithStack(ThreadProc proc, void *argument, size_t stackSize);
// Gives the pages of the calling thread's stack below its current depth back
// to the system (they read as zero when used again): a thread that waits long
// at a shallow depth holds only what it uses there. Not for the main thread.
void ThreadReleaseUnusedStack();
// A small number that names the calling thread for its life.
uint32_t CurrentThreadId();

// NT critical sections are recursive.
struct CriticalSection {
    std::recursive_mutex mutex;
};
void CriticalSectionEnter(CriticalSection *section);
void CriticalSectionLeave(CriticalSection *section);

struct Event;
// Returns null on failure.
Event *EventCreate(int manualReset, int initialState);
void EventSet(Event *event);
void EventReset(Event *event);
// Waits for the event; timeoutMs is scaled by ORVEX_TIME_SCALE unless kInfinite.
// Returns kWaitObject0 or kWaitTimeout.
uint32_t EventWait(Event *event, uint32_t timeoutMs);
void EventClose(Event *event);
