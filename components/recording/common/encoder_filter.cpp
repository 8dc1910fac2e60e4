/*
 * Moves samples from the delivering thread to an encoding thread and carries the end of the stream
 * across with them. Enqueue copies a sample into a Unit, WorkerMain takes units in order and gives
 * them to the derived encoder until a failure or the end, and DeliverPacket sends a packet on. End
 * of stream travels through the same queue as a marked unit, so it cannot overtake samples. The
 * first failure stays in m_failure, where the next Enqueue finds it and returns it upstream. Pause
 * opens the codec before the worker starts; Stop joins the worker before the codec closes.
 */
#include "encoder_filter.h"

#include <cstring>

#include "RecordingFilters.h"
#include "platform/threads.h"

namespace lumora::recording {

// ---------------------------------------------------------------------------
// Pins
// ---------------------------------------------------------------------------
CEncoderInputPin::CEncoderInputPin(CEncoderFilter* filter, HRESULT* phr)
    : CBaseInputPin("encoder input", filter, &filter->m_csFilter, phr, u"Input"),
      m_encoder(filter) {}

HRESULT CEncoderInputPin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    return m_encoder->CheckInputType(type);
}

HRESULT CEncoderInputPin::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    return m_encoder->Enqueue(sample);
}

HRESULT CEncoderInputPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_encoder->EnqueueEndOfStream();
}

HRESULT CEncoderInputPin::BeginFlush() {
    // The base class goes first: from then on new samples are turned away and do not refill the
    // queue once it is cleared. A unit the worker has already taken is not recalled.
    CBaseInputPin::BeginFlush();
    m_encoder->ClearQueue();
    return m_encoder->m_pOutput->DeliverBeginFlush();
}

HRESULT CEncoderInputPin::EndFlush() {
    CBaseInputPin::EndFlush();
    return m_encoder->m_pOutput->DeliverEndFlush();
}

CEncoderOutputPin::CEncoderOutputPin(CEncoderFilter* filter, HRESULT* phr)
    : CBaseOutputPin("encoder output", filter, &filter->m_csFilter, phr, u"Output"),
      m_encoder(filter) {}

HRESULT CEncoderOutputPin::CheckConnect(IPin* pin) {
    // The output type is derived from the input's, so the input has to be connected first.
    if (!m_encoder->m_pInput->IsConnected()) return E_UNEXPECTED;
    return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CEncoderOutputPin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    CMediaType ours;
    if (!m_encoder->m_pInput->IsConnected() ||
        FAILED(m_encoder->OutputType(m_encoder->InputType(), &ours)))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return *type == ours ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CEncoderOutputPin::GetMediaType(int position, CMediaType* type) {
    if (position < 0) return E_INVALIDARG;
    if (position > 0 || !m_encoder->m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return m_encoder->OutputType(m_encoder->InputType(), type);
}

HRESULT CEncoderOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    // Packets travel in samples of their own (CPacketSample); the
    // connection's allocator is kept small and unused.
    props->cBuffers = 1;
    props->cbBuffer = 1;
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(props, &actual);
}

// ---------------------------------------------------------------------------
// Filter
// ---------------------------------------------------------------------------
CEncoderFilter::CEncoderFilter(const char* name, IUnknown* outer, REFCLSID clsid, size_t maxQueued)
    : CBaseFilter(name, outer, &m_csFilter, clsid), m_maxQueued(maxQueued) {
    HRESULT hr = S_OK;
    m_pInput = std::make_unique<CEncoderInputPin>(this, &hr);
    m_pOutput = std::make_unique<CEncoderOutputPin>(this, &hr);
}

CEncoderFilter::~CEncoderFilter() {
    // The derived encoder has stopped the worker in its destructor (StopWorker).
}

void CEncoderFilter::StopWorker() {
    // Has to run while the derived object still exists: Stop and the worker call EncodeUnit,
    // FinishEncoder and CloseEncoder, which are pure virtual at this level.
    Stop();
}

CBasePin* CEncoderFilter::GetPin(int n) {
    if (n == 0) return m_pInput.get();
    if (n == 1) return m_pOutput.get();
    return nullptr;
}

HRESULT CEncoderFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped && m_pInput->IsConnected()) {
        HRESULT hr = OpenEncoder(InputType());
        if (FAILED(hr)) return hr;
        {
            // m_finish is still true after an earlier Stop. Left so, the worker would leave at
            // once and Enqueue would refuse every sample.
            std::lock_guard queue(m_queueLock);
            m_queue.clear();
            m_finish = false;
            m_failure = S_OK;
        }
        m_dropped = 0;
        m_droppedReported = 0;
        m_lastReport = std::chrono::steady_clock::now();
        hr = lumora::StartThread(m_worker, [this] { WorkerMain(); });
        if (FAILED(hr)) {
            CloseEncoder();
            return hr;
        }
        // The worker already runs when the pins become active, so the first sample has somewhere
        // to go. If this fails, the worker is joined before the codec it uses is closed.
        hr = CBaseFilter::Pause();
        if (FAILED(hr)) {
            {
                std::lock_guard queue(m_queueLock);
                m_finish = true;
            }
            m_wake.notify_all();
            m_worker.join();
            CloseEncoder();
        }
        return hr;
    }
    return CBaseFilter::Pause();
}

HRESULT CEncoderFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    if (m_worker.joinable()) {
        {
            std::lock_guard queue(m_queueLock);
            m_finish = true;
        }
        m_wake.notify_all();
        m_worker.join();
        // With the worker gone this thread may touch the report fields, and drops from the last
        // second still get reported.
        ReportDrops(true);
        CloseEncoder();
    }
    return CBaseFilter::Stop();
}

HRESULT CEncoderFilter::Enqueue(IMediaSample* sample) {
    BYTE* data = nullptr;
    const LONG length = sample->GetActualDataLength();
    if (FAILED(sample->GetPointer(&data)) || !data || length < 0 || length > sample->GetSize())
        return S_OK;  // nothing readable: skip it
    REFERENCE_TIME start = 0, end = 0;
    const HRESULT timeHr = sample->GetTime(&start, &end);

    std::unique_lock lock(m_queueLock);
    if (FAILED(m_failure)) return m_failure;
    if (m_finish) return S_FALSE;
    // A full queue still answers S_OK, so upstream keeps delivering. With a limit of 8 and 8 units
    // waiting, the ninth sample is lost and the queued ones stay.
    if (m_queue.size() >= m_maxQueued) {
        ++m_dropped;
        return S_OK;
    }
    Unit unit;
    if (!m_spare.empty()) {
        unit = std::move(m_spare.back());
        m_spare.pop_back();
    }
    lock.unlock();
    // Copied outside the lock: the worker must never wait for a copy.
    try {
        unit.bytes.assign(data, data + length);
    } catch (const std::bad_alloc&) {
        // A copy that finds no memory counts as a drop too, and the stream goes on.
        ++m_dropped;
        return S_OK;
    }
    unit.timed = SUCCEEDED(timeHr);
    unit.start = start;
    unit.end = end;
    unit.endOfStream = false;
    lock.lock();
    m_queue.push_back(std::move(unit));
    lock.unlock();
    m_wake.notify_one();
    return S_OK;
}

HRESULT CEncoderFilter::EnqueueEndOfStream() {
    {
        std::lock_guard lock(m_queueLock);
        // Once m_finish is set the worker ends the stream by itself. The queue limit is not
        // applied to the marker, since losing it would hold back the end of stream until Stop.
        if (m_finish) return S_OK;
        Unit unit;
        unit.endOfStream = true;
        m_queue.push_back(std::move(unit));
    }
    m_wake.notify_one();
    return S_OK;
}

void CEncoderFilter::ClearQueue() {
    std::lock_guard lock(m_queueLock);
    m_queue.clear();
}

HRESULT CEncoderFilter::DeliverPacket(const uint8_t* data, size_t size, REFERENCE_TIME start,
                                      REFERENCE_TIME end, bool keyFrame) {
    ComPtr<IMemInputPin> peer = m_pOutput->PeerInputPin();
    if (!peer) return VFW_E_NOT_CONNECTED;
    // The sample holds its own copy of the bytes, so the encoder may reuse `data` after this call,
    // however long the peer keeps the sample.
    ComPtr<IMediaSample> sample = CPacketSample::Create(data, size);
    if (!sample) return E_OUTOFMEMORY;
    sample->SetTime(&start, &end);
    sample->SetSyncPoint(keyFrame ? TRUE : FALSE);
    return peer->Receive(sample.Get());
}

void CEncoderFilter::WorkerMain() {
    bool ended = false;  // end of stream handed down
    std::unique_lock lock(m_queueLock);
    for (;;) {
        m_wake.wait(lock, [&] { return m_finish || !m_queue.empty(); });
        if (m_queue.empty()) break;  // finishing, and everything is encoded
        Unit unit = std::move(m_queue.front());
        m_queue.pop_front();
        const bool failed = FAILED(m_failure);
        lock.unlock();

        HRESULT hr = S_OK;
        if (!failed && !ended) {
            if (unit.endOfStream) {
                hr = FinishEncoder();
                // Goes out even if FinishEncoder failed, so that downstream is not left waiting
                // for the end.
                m_pOutput->DeliverEndOfStream();
                ended = true;
            } else {
                hr = EncodeUnit(unit);
            }
        }
        ReportDrops(false);

        lock.lock();
        if (FAILED(hr) && SUCCEEDED(m_failure)) m_failure = hr;
        if (!unit.endOfStream && m_spare.size() < kSpareUnits) m_spare.push_back(std::move(unit));
    }
    const bool failed = FAILED(m_failure);
    lock.unlock();
    // No marker was handled, because of Stop or a failure. Downstream still gets its end of
    // stream, but the codec is asked for its remainder only if nothing failed.
    if (!ended) {
        if (!failed) FinishEncoder();
        m_pOutput->DeliverEndOfStream();
    }
}

// Posts the running total, at most once a second unless `final`. If 3 samples are lost 0.2 s after
// the start and 2 more at 0.7 s, the first call after a full second posts 5.
void CEncoderFilter::ReportDrops(bool final) {
    const uint64_t dropped = m_dropped;
    if (dropped == m_droppedReported) return;
    const auto now = std::chrono::steady_clock::now();
    if (!final && now - m_lastReport < std::chrono::seconds(1)) return;
    m_lastReport = now;
    m_droppedReported = dropped;
    NotifyEvent(EC_RECORDING_SAMPLES_DROPPED, static_cast<LONG_PTR>(dropped), 0);
}

}  // namespace lumora::recording
