#include "audio_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lumora::devices {

CMediaType MakeAudioType(const AudioFormat& format) {
    CMediaType type(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    if (!wfx) return CMediaType();
    *wfx = WAVEFORMATEX{};
    wfx->wFormatTag = WAVE_FORMAT_PCM;
    wfx->nChannels = static_cast<WORD>(format.channels);
    wfx->nSamplesPerSec = static_cast<DWORD>(format.rate);
    wfx->wBitsPerSample = 16;
    wfx->nBlockAlign = static_cast<WORD>(format.channels * 2);
    wfx->nAvgBytesPerSec = wfx->nSamplesPerSec * wfx->nBlockAlign;
    type.SetSampleSize(wfx->nBlockAlign);
    return type;
}

size_t AudioBufferFrames(const AudioFormat& format) {
    return static_cast<size_t>(std::max<int64_t>(1, format.rate * kAudioBufferTime / UNITS));
}

CAudioStream::CAudioStream(HRESULT* phr, CSource* filter, std::vector<AudioFormat> formats)
    : CSourceStream("Capture", phr, filter, u"Capture"), formats_(std::move(formats)) {}

std::optional<AudioFormat> CAudioStream::FormatOf(const AM_MEDIA_TYPE* type) const {
    if (!type || type->majortype != MEDIATYPE_Audio || type->subtype != MEDIASUBTYPE_PCM ||
        type->formattype != FORMAT_WaveFormatEx || !type->pbFormat ||
        type->cbFormat < sizeof(WAVEFORMATEX))
        return std::nullopt;
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, type->pbFormat, sizeof wfx);
    if (wfx.wFormatTag != WAVE_FORMAT_PCM || wfx.wBitsPerSample != 16 ||
        wfx.nBlockAlign != wfx.nChannels * 2)
        return std::nullopt;
    for (const AudioFormat& f : formats_)
        if (static_cast<DWORD>(f.rate) == wfx.nSamplesPerSec && f.channels == wfx.nChannels)
            return f;
    return std::nullopt;
}

HRESULT CAudioStream::GetMediaType(int position, CMediaType* type) {
    if (!type) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    if (static_cast<size_t>(position) >= formats_.size()) return VFW_S_NO_MORE_ITEMS;
    *type = MakeAudioType(formats_[static_cast<size_t>(position)]);
    return type->IsValid() ? S_OK : E_OUTOFMEMORY;
}

HRESULT CAudioStream::CheckMediaType(const CMediaType* type) {
    return FormatOf(type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAudioStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    if (!allocator || !props) return E_POINTER;
    const std::optional<AudioFormat> format = FormatOf(&CurrentMediaType());
    if (!format) return E_UNEXPECTED;
    const auto bytes = static_cast<LONG>(AudioBufferFrames(*format) * format->channels * 2);
    ALLOCATOR_PROPERTIES want = *props;
    // A tenth of a second in flight: an encoder that takes a moment does
    // not make the device overrun.
    want.cBuffers = std::max<LONG>(want.cBuffers, 5);
    want.cbBuffer = std::max(want.cbBuffer, bytes);
    want.cbAlign = std::max<LONG>(want.cbAlign, 1);
    ALLOCATOR_PROPERTIES actual;
    if (HRESULT hr = allocator->SetProperties(&want, &actual); FAILED(hr)) return hr;
    return actual.cbBuffer >= bytes && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

HRESULT CAudioStream::OnThreadCreate() {
    const std::optional<AudioFormat> format = FormatOf(&CurrentMediaType());
    if (!format || !Open(*format)) return E_FAIL;
    format_ = *format;
    frames_ = AudioBufferFrames(format_);
    pcm_.assign(frames_ * static_cast<size_t>(format_.channels), 0);
    paced_ = Paced();
    lost_ = false;
    anchored_ = Generated();
    discontinuity_ = true;
    position_ = 0;
    anchor_ = 0;
    return S_OK;
}

HRESULT CAudioStream::OnThreadStartPlay() {
    playStart_ = MonotonicTime() - TimeOf(position_);
    if (!Generated() && !lost_) {
        Restart();
        anchored_ = false;
    }
    return S_OK;
}

HRESULT CAudioStream::OnThreadDestroy() {
    Close();
    return S_OK;
}

REFERENCE_TIME CAudioStream::Now(bool* clocked) {
    REFERENCE_TIME t = 0;
    const bool fromClock = SUCCEEDED(m_pFilter->StreamTime(&t));
    if (clocked) *clocked = fromClock;
    return fromClock ? t : MonotonicTime() - playStart_;
}

REFERENCE_TIME CAudioStream::TimeOf(uint64_t position) const {
    return anchor_ + static_cast<REFERENCE_TIME>(position) * UNITS / format_.rate;
}

// Waits until stream time `due`, but never more than two buffers' worth,
// whatever the clock does, so that Stop is not held up.
void CAudioStream::WaitForTime(REFERENCE_TIME due) {
    const REFERENCE_TIME giveUp = MonotonicTime() + 2 * kAudioBufferTime;
    for (REFERENCE_TIME now = Now(); now < due && MonotonicTime() < giveUp; now = Now()) {
        const REFERENCE_TIME wait = std::min(due - now, 10 * MILLISECONDS);
        if (WaitForStop(static_cast<DWORD>(std::max<REFERENCE_TIME>(1, wait / MILLISECONDS))))
            return;
    }
}

void CAudioStream::ReportLost() {
    // The graph keeps a reference to the filter with the event.
    m_pFilter->NotifyEvent(EC_DEVICE_LOST,
                           reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pFilter)), 0);
}

// A made-up buffer, or silence for a lost device: at its time on the clock.
void CAudioStream::Generate(std::span<int16_t> pcm) {
    if (paced_ || lost_) {
        // Far behind (a pause, a slow consumer): skip the missed buffers
        // rather than sending a burst of old ones.
        const REFERENCE_TIME now = Now();
        if (now > TimeOf(position_ + frames_) + 2 * kAudioBufferTime && now > anchor_) {
            const auto buffers = static_cast<uint64_t>((now - anchor_) / kAudioBufferTime);
            position_ = std::max(position_, buffers * frames_);
            discontinuity_ = true;
        }
        WaitForTime(TimeOf(position_ + frames_));
    }
    if (!lost_) Read(position_, pcm, MonotonicTime());
}

void CAudioStream::CaptureFromDevice(std::span<int16_t> pcm) {
    // The device has until a little after the graph expects the buffer
    // complete; then the buffer is silence, so that a stalled device still
    // yields a stream that keeps time.
    REFERENCE_TIME wait = 10 * kAudioBufferTime;
    if (anchored_) wait = TimeOf(position_ + frames_) + 5 * kAudioBufferTime - Now();
    wait = std::clamp(wait, 5 * MILLISECONDS, 10 * kAudioBufferTime);
    const Capture got = Read(position_, pcm, MonotonicTime() + wait);
    if (got != Capture::kOk) std::fill(pcm.begin(), pcm.end(), int16_t{0});
    if (got == Capture::kLost) {
        lost_ = true;
        ReportLost();
    }
    // The buffer is complete now: anchor the times there, or again when the
    // device's clock has drifted too far from the graph's.
    bool clocked = false;
    const REFERENCE_TIME late = Now(&clocked) - TimeOf(position_ + frames_);
    if (!anchored_ || (clocked && std::abs(late) > kAudioResyncLimit)) {
        const REFERENCE_TIME elapsed = TimeOf(position_) - anchor_;
        anchor_ = std::max(anchor_ + late, -elapsed);  // never before stream time 0
        anchored_ = true;
        discontinuity_ = true;
    }
}

HRESULT CAudioStream::FillBuffer(IMediaSample* sample) {
    if (frames_ == 0) return E_UNEXPECTED;
    BYTE* bits = nullptr;
    if (FAILED(sample->GetPointer(&bits)) || !bits) return E_POINTER;
    const size_t bytes = pcm_.size() * sizeof(int16_t);
    if (static_cast<size_t>(std::max<LONG>(sample->GetSize(), 0)) < bytes) return E_UNEXPECTED;
    // Samples are made in an aligned buffer: the allocator promises no
    // alignment.
    std::span<int16_t> pcm(pcm_);
    std::fill(pcm.begin(), pcm.end(), int16_t{0});
    if (Generated() || lost_)
        Generate(pcm);
    else
        CaptureFromDevice(pcm);

    std::memcpy(bits, pcm.data(), bytes);
    sample->SetActualDataLength(static_cast<LONG>(bytes));
    REFERENCE_TIME start = TimeOf(position_), end = TimeOf(position_ + frames_);
    sample->SetTime(&start, &end);
    LONGLONG mstart = static_cast<LONGLONG>(position_), mend = mstart + static_cast<LONGLONG>(frames_);
    sample->SetMediaTime(&mstart, &mend);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(discontinuity_ ? TRUE : FALSE);
    discontinuity_ = false;
    position_ += frames_;
    return S_OK;
}

}  // namespace lumora::devices
