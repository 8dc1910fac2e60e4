/*
 * Connects one input pin and one output pin to a filter that turns each incoming sample into an
 * outgoing one. The pins hold little logic: they forward connection, type, flush and streaming
 * calls to the filter, whose virtual methods a derived class overrides. Samples go from the input
 * pin through Receive, InitializeOutputSample and Transform to the output pin. m_csFilter guards
 * state and pins, m_csReceive guards streaming; code that needs both takes m_csFilter first.
 */
#include "platform/base/transfrm.h"

// ---------------------------------------------------------------------------
// Pins
// ---------------------------------------------------------------------------

CTransformInputPin::CTransformInputPin(const char* objectName, CTransformFilter* filter,
                                       HRESULT* phr, LPCWSTR name)
    : CBaseInputPin(objectName, filter, &filter->m_csFilter, phr, name),
      m_pTransformFilter(filter) {}

HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
    // The filter may veto the peer before the base class runs its own checks.
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect() {
    // The filter hears of the disconnect before the base class acts on it, and its result does not
    // stop the disconnect.
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receivePin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* type) {
    HRESULT hr = m_pTransformFilter->CheckInputType(type);
    // S_FALSE counts as a refusal too, so the comparison is with S_OK and not with FAILED.
    if (hr != S_OK) return hr;
    // A connected output must still follow from the new input type.
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput.get();
    if (output && output->IsConnected())
        return m_pTransformFilter->CheckTransform(type, &output->CurrentMediaType());
    return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* type) {
    HRESULT hr = CBaseInputPin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    // The filter is told after the base class has accepted the type, so an override can already
    // read it from the pin.
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, type);
}

HRESULT CTransformInputPin::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    // Besides errors this catches S_FALSE, with which the base class turns samples away during a
    // flush. Such a sample must not reach Transform.
    if (hr != S_OK) return hr;
    return m_pTransformFilter->Receive(sample);
}

HRESULT CTransformInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    return m_pTransformFilter->GetInputAllocatorRequirements(props);
}

HRESULT CTransformInputPin::EndOfStream() {
    // An end of stream that arrives while the pin is not streaming is answered here and is not
    // passed downstream.
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_pTransformFilter->EndOfStream();
}

HRESULT CTransformInputPin::BeginFlush() {
    // The pin starts refusing samples before the flush goes downstream, so no new data follows it.
    // EndFlush runs in the opposite order: downstream finishes flushing before this pin accepts
    // samples again.
    CBaseInputPin::BeginFlush();
    return m_pTransformFilter->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush() {
    HRESULT hr = m_pTransformFilter->EndFlush();
    CBaseInputPin::EndFlush();
    return hr;
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    // The pin records the segment for itself before the filter passes it on.
    CBasePin::NewSegment(start, stop, rate);
    return m_pTransformFilter->NewSegment(start, stop, rate);
}

CTransformOutputPin::CTransformOutputPin(const char* objectName, CTransformFilter* filter,
                                         HRESULT* phr, LPCWSTR name)
    : CBaseOutputPin(objectName, filter, &filter->m_csFilter, phr, name),
      m_pTransformFilter(filter) {}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
    CTransformInputPin* input = m_pTransformFilter->m_pInput.get();
    // The input has to be connected first, because the output types are derived from its type.
    if (!input || !input->IsConnected()) return E_UNEXPECTED;
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receivePin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* type) {
    CTransformInputPin* input = m_pTransformFilter->m_pInput.get();
    if (!input || !input->IsConnected()) return E_INVALIDARG;
    // An output type is judged against the input's current type.
    // CTransformInputPin::CheckMediaType makes the same test from the other side, so the pair
    // stays compatible whichever pin changes.
    return m_pTransformFilter->CheckTransform(&input->CurrentMediaType(), type);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* type) {
    HRESULT hr = CBaseOutputPin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator,
                                              ALLOCATOR_PROPERTIES* props) {
    return m_pTransformFilter->DecideBufferSize(allocator, props);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* type) {
    CTransformInputPin* input = m_pTransformFilter->m_pInput.get();
    // Nothing to propose until the input type is known.
    if (!input || !input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return m_pTransformFilter->GetMediaType(position, type);
}

// ---------------------------------------------------------------------------
// CTransformFilter
// ---------------------------------------------------------------------------

CTransformFilter::CTransformFilter(const char* name, IUnknown* outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() = default;

int CTransformFilter::GetPinCount() {
    // Constant even before the pins exist, since GetPin creates them on demand.
    return 2;
}

CBasePin* CTransformFilter::GetPin(int n) {
    CAutoLock lock(&m_csFilter);
    // The first call creates both pins under the filter lock, so code that finds an input may
    // count on an output as well. A derived filter with its own pin classes overrides this method.
    if (!m_pInput) {
        HRESULT hr = S_OK;
        m_pInput = std::make_unique<CTransformInputPin>("transform input", this, &hr, u"Input");
        m_pOutput = std::make_unique<CTransformOutputPin>("transform output", this, &hr, u"Output");
    }
    if (n == 0) return m_pInput.get();
    if (n == 1) return m_pOutput.get();
    return nullptr;
}

HRESULT CTransformFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped) return S_OK;
    // Pause starts streaming just when the input is connected, so without a connection there is no
    // streaming to stop.
    if (!m_pInput || !m_pInput->IsConnected()) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
        return S_OK;
    }
    // Both allocators first, so that neither upstream nor our own Receive
    // stays blocked in GetBuffer; then wait for a Transform in progress.
    m_pInput->Inactive();
    if (m_pOutput->IsConnected()) m_pOutput->Inactive();
    // Must come after the pins are made inactive. A Receive waiting for an output buffer holds
    // m_csReceive, and taking the lock earlier would wait for a thread that nothing releases.
    CAutoLock receive(&m_csReceive);
    HRESULT hr = StopStreaming();
    // If StopStreaming fails, the state stays as it was and a later Stop tries again.
    if (SUCCEEDED(hr)) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
    }
    return hr;
}

HRESULT CTransformFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    HRESULT hr = S_OK;
    if (m_State == State_Paused) return S_OK;
    if (!m_pInput || !m_pInput->IsConnected()) {
        // Nothing will arrive: tell downstream so that it does not wait.
        if (m_pOutput && m_pOutput->IsConnected() && !m_bEOSDelivered) {
            m_pOutput->DeliverEndOfStream();
            m_bEOSDelivered = true;
        }
    } else if (m_State == State_Stopped) {
        // Streaming starts on the way from stopped to paused. Going from running to paused skips
        // this, because streaming is already active.
        CAutoLock receive(&m_csReceive);
        hr = StartStreaming();
    }
    if (SUCCEEDED(hr)) {
        hr = CBaseFilter::Pause();
        // When the base class refuses to pause, streaming is stopped again, under the receive lock
        // as in Stop.
        if (FAILED(hr) && m_pInput && m_pInput->IsConnected()) {
            CAutoLock receive(&m_csReceive);
            StopStreaming();
        }
    }
    // A drop from before the pause must not mark the first sample after it as a discontinuity.
    m_bSampleSkipped = false;
    return hr;
}

// These defaults accept everything, so a derived filter overrides just the steps it cares about.
HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION, IPin*) {
    return S_OK;
}
HRESULT CTransformFilter::StartStreaming() {
    return S_OK;
}
HRESULT CTransformFilter::StopStreaming() {
    return S_OK;
}
// Has no useful default: a derived filter overrides it, or overrides Receive so that this version
// is not called, as the in-place filter does.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) {
    return E_UNEXPECTED;
}
HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION, const CMediaType*) {
    return S_OK;
}
HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION, IPin*) {
    return S_OK;
}
HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION) {
    return S_OK;
}

// Fetches an output buffer and copies the timing and flags of the input sample, but not its data.
// On success the caller owns one reference to *out and must release it; on failure *out is null.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* in, IMediaSample** out) {
    *out = nullptr;
    IMediaSample* sample = nullptr;
    const DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
    // May block until downstream returns a buffer. Receive calls this with m_csReceive held, which
    // is why Stop decommits the allocators first.
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, flags);
    if (FAILED(hr)) return hr;
    REFERENCE_TIME start = 0, end = 0;
    // A sample may have both times, just a start, or none. In the last case no time is set on the
    // output.
    hr = in->GetTime(&start, &end);
    if (hr == S_OK)
        sample->SetTime(&start, &end);
    else if (hr == VFW_S_NO_STOP_TIME)
        sample->SetTime(&start, nullptr);
    LONGLONG mediaStart = 0, mediaEnd = 0;
    if (in->GetMediaTime(&mediaStart, &mediaEnd) == S_OK)
        sample->SetMediaTime(&mediaStart, &mediaEnd);
    sample->SetSyncPoint(in->IsSyncPoint() == S_OK);
    sample->SetPreroll(in->IsPreroll() == S_OK);
    // If frame 5 is dropped, frame 6 carries the flag although its input was continuous. If frame
    // 6 is dropped as well, m_bSampleSkipped stays set for frame 7.
    sample->SetDiscontinuity(in->IsDiscontinuity() == S_OK || m_bSampleSkipped);
    *out = sample;
    return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* sample) {
    IMediaSample* out = nullptr;
    {
        CAutoLock receive(&m_csReceive);
        // A stop that got here first has decommitted the output: nothing to do.
        if (IsStopped()) return VFW_E_WRONG_STATE;
        HRESULT hr = InitializeOutputSample(sample, &out);
        if (FAILED(hr)) return hr;
        hr = Transform(sample, out);
        // The three outcomes are S_OK to deliver, S_FALSE to drop the sample while telling
        // upstream all is well, and anything else to return to upstream. The unsent output buffer
        // is released in both of the latter cases, or the allocator would run out.
        if (hr != S_OK) {
            out->Release();
            if (hr == S_FALSE) {
                // Dropped on purpose: the next delivered frame is a discontinuity.
                m_bSampleSkipped = true;
                return S_OK;
            }
            return hr;
        }
        m_bSampleSkipped = false;
    }
    // Delivery without our lock: a downstream filter that blocks here never
    // holds up Stop (which takes m_csReceive).
    HRESULT hr = m_pOutput->Deliver(out);
    // Gives up our reference whatever Deliver returned. A downstream filter that keeps the sample
    // holds a reference of its own.
    out->Release();
    return hr;
}

HRESULT CTransformFilter::GetInputAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
    // Tells upstream that the filter has no special buffer needs.
    return E_NOTIMPL;
}

HRESULT CTransformFilter::EndOfStream() {
    // An unconnected output is not an error: there is nobody to tell, so upstream gets S_OK. The
    // flush and segment calls below follow the same rule.
    return m_pOutput->IsConnected() ? m_pOutput->DeliverEndOfStream() : S_OK;
}

HRESULT CTransformFilter::BeginFlush() {
    return m_pOutput->IsConnected() ? m_pOutput->DeliverBeginFlush() : S_OK;
}

HRESULT CTransformFilter::EndFlush() {
    return m_pOutput->IsConnected() ? m_pOutput->DeliverEndFlush() : S_OK;
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return m_pOutput->IsConnected() ? m_pOutput->DeliverNewSegment(start, stop, rate) : S_OK;
}
