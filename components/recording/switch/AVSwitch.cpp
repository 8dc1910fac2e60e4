/*
 * Passes video and audio samples through unchanged while the switch is open and drops them while
 * it is closed, cutting the closed time out of the timestamps. Each input pin is tied to the
 * output pin with the same stream index: types, flushes, segments and end of stream go straight
 * across, whatever the switch position. Samples go through CAVSwitch::Pass, which reads the state
 * that SetPass changes under m_passLock. Both streams share one m_closedSpan, so they are shifted
 * by the same amount and stay in step.
 */
#include "AVSwitch.h"

#include <chrono>
#include <new>

// ---------------------------------------------------------------------------
// Pins
// ---------------------------------------------------------------------------
CSwitchInputPin::CSwitchInputPin(CAVSwitch* filter, HRESULT* phr, LPCWSTR name, int stream)
    : CBaseInputPin("switch input", filter, &filter->m_csFilter, phr, name),
      m_switch(filter),
      m_stream(stream) {}

HRESULT CSwitchInputPin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    const GUID& major = m_stream == CAVSwitch::kVideo ? MEDIATYPE_Video : MEDIATYPE_Audio;
    return type->majortype == major ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSwitchInputPin::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    return m_switch->Pass(m_stream, sample);
}

// Pass rewrites the times in the upstream sample itself instead of copying it, so an allocator
// whose samples must not be modified is refused.
HRESULT CSwitchInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (readOnly) return E_FAIL;
    return CBaseInputPin::NotifyAllocator(allocator, readOnly);
}

HRESULT CSwitchInputPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_switch->m_pOutput[m_stream]->DeliverEndOfStream();
}

// The input is put into flushing first, so it refuses new samples before the flush travels on
// downstream.
HRESULT CSwitchInputPin::BeginFlush() {
    CBaseInputPin::BeginFlush();
    return m_switch->m_pOutput[m_stream]->DeliverBeginFlush();
}

HRESULT CSwitchInputPin::EndFlush() {
    CBaseInputPin::EndFlush();
    return m_switch->m_pOutput[m_stream]->DeliverEndFlush();
}

HRESULT CSwitchInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CBasePin::NewSegment(start, stop, rate);
    return m_switch->m_pOutput[m_stream]->DeliverNewSegment(start, stop, rate);
}

// This filter has no queue: Receive runs the peer's Receive on the same thread, so it can block
// exactly when the peer can. With no peer samples are dropped at once, hence S_FALSE.
HRESULT CSwitchInputPin::ReceiveCanBlock() {
    ComPtr<IMemInputPin> peer = m_switch->m_pOutput[m_stream]->PeerInputPin();
    return peer ? peer->ReceiveCanBlock() : S_FALSE;
}

CSwitchOutputPin::CSwitchOutputPin(CAVSwitch* filter, HRESULT* phr, LPCWSTR name, int stream)
    : CBaseOutputPin("switch output", filter, &filter->m_csFilter, phr, name),
      m_switch(filter),
      m_stream(stream) {}

// The output has no type of its own to offer until its input is connected, so the input side has
// to be connected first.
HRESULT CSwitchOutputPin::CheckConnect(IPin* pin) {
    if (!m_switch->m_pInput[m_stream]->IsConnected()) return E_UNEXPECTED;
    return CBaseOutputPin::CheckConnect(pin);
}

// Samples are not converted, so only the very type of the input connection fits here.
HRESULT CSwitchOutputPin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    const CSwitchInputPin& in = *m_switch->m_pInput[m_stream];
    return in.IsConnected() && *type == in.CurrentMediaType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSwitchOutputPin::GetMediaType(int position, CMediaType* type) {
    if (position < 0) return E_INVALIDARG;
    const CSwitchInputPin& in = *m_switch->m_pInput[m_stream];
    if (position > 0 || !in.IsConnected()) return VFW_S_NO_MORE_ITEMS;
    *type = in.CurrentMediaType();
    return S_OK;
}

HRESULT CSwitchOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    // Samples pass as they came; the connection's allocator stays unused.
    props->cBuffers = 1;
    props->cbBuffer = 1;
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(props, &actual);
}

// ---------------------------------------------------------------------------
// Filter
// ---------------------------------------------------------------------------
CUnknown* CAVSwitch::CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* filter = new (std::nothrow) CAVSwitch(outer, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

// The stream index used for the array slot must equal the one given to the pin, because the pins
// find their counterpart through it.
CAVSwitch::CAVSwitch(IUnknown* outer, HRESULT* phr)
    : CBaseFilter("AV Switch", outer, &m_csFilter, CLSID_AVSwitch) {
    HRESULT hr = S_OK;
    m_pInput[kVideo] = std::make_unique<CSwitchInputPin>(this, &hr, u"Video In", kVideo);
    m_pInput[kAudio] = std::make_unique<CSwitchInputPin>(this, &hr, u"Audio In", kAudio);
    m_pOutput[kVideo] = std::make_unique<CSwitchOutputPin>(this, &hr, u"Video Out", kVideo);
    m_pOutput[kAudio] = std::make_unique<CSwitchOutputPin>(this, &hr, u"Audio Out", kAudio);
    if (phr) *phr = hr;
}

CAVSwitch::~CAVSwitch() = default;

HRESULT CAVSwitch::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IAVSwitch::kIID) return GetInterface(static_cast<IAVSwitch*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CAVSwitch::GetPin(int n) {
    switch (n) {
        case 0:
            return m_pInput[kVideo].get();
        case 1:
            return m_pInput[kAudio].get();
        case 2:
            return m_pOutput[kVideo].get();
        case 3:
            return m_pOutput[kAudio].get();
        default:
            return nullptr;
    }
}

// The current stream time in 100 ns units, the unit of the sample times it is later subtracted
// from.
REFERENCE_TIME CAVSwitch::Now() {
    REFERENCE_TIME t = 0;
    if (SUCCEEDED(StreamTime(&t))) return t;
    // No clock: the samples are not paced either; the monotonic clock is
    // the best measure of the span.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() /
           100;
}

// Only a start from stopped clears the spans; pausing a running filter keeps the time cut out so
// far. A switch that is closed at the start counts as closed since 0: opened at 5 s, it gives a
// span of 5 s, and a sample stamped 5 s goes out at 0.
HRESULT CAVSwitch::Pause() {
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped) {
        std::lock_guard pass(m_passLock);
        // Stream time starts again at 0.
        m_closedSpan = 0;
        m_closedAt = 0;
    }
    return CBaseFilter::Pause();
}

HRESULT CAVSwitch::GetPass(int16_t* pass) {
    if (!pass) return E_POINTER;
    // True is -1, with all bits set, as in the COM boolean; SetPass takes any value but 0 as open.
    std::lock_guard lock(m_passLock);
    *pass = m_pass ? int16_t{-1} : int16_t{0};
    return S_OK;
}

HRESULT CAVSwitch::SetPass(int16_t pass) {
    const bool open = pass != 0;
    // Read before taking m_passLock, so no clock call runs under the lock that Pass needs for each
    // sample.
    const REFERENCE_TIME now = Now();
    std::lock_guard lock(m_passLock);
    // Setting the same state again must change nothing: a second close would move m_closedAt
    // forward and lose part of the gap.
    if (open == m_pass) return S_OK;
    if (open) {
        // Gaps add up over the run. Closed at 10 s and opened at 14 s adds 4 s, so a sample
        // stamped 15 s leaves at 11 s; a later gap of 2 s makes the span 6 s. The comparison keeps
        // a clock reading earlier than the closing from shrinking the span.
        if (now > m_closedAt) m_closedSpan += now - m_closedAt;
    } else {
        m_closedAt = now;
    }
    m_pass = open;
    return S_OK;
}

// Called on the thread that delivers to the input pin. Dropped samples return S_OK, so the
// upstream filter keeps sending and the stream can resume when the switch opens.
HRESULT CAVSwitch::Pass(int stream, IMediaSample* sample) {
    REFERENCE_TIME span;
    {
        // The lock covers only the copy of the state. Held during Receive, a blocking peer would
        // stall SetPass and the other stream. A sample that has passed this point may therefore
        // still go out just after the switch closes.
        std::lock_guard lock(m_passLock);
        if (!m_pass) return S_OK;  // dropped
        span = m_closedSpan;
    }
    ComPtr<IMemInputPin> peer = m_pOutput[stream]->PeerInputPin();
    if (!peer) return S_OK;  // nothing behind this output
    if (span != 0) {
        REFERENCE_TIME start = 0, end = 0;
        const HRESULT timed = sample->GetTime(&start, &end);
        // A sample without times has nothing to shift and is delivered as it came. One with only a
        // start time keeps having no end, because the end value GetTime filled in is not a real
        // one.
        if (SUCCEEDED(timed)) {
            start -= span;
            end -= span;
            if (timed == VFW_S_NO_STOP_TIME)
                sample->SetTime(&start, nullptr);
            else
                sample->SetTime(&start, &end);
        }
    }
    return peer->Receive(sample);
}
