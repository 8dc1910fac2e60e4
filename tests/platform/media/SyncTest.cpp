// Critical sections, events, starting threads and the system clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/base/refclock.h"
#include "platform/base/wxutil.h"
#include "platform/threads.h"

namespace {

// Exercises the lock, event, clock and thread-start helpers one by one, with real threads wherever
// ownership or waking matters. Waits that should succeed have long limits, while checks for an
// unset event poll or wait a millisecond, so a passing run is quick. The thread-start tests inject
// a failure through lumora::FailThreadStart and then show that the same object works again. Here
// the outer lock is held to the end, so a second thread must fail to take it even after the inner
// lock was released.
TEST(CritSec, IsReentrantAndExclusive) {
    CCritSec cs;
    CAutoLock outer(&cs);
    {
        CAutoLock inner(&cs);  // the owner takes it again
    }
    std::atomic<bool> taken{true};
    std::thread other([&] { taken = cs.TryLockFor(std::chrono::milliseconds(1)); });
    other.join();
    EXPECT_FALSE(taken);
}

TEST(Event, AutoResetWakesOnceManualStaysSet) {
    CAMEvent autoReset;
    EXPECT_FALSE(autoReset.Wait(0));
    autoReset.Set();
    // Check looks at the event without using up the signal: the next wait still succeeds, and only
    // the one after it fails.
    EXPECT_TRUE(autoReset.Check());
    EXPECT_TRUE(autoReset.Wait(0));
    EXPECT_FALSE(autoReset.Wait(0));

    CAMEvent manual(true);
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(1));
}

TEST(Event, SetWakesAWaiterOnAnotherThread) {
    CAMEvent event;
    std::atomic<bool> woke{false};
    std::thread waiter([&] { woke = event.Wait(INFINITE); });
    // Set may run before the waiter has begun to wait; the event keeps its signal, so the thread
    // wakes in either order.
    event.Set();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(SystemClock, AdvisesFireAndCanBeCancelled) {
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(CreateInstance(CLSID_SystemClock, &clock), S_OK);
    REFERENCE_TIME a = 0, b = 0;
    clock->GetTime(&a);
    clock->GetTime(&b);
    // Two quick readings may be equal, but the clock must not go back.
    EXPECT_GE(b, a);

    CAMEvent due;
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdviseTime(a, 0, &due, &cookie), S_OK);  // already passed
    EXPECT_TRUE(due.Wait(10000));

    CAMEvent tick;
    ASSERT_EQ(clock->AdvisePeriodic(a, MILLISECONDS, &tick, &cookie), S_OK);
    EXPECT_TRUE(tick.Wait(10000));
    // The first wait used up the signal, so a second success needs another tick.
    EXPECT_TRUE(tick.Wait(10000));
    EXPECT_EQ(clock->Unadvise(cookie), S_OK);

    CAMEvent never;
    // An hour ahead, so it cannot fire during the test.
    ASSERT_EQ(clock->AdviseTime(a, 3600 * UNITS, &never, &cookie), S_OK);
    EXPECT_EQ(clock->Unadvise(cookie), S_OK);
    // The cookie is no longer pending, which is reported as S_FALSE and not as an error.
    EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);
    EXPECT_FALSE(never.Check());

    EXPECT_EQ(clock->AdviseTime(0, 0, nullptr, &cookie), E_INVALIDARG);
    EXPECT_EQ(clock->AdvisePeriodic(0, 0, &tick, &cookie), E_INVALIDARG);
}

TEST(Threads, ExceptionsBecomeHResults) {
    struct Case {
        std::function<void()> raise;
        HRESULT hr;
    };
    // A system_error is sorted by its code: EAGAIN counts as lack of resources, EPERM as denied
    // access, and EINVAL falls to E_FAIL. The thrown int covers types outside std::exception, and
    // a void callable that returns normally gives S_OK.
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
        {[] { throw std::system_error(EAGAIN, std::generic_category()); }, E_OUTOFMEMORY},
        {[] { throw std::system_error(EPERM, std::system_category()); }, E_ACCESSDENIED},
        {[] { throw std::system_error(EINVAL, std::generic_category()); }, E_FAIL},
        {[] { throw std::runtime_error("other"); }, E_FAIL},
        {[] { throw 7; }, E_FAIL},
        {[] {}, S_OK},
    };
    for (const Case& c : cases) EXPECT_EQ(c.hr, lumora::NoThrow(c.raise));
    // A callable's own HRESULT passes through unchanged, including success codes other than S_OK.
    EXPECT_EQ(S_FALSE, lumora::NoThrow([] { return S_FALSE; }));
}

TEST(Threads, AFailedStartLeavesNoThread) {
    struct ThrowsOnCopy {
        ThrowsOnCopy() = default;
        ThrowsOnCopy(const ThrowsOnCopy&) { throw std::bad_alloc(); }
        void operator()() const {}
    };
    std::thread thread;
    // A const lvalue has to be copied into the thread, which triggers the throw before any thread
    // runs.
    const ThrowsOnCopy f;
    EXPECT_EQ(E_OUTOFMEMORY, lumora::StartThread(thread, f));
    EXPECT_FALSE(thread.joinable());

    // The injected fault comes after the given number of good starts, once.
    std::atomic<int> ran{0};
    lumora::FailThreadStart(1, E_FAIL);
    ASSERT_EQ(S_OK, lumora::StartThread(thread, [&] { ++ran; }));
    thread.join();
    EXPECT_EQ(E_FAIL, lumora::StartThread(thread, [&] { ++ran; }));
    EXPECT_FALSE(thread.joinable());
    ASSERT_EQ(S_OK, lumora::StartThread(thread, [&] { ++ran; }));
    thread.join();
    // The first and third starts ran their bodies; the refused one did not.
    EXPECT_EQ(2, ran);
}

TEST(SystemClock, AdviseFailsWithoutATimerThreadAndWorksLater) {
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(CreateInstance(CLSID_SystemClock, &clock), S_OK);
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    CAMEvent due;
    // Starts nonzero so that the check below proves the failed call wrote 0.
    DWORD_PTR cookie = 1;
    lumora::FailThreadStart(0);
    EXPECT_EQ(E_OUTOFMEMORY, clock->AdviseTime(now, 0, &due, &cookie));
    EXPECT_EQ(0u, cookie);
    // The injected fault fires once, so it is armed again for the periodic call.
    lumora::FailThreadStart(0);
    EXPECT_EQ(E_OUTOFMEMORY, clock->AdvisePeriodic(now, MILLISECONDS, &due, &cookie));
    // The time had already passed, yet a failed advise must not signal the event.
    EXPECT_FALSE(due.Check());
    ASSERT_EQ(S_OK, clock->AdviseTime(now, 0, &due, &cookie));
    EXPECT_TRUE(due.Wait(10000));
}

}  // namespace
