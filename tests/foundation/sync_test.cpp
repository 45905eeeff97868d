/*
 * Pins down how waitable events, the critical section and the scope lock behave, from one thread
 * and, where blocking or ownership matters, from a second one started with std::async. The event
 * tests go from having no object at all, through the reset modes, waking another thread and names,
 * to waiting on several at once. The lock tests judge ownership through a probe on another thread,
 * since the owner itself can enter again.
 */
#include "foundation/sync.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tovi {
namespace {

// Whether another thread can enter the critical section right now.
bool FreeForOthers(CriticalSection& section) {
    // The probe needs its own thread: the section is reentrant, so TryLock here would succeed even
    // while the caller holds it. get() waits for the answer, and a successful probe leaves again,
    // so the check changes nothing.
    return std::async(std::launch::async,
                      [&] {
                          if (!section.TryLock()) return false;
                          section.Unlock();
                          return true;
                      })
        .get();
}

TEST(Event, WithoutAnObjectEverythingFailsAtOnce) {
    Event event;
    EXPECT_FALSE(event.HasHandle());
    // Even an infinite wait has to return at once; if it blocked, the test would hang instead of
    // failing.
    EXPECT_FALSE(event.Wait(kInfinite));
    EXPECT_FALSE(event.IsSignaled());
    EXPECT_FALSE(event.SetSignal(true));
    EXPECT_FALSE(event.Lock());
    EXPECT_TRUE(event.Unlock());
    EXPECT_EQ(WaitForAny({&event}, 0), -1);
}

TEST(Event, ManualResetStaysSignalledAutomaticResetIsTakenOnce) {
    Event manual, automatic;
    // The first argument chooses manual reset, the second the initial state: one event starts
    // unsignalled, the other signalled.
    ASSERT_TRUE(manual.Create(true, false));
    ASSERT_TRUE(automatic.Create(false, true));
    EXPECT_FALSE(manual.IsSignaled());
    manual.SetSignal(true);
    EXPECT_TRUE(manual.IsSignaled());
    EXPECT_TRUE(manual.WaitSignal(0));
    manual.ResetSignal();
    EXPECT_FALSE(manual.WaitSignal(10));

    EXPECT_TRUE(automatic.IsSignaled());
    EXPECT_FALSE(automatic.IsSignaled()) << "the first test took the signal";

    // Create again replaces the object and its state.
    ASSERT_TRUE(manual.Create(true, true));
    EXPECT_TRUE(manual.IsSignaled());
    manual.Close();
    EXPECT_FALSE(manual.IsSignaled());
}

TEST(Event, WakesAWaiterOnAnotherThread) {
    Event event;
    ASSERT_TRUE(event.Create(false, false));
    auto waiter = std::async(std::launch::async, [&] { return event.WaitSignal(kInfinite); });
    // Makes it likely that the waiter already blocks when the signal comes. The result is the same
    // either way, because the signal stays until a wait takes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.SetSignal(true);
    EXPECT_TRUE(waiter.get());
    EXPECT_FALSE(event.IsSignaled());
}

TEST(Event, NamedEventsAreSharedWithinTheProcess) {
    Event created, opened, stranger;
    ASSERT_TRUE(created.Create(true, false, "tovi-test-event"));
    ASSERT_TRUE(opened.Open("tovi-test-event"));
    created.SetSignal(true);
    EXPECT_TRUE(opened.IsSignaled());
    EXPECT_FALSE(stranger.Open("tovi-no-such-event"));
    EXPECT_FALSE(stranger.HasHandle());
}

TEST(WaitForAny, GivesTheFirstSignalledObjectOrTimesOut) {
    Event a, b;
    ASSERT_TRUE(a.Create(true, false));
    ASSERT_TRUE(b.Create(false, false));
    EXPECT_EQ(WaitForAny({&a, &b}, 10), -1);
    auto waiter = std::async(std::launch::async, [&] { return WaitForAny({&a, &b}, kInfinite); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b.SetSignal(true);
    // The result is the position in the list, so b gives 1; -1 means that nothing was signalled in
    // time.
    EXPECT_EQ(waiter.get(), 1);
    EXPECT_FALSE(b.IsSignaled()) << "an automatic-reset object is taken by the wait";
    a.SetSignal(true);
    EXPECT_EQ(WaitForAny({&a, &b}, 0), 0);
}

TEST(CriticalSection, IsReentrantAndHasNothingToWaitOn) {
    CriticalSection section;
    EXPECT_FALSE(section.Wait(0));
    EXPECT_TRUE(section.Lock());
    EXPECT_TRUE(section.Lock());
    EXPECT_FALSE(FreeForOthers(section));
    section.Unlock();
    EXPECT_FALSE(FreeForOthers(section)) << "entered twice, left once";
    section.Unlock();
    EXPECT_TRUE(FreeForOthers(section));
}

TEST(SyncLock, HoldsForTheScopeAndLeavesOnceAfterAnExplicitUnlock) {
    CriticalSection section;
    {
        SyncLock lock(section);
        EXPECT_TRUE(lock.IsHeld());
        EXPECT_FALSE(FreeForOthers(section));
    }
    EXPECT_TRUE(FreeForOthers(section));

    section.Lock();  // an outer hold that must survive the scope below
    {
        SyncLock lock(section);
        EXPECT_TRUE(lock.Unlock());
        EXPECT_FALSE(lock.IsHeld());
    }
    EXPECT_FALSE(FreeForOthers(section)) << "the destructor must not leave a second time";
    section.Unlock();
    EXPECT_TRUE(FreeForOthers(section));

    SyncLock none(static_cast<SyncObject*>(nullptr));
    EXPECT_FALSE(none.IsHeld());
    EXPECT_FALSE(none.Lock());
}

}  // namespace
}  // namespace tovi
