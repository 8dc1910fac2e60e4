// Critical sections, events and the system clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/refclock.h"
#include "platform/base/wxutil.h"

namespace {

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
    EXPECT_GE(b, a);

    CAMEvent due;
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdviseTime(a, 0, &due, &cookie), S_OK);  // already passed
    EXPECT_TRUE(due.Wait(10000));

    CAMEvent tick;
    ASSERT_EQ(clock->AdvisePeriodic(a, MILLISECONDS, &tick, &cookie), S_OK);
    EXPECT_TRUE(tick.Wait(10000));
    EXPECT_TRUE(tick.Wait(10000));
    EXPECT_EQ(clock->Unadvise(cookie), S_OK);

    CAMEvent never;
    ASSERT_EQ(clock->AdviseTime(a, 3600 * UNITS, &never, &cookie), S_OK);
    EXPECT_EQ(clock->Unadvise(cookie), S_OK);
    EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);
    EXPECT_FALSE(never.Check());

    EXPECT_EQ(clock->AdviseTime(0, 0, nullptr, &cookie), E_INVALIDARG);
    EXPECT_EQ(clock->AdvisePeriodic(0, 0, &tick, &cookie), E_INVALIDARG);
}

}  // namespace
