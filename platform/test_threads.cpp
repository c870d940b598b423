/*
 * Lets real threads meet at critical sections and events, then counts or times what happened.
 * Results cross threads in atomics, which are read after a join, after an event wait or during a
 * deliberate pause. The pauses use the standard library and so run in real time, while event waits
 * go through the time scale.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/system.h"
#include "platform/threads.h"

namespace {

// Sets ORVEX_TIME_SCALE for one test and removes it again.
struct TimeScaleGuard {
    // The destructor also runs when a failed assertion leaves the test early, so the scale does
    // not reach later tests.
    explicit TimeScaleGuard(const char *value) { setenv("ORVEX_TIME_SCALE", value, 1); }
    ~TimeScaleGuard() { unsetenv("ORVEX_TIME_SCALE"); }
};

uint64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
}

// Lives on the test's stack, so the test has to wait for the event before it returns.
struct ThreadProbe {
    Event *done;
    std::atomic<uint32_t> seenId;
    std::atomic<int> stackByte;
};

uint32_t ProbeThread(void *argument) {
    ThreadProbe *probe = (ThreadProbe *)argument;
    probe->seenId = CurrentThreadId();
    // Connection records are large; the thread must hold one on its stack.
    volatile char record[600 * 1024];
    // Writing the whole array makes the thread really use 600 KB of stack; a smaller stack would
    // fail here.
    memset((char *)record, 7, sizeof record);
    probe->stackByte = record[sizeof record - 1];
    // Comes last, because the waiting test reads the other fields as soon as it wakes and may then
    // end.
    EventSet(probe->done);
    return 0;
}

}  // namespace

TEST(Threads, StartRunsTheProcWithALargeStackAndReportsItsId) {
    // The first argument 1 makes a manual-reset event, the second 0 leaves it unset at the start.
    ThreadProbe probe{EventCreate(1, 0), {0}, {0}};
    ASSERT_NE(probe.done, nullptr);
    uint32_t id = 0;
    ASSERT_EQ(ThreadStart(ProbeThread, &probe, &id), 1);
    ASSERT_EQ(EventWait(probe.done, 5000), kWaitObject0);
    EXPECT_EQ(probe.stackByte.load(), 7);
    // The id handed out by ThreadStart must be the one the thread sees for itself.
    EXPECT_EQ(probe.seenId.load(), id);
    EXPECT_NE(id, CurrentThreadId());
    EXPECT_EQ(CurrentThreadId(), CurrentThreadId());
    EventClose(probe.done);
}

TEST(Threads, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
    CriticalSection section;
    CriticalSectionEnter(&section);
    CriticalSectionEnter(&section);  // a second enter on the owning thread must not block
    std::atomic<int> entered{0};
    std::thread other([&] {
        CriticalSectionEnter(&section);
        entered = 1;
        CriticalSectionLeave(&section);
    });
    // Gives the other thread time to get in if the lock failed to keep it out. A slow start cannot
    // cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(entered.load(), 0);
    CriticalSectionLeave(&section);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(entered.load(), 0);  // still held once
    // The second leave matches the second enter, and only now may the other thread proceed.
    CriticalSectionLeave(&section);
    other.join();
    EXPECT_EQ(entered.load(), 1);
}

TEST(Threads, AutoResetEventReleasesOneWaitAndResets) {
    Event *event = EventCreate(0, 1);
    ASSERT_NE(event, nullptr);
    // A wait of 0 polls: it reports the state at once without blocking.
    EXPECT_EQ(EventWait(event, 0), kWaitObject0);
    EXPECT_EQ(EventWait(event, 0), kWaitTimeout);  // the wait took the signal

    std::atomic<int> woken{0};
    // The limit of 400 ms lets the thread that misses the signal time out, so both joins return
    // and the count stays at 1.
    std::thread first([&] { woken += EventWait(event, 400) == kWaitObject0; });
    std::thread second([&] { woken += EventWait(event, 400) == kWaitObject0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EventSet(event);
    first.join();
    second.join();
    EXPECT_EQ(woken.load(), 1);
    EventClose(event);
}

TEST(Threads, ManualResetEventStaysSetUntilReset) {
    Event *event = EventCreate(1, 0);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(EventWait(event, 0), kWaitTimeout);
    std::atomic<int> woken{0};
    // Without a time limit, both joins return only if the single set releases both threads.
    std::thread first([&] { woken += EventWait(event, kInfinite) == kWaitObject0; });
    std::thread second([&] { woken += EventWait(event, kInfinite) == kWaitObject0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EventSet(event);
    first.join();
    second.join();
    EXPECT_EQ(woken.load(), 2);
    // The two waits that succeeded have not used up the signal; only EventReset clears it.
    EXPECT_EQ(EventWait(event, 0), kWaitObject0);
    EventReset(event);
    EXPECT_EQ(EventWait(event, 0), kWaitTimeout);
    EventClose(event);
}

TEST(Threads, EventTimeoutsHonourTheTimeScale) {
    Event *event = EventCreate(1, 0);
    ASSERT_NE(event, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(EventWait(event, 150), kWaitTimeout);
    // Ten milliseconds of slack for rounding and timer differences.
    EXPECT_GE(ElapsedMs(start), 140u);
    {
        TimeScaleGuard scale("100");
        start = std::chrono::steady_clock::now();
        EXPECT_EQ(EventWait(event, 20000), kWaitTimeout);  // 200 ms scaled
        uint64_t elapsed = ElapsedMs(start);
        EXPECT_GE(elapsed, 190u);
        // Far below the 20000 ms an unscaled wait would take, with room for a busy machine.
        EXPECT_LT(elapsed, 5000u);
    }
    {
        // kInfinite is never scaled: even a huge divisor must not turn it into a time-out.
        TimeScaleGuard scale("1000000");
        std::thread setter([&] {
            // A real pause, so the wait below is normally under way when the signal comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EventSet(event);
        });
        EXPECT_EQ(EventWait(event, kInfinite), kWaitObject0);
        setter.join();
    }
    EventClose(event);
}
