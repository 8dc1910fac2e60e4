// The memory allocator and its samples: properties, commit, the wait for a
// free buffer, decommit while samples are out, and sample properties.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/allocator.h"

namespace {

// These tests drive the allocator through IMemAllocator and its samples through IMediaSample. A
// test makes its own allocator with NewAllocator, gives it buffer properties with Configure, then
// walks through Commit, GetBuffer, Release and Decommit, and that order is itself under test.
// Samples come back as raw pointers that the test has to release. The waiting tests block helper
// threads in GetBuffer and free them by a Release or a Decommit on the main thread.
ComPtr<IMemAllocator> NewAllocator() {
    ComPtr<IMemAllocator> allocator;
    EXPECT_EQ(CMemAllocator::CreateInstance(nullptr, IID_IMemAllocator, allocator.PutVoid()), S_OK);
    return allocator;
}

// The prefix is fixed at 0. What the allocator settled on can differ from the request, so a caller
// that cares passes granted: a size of 100 with an alignment of 16 comes back as 112.
HRESULT Configure(IMemAllocator* allocator, LONG count, LONG size, LONG align = 1,
                  ALLOCATOR_PROPERTIES* granted = nullptr) {
    ALLOCATOR_PROPERTIES want{count, size, align, 0}, actual;
    HRESULT hr = allocator->SetProperties(&want, &actual);
    if (granted) *granted = actual;
    return hr;
}

TEST(Allocator, CreatedThroughTheClassRegistry) {
    ComPtr<IMemAllocator> allocator;
    EXPECT_EQ(CreateInstance(CLSID_MemoryAllocator, &allocator), S_OK);
    EXPECT_TRUE(allocator);
}

TEST(Allocator, PropertiesAreCheckedAndRounded) {
    struct Case {
        LONG count, size, align;
        HRESULT result;
    };
    // An alignment of 3 is refused while 1 and 16 pass. Rounding 0x7FFFFFFF up to a multiple of 16
    // gives 0x80000000, which no longer fits a LONG. In the last row each number is valid alone,
    // but 2^20 buffers of 2^20 bytes make 2^40 bytes, and SetProperties already refuses that
    // total.
    const Case cases[] = {
        {2, 100, 1, S_OK},
        {2, 100, 16, S_OK},
        {2, 100, 3, VFW_E_BADALIGN},
        {-1, 100, 1, E_INVALIDARG},
        {1, -5, 1, E_INVALIDARG},
        {2, 0x7FFFFFFF, 16, E_INVALIDARG},
        {1 << 20, 1 << 20, 1, E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        // A fresh allocator for each row keeps an accepted row from influencing the next.
        ComPtr<IMemAllocator> allocator = NewAllocator();
        EXPECT_EQ(Configure(allocator.Get(), c.count, c.size, c.align), c.result)
            << c.count << " x " << c.size << " align " << c.align;
    }
    ComPtr<IMemAllocator> allocator = NewAllocator();
    ALLOCATOR_PROPERTIES granted;
    ASSERT_EQ(Configure(allocator.Get(), 3, 100, 16, &granted), S_OK);
    EXPECT_EQ(granted.cBuffers, 3);
    // Six blocks of 16 are only 96 bytes, so 100 is rounded up to seven, 112.
    EXPECT_EQ(granted.cbBuffer, 112);
    EXPECT_EQ(granted.cbAlign, 16);
}

TEST(Allocator, CommitNeedsPropertiesAndBuffersNeedCommit) {
    ComPtr<IMemAllocator> allocator = NewAllocator();
    EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
    ASSERT_EQ(Configure(allocator.Get(), 1, 64), S_OK);
    IMediaSample* sample = nullptr;
    // Flags of 0 allow waiting, yet without a commit the call must fail at once, or this single
    // thread would hang.
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(sample, nullptr);
    ASSERT_EQ(allocator->Commit(), S_OK);
    // Commit alone freezes the properties, even with no buffer handed out.
    EXPECT_EQ(Configure(allocator.Get(), 2, 64), VFW_E_ALREADY_COMMITTED);
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(sample->GetSize(), 64);
    sample->Release();
    EXPECT_EQ(allocator->Decommit(), S_OK);
}

TEST(Allocator, GetBufferWaitsForAReleasedBuffer) {
    ComPtr<IMemAllocator> allocator = NewAllocator();
    ASSERT_EQ(Configure(allocator.Get(), 1, 64), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* first = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
    IMediaSample* none = nullptr;
    // AM_GBF_NOWAIT turns the wait for the only buffer into an immediate VFW_E_TIMEOUT.
    EXPECT_EQ(allocator->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

    // Only got is read while the waiter may still be writing, so only it is atomic; hr and second
    // are read after the join.
    std::atomic<bool> got{false};
    IMediaSample* second = nullptr;
    HRESULT hr = E_FAIL;
    std::thread waiter([&] {
        hr = allocator->GetBuffer(&second, nullptr, nullptr, 0);
        got = true;
    });
    // The sleep gives the waiter time to block. If it is too short the check below merely proves
    // less; it cannot fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got) << "GetBuffer returned while the only buffer was out";
    // Only the address is kept for comparison, since the reference is given up on the next line.
    // With one buffer in the pool the waiter has to receive this same sample.
    IMediaSample* expected = first;
    first->Release();
    waiter.join();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(second, expected);
    second->Release();
    allocator->Decommit();
}

TEST(Allocator, DecommitWakesEveryWaiter) {
    ComPtr<IMemAllocator> allocator = NewAllocator();
    ASSERT_EQ(Configure(allocator.Get(), 1, 64), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* held = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    // The results start as S_OK, so a thread that never stored its own result would fail the check
    // at the end.
    HRESULT results[3] = {S_OK, S_OK, S_OK};
    std::vector<std::thread> waiters;
    // Capturing r by reference binds to the array element, which outlives the loop. Each thread
    // writes its own element, so no lock is needed.
    for (HRESULT& r : results)
        waiters.emplace_back([&] {
            IMediaSample* s = nullptr;
            r = allocator->GetBuffer(&s, nullptr, nullptr, 0);
            if (s) s->Release();
        });
    // A thread that is late and calls GetBuffer only after the Decommit gets the same
    // VFW_E_NOT_COMMITTED, so the outcome does not depend on timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(allocator->Decommit(), S_OK);
    for (std::thread& t : waiters) t.join();
    for (HRESULT r : results) EXPECT_EQ(r, VFW_E_NOT_COMMITTED);
    held->Release();
}

TEST(Allocator, OutstandingSamplesKeepTheAllocatorAlive) {
    // The count covers objects beyond this test, so only the difference from this starting value
    // is checked.
    const long before = CUnknown::ObjectCount();
    IMediaSample* sample = nullptr;
    {
        ComPtr<IMemAllocator> allocator = NewAllocator();
        ASSERT_EQ(Configure(allocator.Get(), 2, 256), S_OK);
        ASSERT_EQ(allocator->Commit(), S_OK);
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        allocator->Decommit();
        // Properties cannot change under a sample that is still out.
        EXPECT_EQ(Configure(allocator.Get(), 1, 16), VFW_E_BUFFERS_OUTSTANDING);
    }
    // The ComPtr is gone, and the one extra object still counted is kept alive by the outstanding
    // sample.
    EXPECT_EQ(CUnknown::ObjectCount(), before + 1);
    BYTE* data = nullptr;
    ASSERT_EQ(sample->GetPointer(&data), S_OK);
    // Index 255 is the last byte of the 256-byte buffer.
    data[255] = 0xAB;   // still valid memory
    sample->Release();  // frees the buffers and the allocator
    EXPECT_EQ(CUnknown::ObjectCount(), before);
}

TEST(Allocator, CommitDuringAPendingDecommitKeepsTheBuffers) {
    ComPtr<IMemAllocator> allocator = NewAllocator();
    ASSERT_EQ(Configure(allocator.Get(), 1, 32), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* out = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&out, nullptr, nullptr, 0), S_OK);
    // With a sample out, this Decommit stays pending, and the Commit that follows cancels it.
    allocator->Decommit();
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* again = nullptr;
    // The pool still has its single buffer and that one is out; a second set of buffers would make
    // this call succeed.
    EXPECT_EQ(allocator->GetBuffer(&again, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    IMediaSample* same = out;
    out->Release();
    ASSERT_EQ(allocator->GetBuffer(&again, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    EXPECT_EQ(again, same);
    again->Release();
    allocator->Decommit();
}

TEST(MediaSample, TimesAndFlags) {
    ComPtr<IMemAllocator> allocator = NewAllocator();
    ASSERT_EQ(Configure(allocator.Get(), 1, 100), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* s = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), S_OK);

    REFERENCE_TIME start = 0, end = 0;
    EXPECT_EQ(s->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME t0 = 500, t1 = 900;
    s->SetTime(&t0, nullptr);
    // With only a start time set, GetTime still succeeds and reports an end one unit later: 500
    // gives 501.
    EXPECT_EQ(s->GetTime(&start, &end), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(start, 500);
    EXPECT_EQ(end, 501);
    s->SetTime(&t0, &t1);
    EXPECT_EQ(s->GetTime(&start, &end), S_OK);
    EXPECT_EQ(end, 900);
    s->SetTime(nullptr, nullptr);
    EXPECT_EQ(s->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);

    LONGLONG m0 = 7, m1 = 8;
    // Media times are separate from stream times, so the SetTime calls above have not set them.
    EXPECT_EQ(s->GetMediaTime(&m0, &m1), VFW_E_MEDIA_TIME_NOT_SET);
    m0 = 7;
    s->SetMediaTime(&m0, &m1);
    LONGLONG g0 = 0, g1 = 0;
    EXPECT_EQ(s->GetMediaTime(&g0, &g1), S_OK);
    EXPECT_EQ(g0, 7);
    EXPECT_EQ(g1, 8);

    // Member pointers let one loop cover the three getter and setter pairs. S_OK and S_FALSE are
    // both success codes, so the exact value is compared.
    struct Flag {
        const char* name;
        HRESULT (IMediaSample::*get)();
        HRESULT (IMediaSample::*set)(BOOL);
    };
    const Flag flags[] = {
        {"sync point", &IMediaSample::IsSyncPoint, &IMediaSample::SetSyncPoint},
        {"preroll", &IMediaSample::IsPreroll, &IMediaSample::SetPreroll},
        {"discontinuity", &IMediaSample::IsDiscontinuity, &IMediaSample::SetDiscontinuity},
    };
    // Earlier flags stay set while the next one is checked, which shows that they are independent.
    for (const Flag& f : flags) {
        EXPECT_EQ((s->*f.get)(), S_FALSE) << f.name;
        (s->*f.set)(TRUE);
        EXPECT_EQ((s->*f.get)(), S_OK) << f.name;
    }

    EXPECT_EQ(s->GetActualDataLength(), 100);
    EXPECT_EQ(s->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
    // The length is left at 40 so that the check after recycling can see it return to 100.
    EXPECT_EQ(s->SetActualDataLength(40), S_OK);

    AM_MEDIA_TYPE* type = nullptr;
    EXPECT_EQ(s->GetMediaType(&type), S_FALSE);
    EXPECT_EQ(type, nullptr);
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    EXPECT_EQ(s->SetMediaType(&mt), S_OK);
    ASSERT_EQ(s->GetMediaType(&type), S_OK);
    EXPECT_EQ(type->majortype, MEDIATYPE_Video);
    // GetMediaType hands out a copy that belongs to the caller.
    DeleteMediaType(type);

    // Back in the allocator, everything is forgotten.
    s->Release();
    // The pool has one buffer, so this is the sample that was just filled with times, flags and a
    // type.
    ASSERT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(s->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(s->GetMediaTime(&g0, &g1), VFW_E_MEDIA_TIME_NOT_SET);
    for (const Flag& f : flags) EXPECT_EQ((s->*f.get)(), S_FALSE) << f.name;
    EXPECT_EQ(s->GetActualDataLength(), 100);
    EXPECT_EQ(s->GetMediaType(&type), S_FALSE);
    s->Release();
    allocator->Decommit();
}

}  // namespace
