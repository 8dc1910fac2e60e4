/*
 * Provides a reference clock in 100 ns units over the steady clock, plus timed notifications.
 * AdviseTime and AdvisePeriodic validate their input and pass it to AddAdvise, which stores it in
 * m_advises and wakes the timer thread. TimerLoop signals what is due and sleeps until the
 * earliest remaining entry. m_lock guards the map, the cookie counter and m_quit.
 */
#include <chrono>
#include <new>

#include "platform/base/refclock.h"
#include "platform/threads.h"

REFERENCE_TIME MonotonicTime() {
    using namespace std::chrono;
    return duration_cast<duration<REFERENCE_TIME, std::ratio<1, 10'000'000>>>(
               steady_clock::now().time_since_epoch())
        .count();
}

CSystemClock::CSystemClock(const char* name, IUnknown* outer) : CUnknown(name, outer) {}

CSystemClock::~CSystemClock() {
    {
        // m_quit changes under the lock, so TimerLoop cannot miss it between testing the flag and
        // starting to wait.
        std::lock_guard lock(m_lock);
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_timer.joinable()) m_timer.join();
}

HRESULT CSystemClock::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto* clock = new (std::nothrow) CSystemClock("system clock", outer);
    if (!clock) return E_OUTOFMEMORY;
    HRESULT hr = clock->NonDelegatingQueryInterface(riid, ppv);
    if (FAILED(hr)) delete clock;
    return hr;
}

HRESULT CSystemClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSystemClock::GetTime(REFERENCE_TIME* time) {
    if (!time) return E_POINTER;
    *time = MonotonicTime();
    return S_OK;
}

HRESULT CSystemClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                                 DWORD_PTR* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!event || baseTime + streamTime < 0) return E_INVALIDARG;
    return AddAdvise(Advise{baseTime + streamTime, 0, event}, cookie);
}

HRESULT CSystemClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                     HSEMAPHORE semaphore, DWORD_PTR* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!semaphore || startTime < 0 || periodTime <= 0) return E_INVALIDARG;
    return AddAdvise(Advise{startTime, periodTime, semaphore}, cookie);
}

HRESULT CSystemClock::AddAdvise(const Advise& advise, DWORD_PTR* cookie) {
    {
        std::lock_guard lock(m_lock);
        // The thread starts with the first advise. Its loop begins by taking m_lock, which is
        // still held here, so it first looks at the map after the insert below.
        if (!m_timer.joinable()) {
            HRESULT hr = lumora::StartThread(m_timer, [this] { TimerLoop(); });
            if (FAILED(hr)) return hr;
        }
        const DWORD_PTR next = m_nextCookie;
        if (HRESULT hr = lumora::NoThrow([&] { m_advises[next] = advise; }); FAILED(hr)) return hr;
        *cookie = m_nextCookie++;
    }
    m_changed.notify_all();
    return S_OK;
}

HRESULT CSystemClock::Unadvise(DWORD_PTR cookie) {
    std::lock_guard lock(m_lock);
    // A one-shot entry that has fired is already erased, so its cookie gives S_FALSE. TimerLoop
    // signals under m_lock, so once this returns the event is no longer touched for this cookie.
    return m_advises.erase(cookie) ? S_OK : S_FALSE;
}

void CSystemClock::TimerLoop() {
    std::unique_lock lock(m_lock);
    while (!m_quit) {
        const REFERENCE_TIME now = MonotonicTime();
        // Due times are checked to be non-negative, which leaves -1 free to mean that no entry is
        // pending.
        REFERENCE_TIME next = -1;
        for (auto it = m_advises.begin(); it != m_advises.end();) {
            Advise& a = it->second;
            if (a.due <= now) {
                a.event->Set();
                if (a.period == 0) {
                    it = m_advises.erase(it);
                    continue;
                }
                // Periods missed while late are skipped, not fired in a burst.
                a.due += ((now - a.due) / a.period + 1) * a.period;
            }
            if (next < 0 || a.due < next) next = a.due;
            ++it;
        }
        if (next < 0) {
            m_changed.wait(lock);
        } else {
            // Rounds up to whole microseconds: 25 units left wait 3 us. Rounding down would wake
            // the loop early and make it spin on the last few units.
            m_changed.wait_for(lock, std::chrono::microseconds((next - now + 9) / 10));
        }
    }
}
