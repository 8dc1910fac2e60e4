/*
 * Accepts RGB24 video and passes each rendered sample to the sender, together with a reference
 * that keeps its memory alive. One parser judges the type when it is offered, when it is set and
 * when a sample brings a new one; the result is stored under a lock and copied out for each frame.
 * End of stream, or a run without a connected input, asks the sender for its placeholder before
 * the base class continues.
 */
#include "VideoSend.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/threads.h"

using lumora::videosend::FrameView;

CUnknown* CVideoSendFilter::CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* filter = new (std::nothrow) CVideoSendFilter(outer, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

lumora::videosend::SenderOptions CVideoSendFilter::DefaultOptions() {
    lumora::videosend::SenderOptions options;
    // A variable that is set but empty counts as not set, and the default device stays.
    if (const char* path = std::getenv("LUMORA_VIRTUAL_CAMERA"); path && *path)
        options.device = path;
    options.pipewire =
        lumora::videosend::PipeWireCameraWanted(std::getenv("LUMORA_PIPEWIRE_CAMERA"));
    return options;
}

CVideoSendFilter::CVideoSendFilter(IUnknown* outer, HRESULT* phr,
                                   std::unique_ptr<lumora::videosend::DeviceIo> io,
                                   lumora::videosend::SenderOptions options)
    : CBaseRenderer(CLSID_VideoSendFilter, "Video Send Filter", outer, phr),
      m_sender(std::make_unique<lumora::videosend::VirtualCameraSender>(
          io ? std::move(io) : lumora::videosend::SystemDeviceIo(), std::move(options))) {}

// Reads size, row order and frame time from a type, or gives nullopt. The block's length is
// checked before the cast, so the header is never read past its end.
std::optional<CVideoSendFilter::Format> CVideoSendFilter::FormatOf(const AM_MEDIA_TYPE& type) {
    if (!(type.majortype == MEDIATYPE_Video) || !(type.subtype == MEDIASUBTYPE_RGB24) ||
        !(type.formattype == FORMAT_VideoInfo) || !type.pbFormat ||
        type.cbFormat < sizeof(VIDEOINFOHEADER))
        return std::nullopt;
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    const BITMAPINFOHEADER& bmi = vih->bmiHeader;
    // INT32_MIN is refused by itself because negating it below would overflow. A height of -480
    // passes and becomes 480 rows, top-down.
    if (bmi.biBitCount != 24 || bmi.biCompression != BI_RGB || bmi.biWidth <= 0 ||
        bmi.biWidth > 16384 || bmi.biHeight == 0 || bmi.biHeight == INT32_MIN ||
        bmi.biHeight > 16384 || bmi.biHeight < -16384)
        return std::nullopt;
    return Format{bmi.biWidth, bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight, bmi.biHeight > 0,
                  vih->AvgTimePerFrame};
}

HRESULT CVideoSendFilter::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    return FormatOf(*type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVideoSendFilter::SetMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    std::lock_guard lock(m_formatLock);
    // A type that the parser refuses clears the format, and DoRenderSample then skips samples
    // until a usable one arrives.
    m_format = FormatOf(*type);
    return S_OK;
}

HRESULT CVideoSendFilter::DoRenderSample(IMediaSample* sample) {
    std::optional<Format> format;
    AM_MEDIA_TYPE* changed = nullptr;
    {
        std::lock_guard lock(m_formatLock);
        // A sample carries a type only when the format changes from that sample on, and the caller
        // has to free it. Storing the result even when it is nullopt keeps new data from being
        // read with the old size.
        if (sample->GetMediaType(&changed) == S_OK && changed) {
            m_format = FormatOf(*changed);
            DeleteMediaType(changed);
        }
        // Copied under the lock, so the rest of the method works on one consistent format without
        // holding it.
        format = m_format;
    }
    BYTE* data = nullptr;
    // Unusable samples are skipped with S_OK as well: every exit of this method reports success,
    // so one bad frame does not end the stream.
    if (!format || FAILED(sample->GetPointer(&data)) || !data) return S_OK;
    const LONG length = sample->GetActualDataLength();
    if (length <= 0) return S_OK;
    // The sender holds the sample itself until its writer has converted it.
    std::shared_ptr<IMediaSample> keep;
    // Making the shared_ptr can throw for want of memory. Its constructor then calls the deleter,
    // so the reference taken just before is given back on that path too.
    if (FAILED(lumora::NoThrow([&] {
            sample->AddRef();
            keep = std::shared_ptr<IMediaSample>(sample, [](IMediaSample* s) { s->Release(); });
        })))
        return S_OK;
    // `data` points into the sample's own buffer and stays valid only as long as `keep` or a copy
    // of it lives, so the two must travel together.
    m_sender->Submit(FrameView{std::move(keep), data, static_cast<size_t>(length), format->width,
                               format->height, format->bottom_up, format->time_per_frame});
    return S_OK;  // whatever becomes of the frame, the stream goes on
}

HRESULT CVideoSendFilter::EndOfStream() {
    m_sender->ShowPlaceholder();
    return CBaseRenderer::EndOfStream();
}

HRESULT CVideoSendFilter::Run(REFERENCE_TIME start) {
    // Nothing upstream (no camera at all): chat programs still get a picture.
    if (CBasePin* pin = GetPin(0); pin && !pin->IsConnected()) m_sender->ShowPlaceholder();
    return CBaseRenderer::Run(start);
}
