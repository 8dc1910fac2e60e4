/*
 * Presents incoming samples at their due time and coordinates that with state changes and flushes
 * from other threads. The input pin forwards connection and streaming calls to the renderer, where
 * Receive waits for the clock and then draws under m_RendererLock. m_InterfaceLock serialises
 * state changes, while m_bAbort and m_evWake cut a clock wait short. Each started stream is ended
 * through m_bStreaming, by whichever thread gets to the pending stop first.
 */
#include <chrono>

#include "platform/base/renbase.h"
#include "platform/base/source.h"

CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, HRESULT* phr, LPCWSTR name)
    : CBaseInputPin("renderer input", renderer, &renderer->m_InterfaceLock, phr, name),
      m_pRenderer(renderer) {}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* type) {
    return m_pRenderer->CheckMediaType(type);
}

// The renderer sees the type only after the base pin has accepted it.
HRESULT CRendererInputPin::SetMediaType(const CMediaType* type) {
    HRESULT hr = CBaseInputPin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    return m_pRenderer->SetMediaType(type);
}

// The renderer goes first, so its refusal ends the attempt before the base pin completes the
// connection.
HRESULT CRendererInputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = m_pRenderer->CompleteConnect(receivePin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CRendererInputPin::BreakConnect() {
    m_pRenderer->BreakConnect();
    return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    // S_FALSE is a success code but also means that the sample must not go on, hence the
    // comparison with S_OK and not a FAILED test.
    if (hr != S_OK) return hr;
    return m_pRenderer->Receive(sample);
}

HRESULT CRendererInputPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_pRenderer->EndOfStream();
}

HRESULT CRendererInputPin::BeginFlush() {
    // The pin enters its flushing state before the renderer wakes a waiting Receive, which then
    // finds IsFlushing set and skips the drawing. EndFlush goes in reverse, so the renderer is
    // ready before the pin takes samples again.
    CBaseInputPin::BeginFlush();
    return m_pRenderer->BeginFlush();
}

HRESULT CRendererInputPin::EndFlush() {
    HRESULT hr = m_pRenderer->EndFlush();
    CBaseInputPin::EndFlush();
    return hr;
}

// ---------------------------------------------------------------------------

CBaseRenderer::CBaseRenderer(REFCLSID clsid, const char* name, IUnknown* outer, HRESULT* phr)
    : CBaseFilter(name, outer, &m_InterfaceLock, clsid) {
    if (phr) *phr = S_OK;
}

CBaseRenderer::~CBaseRenderer() {
    if (IsActive()) CBaseRenderer::Stop();
}

HRESULT CBaseRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IAMFilterMiscFlags)
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CBaseRenderer::GetPin(int n) {
    CAutoLock lock(&m_InterfaceLock);
    // The pin is created on first request, whichever index is asked for, and stays owned by the
    // renderer.
    if (!m_pInputPin) {
        HRESULT hr = S_OK;
        m_pInputPin = std::make_unique<CRendererInputPin>(this, &hr, u"In");
    }
    return n == 0 ? m_pInputPin.get() : nullptr;
}

// Call with m_RendererLock held. The exchanges clear both flags as they are read, so a second
// caller finds nothing to do and OnStopStreaming runs once per started stream.
void CBaseRenderer::FinishPendingStop() {
    if (m_bStopPending.exchange(false) && m_bStreaming.exchange(false)) OnStopStreaming();
}

HRESULT CBaseRenderer::Stop() {
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Stopped) return S_OK;
    // Waking the waiting sample before the base class stops lets Receive return promptly instead
    // of sleeping until its presentation time.
    m_bAbort = true;
    m_evWake.Set();
    HRESULT hr = CBaseFilter::Stop();
    // OnStopStreaming must not overlap DoRenderSample. A render that does not
    // come back in time does it itself when it returns.
    m_bStopPending = true;
    if (m_RendererLock.TryLockFor(std::chrono::milliseconds(kStopGraceMs))) {
        FinishPendingStop();
        m_RendererLock.Unlock();
    }
    return hr;
}

HRESULT CBaseRenderer::Pause() {
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Paused) return S_OK;
    if (m_State == State_Running) {
        // End a presentation wait: in pause samples render on arrival.
        m_bAbort = true;
        m_evWake.Set();
        return CBaseFilter::Pause();
    }
    // The wait is bounded because a render that outlived Stop may still own the lock.
    if (!m_RendererLock.TryLockFor(std::chrono::milliseconds(kStopGraceMs)))
        return VFW_E_WRONG_STATE;  // a render from before the last stop is still stuck
    // The previous stream has to be closed before OnStartStreaming opens the next one.
    FinishPendingStop();
    m_bAbort = false;
    m_evWake.Reset();
    m_bEOSDelivered = false;
    HRESULT hr = OnStartStreaming();
    if (SUCCEEDED(hr)) m_bStreaming = true;
    m_RendererLock.Unlock();
    if (FAILED(hr)) return hr;
    hr = CBaseFilter::Pause();
    if (FAILED(hr)) {
        // Undoes OnStartStreaming, since the filter did not reach the paused state.
        CAutoLock render(&m_RendererLock);
        if (m_bStreaming.exchange(false)) OnStopStreaming();
    }
    return hr;
}

HRESULT CBaseRenderer::Run(REFERENCE_TIME start) {
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Stopped) {
        // Pause takes m_InterfaceLock again on this thread, which needs a recursive lock.
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    // Pausing from the running state leaves m_bAbort set. Without this reset every later wait
    // would end at once.
    m_bAbort = false;
    m_evWake.Reset();
    return CBaseFilter::Run(start);
}

HRESULT CBaseRenderer::ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start,
                                           REFERENCE_TIME* end) {
    if (m_State != State_Running || !m_pClock) return S_OK;
    if (FAILED(sample->GetTime(start, end))) return S_OK;
    REFERENCE_TIME now = 0;
    if (FAILED(m_pClock->GetTime(&now))) return S_OK;
    // Times are in 100 ns units. With a start of 5,000,000, m_tStart at 100,000,000 and now at
    // 103,000,000, due is 2,000,000, so the sample waits 200 ms. A start of 20,000,000 gives
    // 17,000,000, above UNITS (one second), and is drawn immediately.
    const REFERENCE_TIME due = *start - (now - m_tStart);
    // Late samples go at once; so do samples implausibly far ahead, which a
    // live stream shows rather than freezing on them.
    if (due <= 0 || due > UNITS) return S_OK;
    return S_FALSE;
}

bool CBaseRenderer::WaitForRenderTime(REFERENCE_TIME start) {
    IReferenceClock* clock = m_pClock;
    if (!clock) return true;
    // Reset before looking at the flag: an abort that comes later sets the
    // event again, one that came earlier is seen in the flag.
    m_evWake.Reset();
    if (m_bAbort) return false;
    DWORD_PTR cookie = 0;
    if (FAILED(clock->AdviseTime(m_tStart, start, &m_evWake, &cookie))) return true;
    m_evWake.Wait(INFINITE);
    clock->Unadvise(cookie);
    return !m_bAbort;
}

HRESULT CBaseRenderer::Receive(IMediaSample* sample) {
    REFERENCE_TIME start = 0, end = 0;
    HRESULT hr = ShouldDrawSampleNow(sample, &start, &end);
    if (FAILED(hr)) return S_OK;  // dropped
    // The wait happens outside m_RendererLock, so Stop can take the lock while a sample is
    // pending. Its result is not needed: the state and flush checks below decide whether an
    // interrupted sample is still drawn.
    if (hr == S_FALSE) WaitForRenderTime(start);

    CAutoLock render(&m_RendererLock);
    if (m_State == State_Stopped) {
        FinishPendingStop();
        return VFW_E_WRONG_STATE;
    }
    if (m_pInputPin->IsFlushing()) return S_FALSE;
    hr = DoRenderSample(sample);
    // A Stop that gave up waiting for this render left its cleanup to us.
    if (m_State == State_Stopped) FinishPendingStop();
    if (FAILED(hr)) {
        NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
    }
    return S_OK;
}

HRESULT CBaseRenderer::EndOfStream() {
    // The exchange limits EC_COMPLETE to one per stream, until EndFlush or a Pause from the
    // stopped state clears the flag.
    if (!m_bEOSDelivered.exchange(true)) NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

HRESULT CBaseRenderer::BeginFlush() {
    m_bAbort = true;
    m_evWake.Set();
    return S_OK;
}

HRESULT CBaseRenderer::EndFlush() {
    // When not running, m_bAbort may stay set: paused samples do not wait, and Run clears it.
    if (m_State == State_Running) {
        m_bAbort = false;
        m_evWake.Reset();
    }
    m_bEOSDelivered = false;
    return S_OK;
}
