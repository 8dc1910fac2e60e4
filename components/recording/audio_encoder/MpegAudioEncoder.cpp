/*
 * Connects the audio codec to the filter base class. PcmOf alone decides which input formats are
 * accepted, so the type check, the offered output type and the opening of the codec agree on them.
 * Units from the base then go to the codec, which hands finished packets back through a callback
 * to Deliver.
 */
#include "MpegAudioEncoder.h"

#include <new>
#include <optional>

namespace {

struct Pcm {
    int rate, channels;
};

// The format block is read only after its tag and its size, at least a WAVEFORMATEX, are
// confirmed. WAVE_FORMAT_EXTENSIBLE is refused even when it carries 16-bit PCM. The rate and
// channel limits match those of AudioCodec::Open, so a type accepted here is not turned down there
// for its range.
std::optional<Pcm> PcmOf(const AM_MEDIA_TYPE& type) {
    if (!(type.majortype == MEDIATYPE_Audio) || !(type.subtype == MEDIASUBTYPE_PCM) ||
        !(type.formattype == FORMAT_WaveFormatEx) || !type.pbFormat ||
        type.cbFormat < sizeof(WAVEFORMATEX))
        return std::nullopt;
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    if (wfx->wFormatTag != WAVE_FORMAT_PCM || wfx->wBitsPerSample != 16 || wfx->nChannels < 1 ||
        wfx->nChannels > 8 || wfx->nSamplesPerSec < 8000 || wfx->nSamplesPerSec > 192000)
        return std::nullopt;
    return Pcm{static_cast<int>(wfx->nSamplesPerSec), wfx->nChannels};
}

}  // namespace

CUnknown* CMpegAudioEncoder::CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* filter = new (std::nothrow) CMpegAudioEncoder(outer, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

CMpegAudioEncoder::CMpegAudioEncoder(IUnknown* outer, HRESULT* phr)
    : CEncoderFilter("Mpeg Audio Encoder", outer, CLSID_MpegAudioEncoder, kMaxQueuedBlocks) {
    if (phr) *phr = S_OK;
}

CMpegAudioEncoder::~CMpegAudioEncoder() {
    // Done here because m_codec and the overrides of this class are gone by the time the base
    // destructor runs.
    StopWorker();
}

HRESULT CMpegAudioEncoder::CheckInputType(const CMediaType* type) {
    return PcmOf(*type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMpegAudioEncoder::OutputType(const CMediaType& input, CMediaType* out) {
    // The input only decides acceptance; the type offered is the same for each accepted rate and
    // channel count, as the codec converts to it.
    if (!PcmOf(input)) return VFW_E_TYPE_NOT_ACCEPTED;
    *out = lumora::recording::EncodedAudioType(lumora::recording::kAudioRate,
                                               lumora::recording::kAudioChannels,
                                               lumora::recording::kAudioBitRate);
    return out->IsValid() ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMpegAudioEncoder::OpenEncoder(const CMediaType& input) {
    const std::optional<Pcm> pcm = PcmOf(input);
    if (!pcm) return VFW_E_TYPE_NOT_ACCEPTED;
    return m_codec.Open(pcm->rate, pcm->channels);
}

HRESULT CMpegAudioEncoder::Deliver(const uint8_t* data, size_t size, int64_t start, int64_t end) {
    return DeliverPacket(data, size, start, end, true);
}

HRESULT CMpegAudioEncoder::EncodeUnit(const Unit& unit) {
    return m_codec.Encode(
        unit.bytes.data(), unit.bytes.size(), unit.timed, unit.start,
        [this](const uint8_t* d, size_t n, int64_t s, int64_t e) { return Deliver(d, n, s, e); });
}

HRESULT CMpegAudioEncoder::FinishEncoder() {
    return m_codec.Finish(
        [this](const uint8_t* d, size_t n, int64_t s, int64_t e) { return Deliver(d, n, s, e); });
}

void CMpegAudioEncoder::CloseEncoder() {
    m_codec.Close();
}
