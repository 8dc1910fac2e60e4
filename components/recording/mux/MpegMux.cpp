/*
 * Turns encoded samples from two input pins into one byte stream on the output pin. An accepted
 * sample runs from the pin's Receive to CMpegMux::Write and into the ProgramStreamWriter, whose
 * sink calls back into WriteBytes to wrap the bytes and hand them to the connected peer. Pause
 * from stopped builds a writer, registers the connected inputs and writes the header. FinishLocked
 * ends the stream, either when the last open input ends or at Stop. Under m_muxLock the code
 * shares the writer, the stream indices, the count of open inputs and m_failure, which holds the
 * first error of a run.
 */
#include "MpegMux.h"

#include <new>

using lumora::recording::CPacketSample;
using lumora::recording::ProgramStreamWriter;

// ---------------------------------------------------------------------------
// Pins
// ---------------------------------------------------------------------------
CMuxInputPin::CMuxInputPin(CMpegMux* mux, HRESULT* phr, LPCWSTR name, bool video)
    : CBaseInputPin("mux input", mux, mux->FilterLock(), phr, name), m_mux(mux), m_video(video) {}

// Besides the payload kind this checks the format block, because Pause later reads it without
// another test: VideoInfo() is dereferenced for the video stream, and the audio format is cast to
// WAVEFORMATEX. Loosening these checks would let Pause read a null or short block.
HRESULT CMuxInputPin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    const bool ok = m_video ? lumora::recording::IsEncodedVideo(*type)
                            : lumora::recording::IsEncodedAudio(*type);
    if (!ok) return VFW_E_TYPE_NOT_ACCEPTED;
    if (m_video && !type->VideoInfo()) return VFW_E_TYPE_NOT_ACCEPTED;
    if (!m_video && (!(type->formattype == FORMAT_WaveFormatEx) || !type->pbFormat ||
                     type->cbFormat < sizeof(WAVEFORMATEX)))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Only S_OK from the base class lets the sample through; S_FALSE is a success code too, but it
// means the sample is refused, so it goes back to the caller as it is.
HRESULT CMuxInputPin::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    return m_mux->Write(this, sample);
}

HRESULT CMuxInputPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_mux->EndOfInput(this);
}

// The pin offers exactly one type, at position 0, and accepts nothing but MPEG-2 program stream,
// also when the video is MPEG-1.
CMuxOutputPin::CMuxOutputPin(CMpegMux* mux, HRESULT* phr)
    : CBaseOutputPin("mux output", mux, mux->FilterLock(), phr, u"Output") {}

HRESULT CMuxOutputPin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    return type->majortype == MEDIATYPE_Stream && type->subtype == MEDIASUBTYPE_MPEG2_PROGRAM
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMuxOutputPin::GetMediaType(int position, CMediaType* type) {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *type = lumora::recording::ProgramStreamType();
    return S_OK;
}

HRESULT CMuxOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    // The bytes travel in CPacketSamples; this allocator stays unused.
    props->cBuffers = 1;
    // The smallest request that is still valid, since zero buffers or zero bytes could be refused
    // by an allocator.
    props->cbBuffer = 1;
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(props, &actual);
}

// ---------------------------------------------------------------------------
// Filter
// ---------------------------------------------------------------------------
CUnknown* CMpegMux::CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* filter = new (std::nothrow) CMpegMux(outer, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

// The three pins share one hr, so a failure reported by a pin's constructor reaches the creator
// through phr.
CMpegMux::CMpegMux(IUnknown* outer, HRESULT* phr)
    : CBaseFilter("Mpeg Mux", outer, &m_csFilter, CLSID_MpegMux) {
    HRESULT hr = S_OK;
    m_pVideo = std::make_unique<CMuxInputPin>(this, &hr, u"Video", true);
    m_pAudio = std::make_unique<CMuxInputPin>(this, &hr, u"Audio", false);
    m_pOutput = std::make_unique<CMuxOutputPin>(this, &hr);
    if (phr) *phr = hr;
}

CMpegMux::~CMpegMux() = default;

CBasePin* CMpegMux::GetPin(int n) {
    switch (n) {
        case 0:
            return m_pVideo.get();
        case 1:
            return m_pAudio.get();
        case 2:
            return m_pOutput.get();
        default:
            return nullptr;
    }
}

// The writer's sink, run inside Begin, Write or Finish and therefore with m_muxLock already held;
// taking that lock here would deadlock. The position becomes the sample time: 2048 bytes at
// position 4096 travel with start 4096 and end 6144.
HRESULT CMpegMux::WriteBytes(const uint8_t* data, size_t size, int64_t position) {
    ComPtr<IMemInputPin> peer = m_pOutput->PeerInputPin();
    if (!peer) return VFW_E_NOT_CONNECTED;
    ComPtr<IMediaSample> sample = CPacketSample::Create(data, size);
    if (!sample) return E_OUTOFMEMORY;
    REFERENCE_TIME start = position, end = position + static_cast<int64_t>(size);
    sample->SetTime(&start, &end);
    HRESULT hr = peer->Receive(sample.Get());
    // The writer tests its sink with FAILED, which S_FALSE would pass. A peer that refuses the
    // bytes that way is therefore reported as E_FAIL, or the stream would go on with a hole in it.
    return hr == S_OK ? S_OK : (FAILED(hr) ? hr : E_FAIL);
}

// Only the step from stopped starts a new stream. Pausing a running filter leaves the writer
// alone, so the header is not written a second time, and with neither input connected there is
// nothing to write.
HRESULT CMpegMux::Pause() {
    CAutoLock lock(&m_csFilter);
    if (m_State != State_Stopped) return CBaseFilter::Pause();
    if (!m_pVideo->IsConnected() && !m_pAudio->IsConnected()) return CBaseFilter::Pause();
    // Active output first, so the header can go downstream.
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) return hr;

    std::lock_guard mux(m_muxLock);
    // State of the previous run is cleared here, so an earlier failure does not block the new
    // stream. An index of -1 marks an input that is not connected.
    m_failure = S_OK;
    m_inputsOpen = 0;
    m_videoStream = m_audioStream = -1;
    try {
        m_writer = std::make_unique<ProgramStreamWriter>(
            [this](const uint8_t* d, size_t n, int64_t pos) { return WriteBytes(d, n, pos); });
    } catch (const std::bad_alloc&) {
        CBaseFilter::Stop();
        return E_OUTOFMEMORY;
    }
    if (m_pVideo->IsConnected()) {
        const CMediaType& type = m_pVideo->CurrentMediaType();
        const VIDEOINFOHEADER* vih = type.VideoInfo();
        m_videoStream =
            m_writer->AddVideo(type.subtype == MEDIASUBTYPE_MPEG1Payload, vih->bmiHeader.biWidth,
                               vih->bmiHeader.biHeight, vih->AvgTimePerFrame);
        ++m_inputsOpen;
    }
    if (m_pAudio->IsConnected()) {
        const auto* wfx =
            reinterpret_cast<const WAVEFORMATEX*>(m_pAudio->CurrentMediaType().Format());
        // The format gives bytes per second and the writer wants bits: 28000 becomes 224000.
        m_audioStream = m_writer->AddAudio(static_cast<int>(wfx->nSamplesPerSec), wfx->nChannels,
                                           static_cast<int>(wfx->nAvgBytesPerSec * 8));
        ++m_inputsOpen;
    }
    // Begin sends header bytes through WriteBytes, so a missing or failing peer can already show
    // up here; the filter then goes back to stopped and Pause returns the error.
    hr = m_writer->Begin();
    if (FAILED(hr)) {
        m_writer.reset();
        CBaseFilter::Stop();
    }
    return hr;
}

HRESULT CMpegMux::Stop() {
    CAutoLock lock(&m_csFilter);
    {
        // The stream is finished before the base class stops the pins, because the last bytes and
        // the end of stream still have to go out through the output pin.
        std::lock_guard mux(m_muxLock);
        FinishLocked();
        m_writer.reset();
    }
    return CBaseFilter::Stop();
}

// Samples without usable data or without a time are skipped with S_OK, so one of them does not end
// the recording. A writer error is kept in m_failure and returned for later samples of both
// inputs.
HRESULT CMpegMux::Write(CMuxInputPin* pin, IMediaSample* sample) {
    BYTE* data = nullptr;
    const LONG length = sample->GetActualDataLength();
    if (FAILED(sample->GetPointer(&data)) || !data || length <= 0 || length > sample->GetSize())
        return S_OK;
    REFERENCE_TIME start = 0, end = 0;
    if (FAILED(sample->GetTime(&start, &end))) return S_OK;  // no place in the stream
    std::lock_guard mux(m_muxLock);
    if (FAILED(m_failure)) return m_failure;
    // Once the last input has ended, FinishLocked has released the writer, and a late sample is
    // turned away here.
    if (!m_writer || !m_writer->Begun()) return VFW_E_WRONG_STATE;
    const int stream = pin->IsVideo() ? m_videoStream : m_audioStream;
    HRESULT hr = m_writer->Write(stream, data, static_cast<size_t>(length), start,
                                 sample->IsSyncPoint() == S_OK);
    if (FAILED(hr)) m_failure = hr;
    return hr;
}

HRESULT CMpegMux::EndOfInput(CMuxInputPin*) {
    std::lock_guard mux(m_muxLock);
    // With both inputs connected the count goes from 2 to 1 at the first end, and only the second
    // end finishes the stream. The test for more than 0 keeps the count from going negative.
    if (m_inputsOpen > 0 && --m_inputsOpen == 0) return FinishLocked();
    return S_OK;
}

// The caller holds m_muxLock. Releasing the writer makes a second call a no-op, so Stop after both
// inputs have ended writes no second end code. End of stream goes downstream only if the whole run
// was free of errors.
HRESULT CMpegMux::FinishLocked() {
    if (!m_writer || !m_writer->Begun()) return S_OK;
    const HRESULT hr = m_writer->Finish();
    m_writer.reset();
    if (FAILED(hr) && SUCCEEDED(m_failure)) m_failure = hr;
    if (SUCCEEDED(m_failure)) m_pOutput->DeliverEndOfStream();
    return hr;
}
