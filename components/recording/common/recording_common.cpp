/*
 * Builds the heap samples that carry encoded data and the media types that describe it between
 * filters. Create copies the caller's bytes into a sample that frees itself on its last Release.
 * The audio type built here passes IsEncodedAudio; for video the caller picks the subtype, and
 * IsEncodedVideo accepts just two.
 */
#include "recording_common.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace lumora::recording {

CPacketSample::CPacketSample(std::vector<BYTE> bytes)
    : CMediaSample("packet", nullptr, nullptr, 0), m_bytes(std::move(bytes)) {
    // Set here and not through the base constructor, which runs before m_bytes exists.
    SetPointer(m_bytes.data(), static_cast<LONG>(m_bytes.size()));
}

ComPtr<IMediaSample> CPacketSample::Create(const void* data, size_t size) {
    // Sample lengths are LONG, so a larger size could not be expressed.
    if (size > static_cast<size_t>(INT32_MAX)) return nullptr;
    try {
        std::vector<BYTE> bytes(size);
        if (size) std::memcpy(bytes.data(), data, size);
        return ComPtr<IMediaSample>(new CPacketSample(std::move(bytes)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

ULONG CPacketSample::Release() {
    // No allocator takes this sample back, so the last reference deletes it. The acq_rel order
    // lets the deleting thread see what others did before they let go.
    const ULONG left = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

CMediaType EncodedVideoType(const GUID& subtype, int width, int height,
                            REFERENCE_TIME framePeriod) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetVariableSize();
    mt.SetTemporalCompression(TRUE);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    // Without memory for the format block the type is returned without one, and the caller gets no
    // other sign of it.
    if (vih) {
        // In 100 ns units: 25 frames a second give 400000.
        vih->AvgTimePerFrame = framePeriod;
        vih->rcSource = RECT{0, 0, width, height};
        vih->rcTarget = vih->rcSource;
        vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih->bmiHeader.biWidth = width;
        vih->bmiHeader.biHeight = height;
        vih->bmiHeader.biPlanes = 1;
    }
    return mt;
}

CMediaType EncodedAudioType(int sampleRate, int channels, int bitRate) {
    CMediaType mt(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG1AudioPayload);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetVariableSize();
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    if (wfx) {
        wfx->wFormatTag = WAVE_FORMAT_MPEG;
        wfx->nChannels = static_cast<WORD>(channels);
        wfx->nSamplesPerSec = static_cast<DWORD>(sampleRate);
        // Bytes a second: 192000 bit/s gives 24000.
        wfx->nAvgBytesPerSec = static_cast<DWORD>(bitRate / 8);
        wfx->nBlockAlign = 1;
    }
    return mt;
}

CMediaType ProgramStreamType() {
    CMediaType mt(&MEDIATYPE_Stream);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
    mt.SetFormatType(&FORMAT_None);
    mt.SetVariableSize();
    return mt;
}

bool IsEncodedVideo(const AM_MEDIA_TYPE& type) {
    return type.majortype == MEDIATYPE_Video &&
           (type.subtype == MEDIASUBTYPE_MPEG2_VIDEO || type.subtype == MEDIASUBTYPE_MPEG1Payload);
}

bool IsEncodedAudio(const AM_MEDIA_TYPE& type) {
    return type.majortype == MEDIATYPE_Audio && (type.subtype == MEDIASUBTYPE_MPEG1AudioPayload ||
                                                 type.subtype == MEDIASUBTYPE_MPEG1Audio);
}

}  // namespace lumora::recording
