/*
 * Runs one worker thread per output pin that fills buffers and delivers them downstream while the
 * filter is running. Active starts the thread and waits for its creation hook; Inactive stops it,
 * and Run and Pause wake it to look at the filter state again. Both sides share a Thread record
 * whose lock guards the handshake flags. Stopping normally joins the thread, but one stuck in a
 * downstream call is detached and then keeps the filter alive until that call returns.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/base/source.h"
#include "platform/threads.h"

// Shared between a stream and its thread; outlives both when Stop leaves a
// stuck thread behind.
struct CSourceStream::Thread {
    CSourceStream* pin = nullptr;
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<bool> stop{false};
    bool created = false;  // OnThreadCreate returned
    HRESULT createResult = S_OK;
    bool inDeliver = false;         // inside a downstream Receive
    bool abandoned = false;         // Stop went on without us: no more hooks
    bool done = false;              // no more hooks will run
    IUnknown* keepAlive = nullptr;  // the filter, while abandoned
};

CSourceStream::CSourceStream(const char* objectName, HRESULT* phr, CSource* filter, LPCWSTR pinName)
    : CBaseOutputPin(objectName, filter, filter->pStateLock(), phr, pinName), m_pFilter(filter) {}

CSourceStream::~CSourceStream() {
    // The thread uses the pin through a raw pointer, so it has to be finished before the pin's
    // members go away.
    StopThread();
}

HRESULT CSourceStream::GetMediaType(CMediaType*) {
    return E_UNEXPECTED;
}

// Offers a single type at position 0, taken from the overload without a position. A failure there
// reads as an empty list.
HRESULT CSourceStream::GetMediaType(int position, CMediaType* type) {
    if (!type) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    HRESULT hr = GetMediaType(type);
    return FAILED(hr) ? VFW_S_NO_MORE_ITEMS : S_OK;
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    for (int i = 0;; ++i) {
        CMediaType offered;
        // VFW_S_NO_MORE_ITEMS is a success code, so a FAILED test would loop forever. With the
        // default list, index 0 is compared and index 1 ends the search. An override of the
        // positional GetMediaType must also end its list with something other than S_OK.
        if (GetMediaType(i, &offered) != S_OK) return E_FAIL;
        if (offered == *type) return S_OK;
    }
}

namespace {
// The stream thread this thread runs, for StopRequested and WaitForStop.
thread_local void* t_currentThread = nullptr;
}  // namespace

// Answers true on other threads, so a loop polling it there ends instead of spinning.
bool CSourceStream::StopRequested() const {
    auto* t = static_cast<Thread*>(t_currentThread);
    if (!t || t->pin != this) return true;  // not on this stream's thread
    return t->stop;
}

// Sleeps for up to ms milliseconds and returns true as soon as a stop is requested, false if the
// time runs out. This suits pacing inside FillBuffer better than a plain sleep, which would hold
// up StopThread.
bool CSourceStream::WaitForStop(DWORD ms) {
    auto* t = static_cast<Thread*>(t_currentThread);
    if (!t || t->pin != this) return true;
    std::unique_lock lock(t->lock);
    return t->changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return t->stop.load(); });
}

void CSourceStream::NotifyStateChange() {
    if (std::shared_ptr<Thread> t = m_thread) {
        // Taking the lock closes the gap between the worker's check of the filter state and its
        // going to sleep, where a notification would otherwise be lost.
        std::lock_guard lock(t->lock);
        t->changed.notify_all();
    }
}

// Returns S_FALSE if the thread already exists. The state lock stays held while waiting for
// OnThreadCreate, so that hook must not wait for the same lock from the stream thread.
HRESULT CSourceStream::Active() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (m_thread) return S_FALSE;
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    std::shared_ptr<Thread> t;
    hr = lumora::NoThrow([&] { t = std::make_shared<Thread>(); });
    if (SUCCEEDED(hr)) {
        t->pin = this;
        hr = lumora::StartThread(t->thread, [t] { ThreadMain(t); });
    }
    if (FAILED(hr)) {
        CBaseOutputPin::Inactive();
        return hr;
    }
    m_thread = t;
    std::unique_lock wait(t->lock);
    t->changed.wait(wait, [&] { return t->created; });
    hr = t->createResult;
    wait.unlock();
    if (FAILED(hr)) {
        // After a failed OnThreadCreate the thread skips its loop, runs OnThreadDestroy and ends
        // by itself, so this join needs no stop request.
        t->thread.join();
        m_thread.reset();
        CBaseOutputPin::Inactive();
        return hr;
    }
    return S_OK;
}

HRESULT CSourceStream::Inactive() {
    CAutoLock lock(m_pFilter->pStateLock());
    StopThread();
    return CBaseOutputPin::Inactive();
}

void CSourceStream::StopThread() {
    std::shared_ptr<Thread> t = m_thread;
    if (!t) return;
    {
        std::lock_guard lock(t->lock);
        // Set under the lock so that a waiter cannot test the flag, miss the change and then sleep
        // through the notification.
        t->stop = true;
    }
    t->changed.notify_all();
    // A thread waiting for a buffer of ours wakes up with VFW_E_NOT_COMMITTED.
    if (ComPtr<IMemAllocator> allocator = Allocator()) allocator->Decommit();

    // Fixed once for the whole stop, so a thread going in and out of downstream calls shares one
    // grace period instead of getting a new one each time.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopGraceMs);
    std::unique_lock lock(t->lock);
    while (!t->done) {
        // This wait has no time limit, and Inactive holds the state lock meanwhile. A FillBuffer
        // or hook that blocks on that lock, or ignores StopRequested, would hang the stop.
        if (!t->inDeliver) {
            // Our own code (FillBuffer, hooks): always bounded, wait for it.
            t->changed.wait(lock, [&] { return t->done || t->inDeliver; });
            continue;
        }
        if (t->changed.wait_until(lock, deadline, [&] { return t->done || !t->inDeliver; }))
            continue;
        // Stuck inside a downstream filter: leave the thread behind. It
        // holds the filter until the downstream call returns, then ends
        // without running another hook.
        t->abandoned = true;
        // The cast picks one of the filter's several IUnknown bases. The reference is taken before
        // the lock is released, so the returning thread finds keepAlive already set.
        t->keepAlive = static_cast<IBaseFilter*>(m_pFilter);
        t->keepAlive->AddRef();
        lock.unlock();
        t->thread.detach();
        m_thread.reset();
        // The abandoned thread will not run this hook, so it runs here on the stopping thread.
        OnThreadDestroy();
        return;
    }
    lock.unlock();
    t->thread.join();
    m_thread.reset();
}

// Takes the record by value: this copy keeps it, and the t_currentThread pointer into it, valid
// even after the pin has dropped its own.
void CSourceStream::ThreadMain(std::shared_ptr<Thread> t) {
    t_currentThread = t.get();
    CSourceStream* pin = t->pin;
    CSource* filter = pin->m_pFilter;
    HRESULT hr = lumora::NoThrow([&] { return pin->OnThreadCreate(); });
    {
        // Publishes the result for Active, which sleeps until created is set.
        std::lock_guard lock(t->lock);
        t->created = true;
        t->createResult = hr;
    }
    t->changed.notify_all();

    // After an error or the end of the stream the thread parks here instead of exiting, so
    // OnThreadDestroy comes only once a stop is requested.
    auto waitForStop = [&] {
        std::unique_lock lock(t->lock);
        t->changed.wait(lock, [&] { return t->stop.load(); });
    };
    // Runs a call into downstream code. False when Stop left this thread
    // behind meanwhile: then nothing of the pin may be touched any more.
    auto downstream = [&](auto&& call) {
        {
            std::lock_guard lock(t->lock);
            t->inDeliver = true;
        }
        call();
        std::unique_lock lock(t->lock);
        t->inDeliver = false;
        // Tested under the same lock StopThread uses to decide. Either this thread sees abandoned,
        // or StopThread sees inDeliver cleared and goes on waiting for a normal end.
        if (t->abandoned) return false;
        lock.unlock();
        t->changed.notify_all();
        return true;
    };
    // Sends the event, if any, before the end-of-stream call. The result is that of downstream, so
    // on false the caller must leave at once.
    auto endStream = [&](LONG code, LONG_PTR param) {
        if (code != 0) filter->NotifyEvent(code, param, 0);
        return downstream([&] { lumora::NoThrow([&] { return pin->DeliverEndOfStream(); }); });
    };
    auto leave = [&] {
        IUnknown* keep = t->keepAlive;
        keep->Release();  // may destroy the filter and the pin
    };

    if (SUCCEEDED(hr)) {
        bool playing = false;
        for (;;) {
            {
                std::unique_lock lock(t->lock);
                // Holds the thread back while paused; Run and Pause trigger a new check through
                // NotifyStateChange.
                t->changed.wait(lock, [&] { return t->stop || filter->State() == State_Running; });
                if (t->stop) break;
            }
            if (!playing) {
                // Set before the hook, so OnThreadStartPlay runs once per stretch of playing.
                playing = true;
                if (FAILED(lumora::NoThrow([&] { return pin->OnThreadStartPlay(); }))) {
                    waitForStop();
                    break;
                }
            }

            IMediaSample* sample = nullptr;
            hr = pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
            if (FAILED(hr)) {
                // Decommitted: the graph is stopping. Anything else is an error.
                if (!t->stop && hr != VFW_E_NOT_COMMITTED && !endStream(EC_ERRORABORT, hr))
                    return leave();
                waitForStop();
                break;
            }
            hr = lumora::NoThrow([&] { return pin->FillBuffer(sample); });
            // A stop that arrives during FillBuffer discards the filled sample instead of
            // delivering it.
            if (hr == S_OK && !t->stop) {
                HRESULT delivered = S_OK;
                const bool stayed = downstream(
                    [&] { delivered = lumora::NoThrow([&] { return pin->Deliver(sample); }); });
                // The sample reference belongs to this thread, so it is released even when the pin
                // may no longer be touched.
                sample->Release();
                if (!stayed) return leave();
                if (delivered != S_OK) {
                    // Downstream refused (S_FALSE) or failed and reports it itself.
                    waitForStop();
                    break;
                }
                // A pause noticed here makes the next run call OnThreadStartPlay again.
                if (filter->State() != State_Running) playing = false;
                continue;
            }
            sample->Release();
            if (t->stop) break;
            bool stayed;
            // S_FALSE from FillBuffer is a normal end and sends no event of its own. Results other
            // than S_OK, S_FALSE and a lost device are reported as EC_ERRORABORT.
            if (hr == S_FALSE)
                stayed = endStream(0, 0);
            else if (hr == VFW_E_DEVICE_LOST)
                // The graph keeps a reference to the filter with the event.
                stayed = endStream(EC_DEVICE_LOST,
                                   reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(filter)));
            else
                stayed = endStream(EC_ERRORABORT, hr);
            if (!stayed) return leave();
            waitForStop();
            break;
        }
    }
    // Also reached when OnThreadCreate failed, so an override must cope with a partly completed
    // setup.
    lumora::NoThrow([&] { return pin->OnThreadDestroy(); });
    {
        std::lock_guard lock(t->lock);
        // Set after the last hook, because StopThread takes it as the signal that joining will not
        // block on pin code.
        t->done = true;
    }
    t->changed.notify_all();
}

// ---------------------------------------------------------------------------

CSource::CSource(const char* name, IUnknown* outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_cStateLock, clsid) {}

CSource::~CSource() {
    // Stops while the streams in m_paStreams still exist, since members are destroyed only after
    // this body.
    if (IsActive()) CBaseFilter::Stop();
}

HRESULT CSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IAMFilterMiscFlags)
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSource::Pause() {
    CAutoLock lock(&m_cStateLock);
    HRESULT hr = CBaseFilter::Pause();
    // Comes after the base class call, so a woken thread reads the new state and not the old one.
    for (auto& stream : m_paStreams) stream->NotifyStateChange();
    return hr;
}

HRESULT CSource::Run(REFERENCE_TIME start) {
    CAutoLock lock(&m_cStateLock);
    HRESULT hr = CBaseFilter::Run(start);
    for (auto& stream : m_paStreams) stream->NotifyStateChange();
    return hr;
}

int CSource::GetPinCount() {
    CAutoLock lock(&m_cStateLock);
    return static_cast<int>(m_paStreams.size());
}

CBasePin* CSource::GetPin(int n) {
    CAutoLock lock(&m_cStateLock);
    if (n < 0 || n >= static_cast<int>(m_paStreams.size())) return nullptr;
    return m_paStreams[static_cast<size_t>(n)].get();
}

// The filter takes ownership; the returned pointer is only borrowed. The version change tells pin
// enumerators that their view is out of date.
CSourceStream* CSource::AddPin(std::unique_ptr<CSourceStream> stream) {
    CAutoLock lock(&m_cStateLock);
    m_paStreams.push_back(std::move(stream));
    IncrementPinVersion();
    return m_paStreams.back().get();
}
