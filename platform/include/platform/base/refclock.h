// CSystemClock: the graph's reference clock (CLSID_SystemClock). Time is the
// monotonic system clock in 100 ns units; it never goes backwards.
// AdviseTime and AdvisePeriodic set the caller's CAMEvent from one timer
// thread that exists while advises are pending.
//
// Threads: every method may be called from any thread; the timer thread
// takes only the clock's own lock and the event's.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/wxutil.h"
#include "platform/dshow.h"

// Monotonic time in 100 ns units.
REFERENCE_TIME MonotonicTime();

class CSystemClock : public CUnknown, public IReferenceClock {
  public:
    CSystemClock(const char* name, IUnknown* outer);
    ~CSystemClock() override;

    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT GetTime(REFERENCE_TIME* time) override;
    // E_INVALIDARG for a null event, a negative sum or a zero period.
    HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                       DWORD_PTR* cookie) override;
    HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                           HSEMAPHORE semaphore, DWORD_PTR* cookie) override;
    // S_FALSE for an unknown (or already fired one-shot) cookie.
    HRESULT Unadvise(DWORD_PTR cookie) override;

  private:
    struct Advise {
        REFERENCE_TIME due;
        REFERENCE_TIME period;  // 0: one shot
        CAMEvent* event;
    };
    // Starts the timer thread when none runs yet.
    HRESULT AddAdvise(const Advise& advise, DWORD_PTR* cookie);
    void TimerLoop();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<DWORD_PTR, Advise> m_advises;
    DWORD_PTR m_nextCookie = 1;
    bool m_quit = false;
    std::thread m_timer;
};
