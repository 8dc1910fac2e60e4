#include "camera_stream.h"
#include "../video_capability.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/filters/frame_convert.h"

namespace lumora::devices {
namespace {

WORD BitCountOf(const GUID& subtype) {
    if (subtype == MEDIASUBTYPE_YUY2) return 16;
    return 24;  // RGB24, and what an MJPG picture decodes to
}

DWORD CompressionOf(const GUID& subtype) {
    if (subtype == MEDIASUBTYPE_YUY2) return MakeFourcc('Y', 'U', 'Y', '2');
    if (subtype == MEDIASUBTYPE_MJPG) return MakeFourcc('M', 'J', 'P', 'G');
    return BI_RGB;
}

// Bytes of an uncompressed picture; for MJPG the size a webcam announces
// (the frames themselves vary and are usually far smaller).
DWORD ImageSizeOf(const CameraCapability& cap) {
    const auto pixels = static_cast<DWORD>(cap.width) * static_cast<DWORD>(cap.height);
    if (cap.subtype == MEDIASUBTYPE_YUY2) return pixels * 2;
    if (cap.subtype == MEDIASUBTYPE_MJPG) return pixels * 3;
    return static_cast<DWORD>(video::Rgb24FrameSize(cap.width, cap.height));
}

}  // namespace

CMediaType MakeCameraType(const CameraCapability& cap) {
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&cap.subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih) return CMediaType();
    const DWORD image = ImageSizeOf(cap);
    vih->rcSource = vih->rcTarget = RECT{0, 0, cap.width, cap.height};
    vih->AvgTimePerFrame = cap.frameInterval;
    vih->dwBitRate = static_cast<DWORD>(
        std::min<uint64_t>(UINT32_MAX, uint64_t{image} * 8 * UNITS / cap.frameInterval));
    BITMAPINFOHEADER& bmi = vih->bmiHeader;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = cap.width;
    bmi.biHeight = cap.height;
    bmi.biPlanes = 1;
    bmi.biBitCount = BitCountOf(cap.subtype);
    bmi.biCompression = CompressionOf(cap.subtype);
    bmi.biSizeImage = image;
    if (cap.subtype == MEDIASUBTYPE_MJPG) {
        type.SetVariableSize();
        type.SetTemporalCompression(FALSE);
    } else {
        type.SetSampleSize(image);
    }
    return type;
}

CCameraStream::CCameraStream(HRESULT* phr, CSource* filter, std::vector<CameraCapability> caps,
                             size_t defaultCap)
    : CSourceStream("Capture", phr, filter, u"Capture"),
      caps_(std::move(caps)),
      default_(std::min(defaultCap, caps_.empty() ? size_t{0} : caps_.size() - 1)) {}

HRESULT CCameraStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

std::optional<size_t> CCameraStream::FindCapability(const AM_MEDIA_TYPE* type) const {
    return lumora::FindVideoCapability(type, caps_);
}

// Position 0 is the chosen format (or the default); without a choice the
// other capabilities follow in their order.
HRESULT CCameraStream::GetMediaType(int position, CMediaType* type) {
    if (!type) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    std::optional<size_t> chosen;
    {
        CAutoLock lock(&m_cSharedState);
        chosen = chosen_;
    }
    size_t index;
    if (position == 0) {
        index = chosen.value_or(default_);
    } else {
        if (chosen) return VFW_S_NO_MORE_ITEMS;
        index = static_cast<size_t>(position) <= default_ ? static_cast<size_t>(position) - 1
                                                          : static_cast<size_t>(position);
        if (index >= caps_.size()) return VFW_S_NO_MORE_ITEMS;
    }
    *type = MakeCameraType(caps_[index]);
    return type->IsValid() ? S_OK : E_OUTOFMEMORY;
}

HRESULT CCameraStream::CheckMediaType(const CMediaType* type) {
    const std::optional<size_t> index = FindCapability(type);
    if (!index) return VFW_E_TYPE_NOT_ACCEPTED;
    CAutoLock lock(&m_cSharedState);
    if (chosen_ && *chosen_ != *index) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CCameraStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    if (!allocator || !props) return E_POINTER;
    const std::optional<size_t> index = FindCapability(&CurrentMediaType());
    if (!index) return E_UNEXPECTED;
    return lumora::RequestFrameBuffers(allocator, *props, MaxFrameSize(caps_[*index]));
}

HRESULT CCameraStream::OnThreadCreate() {
    streaming_ = FindCapability(&CurrentMediaType());
    if (!streaming_ || !StartFormat(caps_[*streaming_])) return E_FAIL;
    paced_ = Paced();
    next_ = 0;
    first_ = true;
    return S_OK;
}

HRESULT CCameraStream::OnThreadStartPlay() {
    playStart_ = MonotonicTime() -
                 static_cast<REFERENCE_TIME>(next_) * caps_[streaming_.value_or(0)].frameInterval;
    return S_OK;
}

REFERENCE_TIME CCameraStream::Now() {
    REFERENCE_TIME t = 0;
    if (SUCCEEDED(m_pFilter->StreamTime(&t))) return t;
    return MonotonicTime() - playStart_;
}

HRESULT CCameraStream::FillBuffer(IMediaSample* sample) {
    if (!streaming_) return E_UNEXPECTED;
    const CameraCapability& cap = caps_[*streaming_];
    const REFERENCE_TIME period = cap.frameInterval;
    if (paced_) {
        REFERENCE_TIME now = Now();
        // Far behind (a pause, a slow consumer): skip the missed frames
        // rather than sending a burst of old ones.
        if (now > static_cast<REFERENCE_TIME>(next_ + 2) * period && now > 0)
            next_ = std::max<uint64_t>(next_, static_cast<uint64_t>(now / period));
        const REFERENCE_TIME due = static_cast<REFERENCE_TIME>(next_) * period;
        // Never more than two periods of waiting, whatever the clock does,
        // so that Stop is not held up.
        const REFERENCE_TIME giveUp = MonotonicTime() + 2 * period;
        while (now < due && MonotonicTime() < giveUp) {
            const REFERENCE_TIME wait = std::min(due - now, 10 * MILLISECONDS);
            std::this_thread::sleep_for(std::chrono::microseconds(wait / 10));
            now = Now();
        }
    }

    BYTE* bits = nullptr;
    if (FAILED(sample->GetPointer(&bits)) || !bits) return E_POINTER;
    REFERENCE_TIME start = static_cast<REFERENCE_TIME>(next_) * period;
    REFERENCE_TIME end = start + period;
    const size_t bytes =
        Produce(next_, start, {bits, static_cast<size_t>(std::max<LONG>(sample->GetSize(), 0))});
    if (bytes == 0) return FrameError();
    sample->SetActualDataLength(static_cast<LONG>(bytes));
    sample->SetTime(&start, &end);
    LONGLONG mstart = static_cast<LONGLONG>(next_), mend = mstart + 1;
    sample->SetMediaTime(&mstart, &mend);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(first_ ? TRUE : FALSE);
    first_ = false;
    ++next_;
    return S_OK;
}

HRESULT CCameraStream::SetFormat(AM_MEDIA_TYPE* type) {
    std::optional<size_t> index;
    if (type) {
        index = FindCapability(type);
        if (!index) return VFW_E_INVALIDMEDIATYPE;
    }
    std::optional<size_t> previous;
    ComPtr<IPin> peer;
    {
        CAutoLock filterLock(m_pLock);
        if (!IsStopped()) return VFW_E_NOT_STOPPED;
        {
            CAutoLock lock(&m_cSharedState);
            previous = chosen_;
            chosen_ = index;
        }
        if (!IsConnected()) return S_OK;
        // Connected in the same format: nothing to do.
        if (index && FindCapability(&CurrentMediaType()) == index) return S_OK;
        peer = GetConnected();
    }
    // Connected in another format: the pin reconnects through the graph, if
    // the downstream pin takes the new one. The graph lock comes before the
    // filter lock, so the filter lock is not held here.
    HRESULT hr = VFW_E_NOT_IN_GRAPH;
    const CMediaType next = MakeCameraType(caps_[index.value_or(default_)]);
    if (peer->QueryAccept(&next) != S_OK)
        hr = VFW_E_INVALIDMEDIATYPE;
    else if (IFilterGraph* graph = m_pFilter->GetFilterGraph())
        hr = graph->Reconnect(this);
    if (FAILED(hr)) {
        CAutoLock lock(&m_cSharedState);
        chosen_ = previous;
    }
    return hr;
}

HRESULT CCameraStream::GetFormat(AM_MEDIA_TYPE** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    CAutoLock filterLock(m_pLock);
    CMediaType current;
    if (IsConnected()) {
        current = CurrentMediaType();
    } else {
        CAutoLock lock(&m_cSharedState);
        current = MakeCameraType(caps_[chosen_.value_or(default_)]);
    }
    *type = CreateMediaType(&current);
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CCameraStream::GetNumberOfCapabilities(int* count, int* size) {
    if (!count || !size) return E_POINTER;
    *count = static_cast<int>(caps_.size());
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

HRESULT CCameraStream::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
    if (!type || !caps) return E_POINTER;
    *type = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= caps_.size()) return S_FALSE;
    const CameraCapability& cap = caps_[static_cast<size_t>(index)];
    const CMediaType mt = MakeCameraType(cap);
    *type = CreateMediaType(&mt);
    if (!*type) return E_OUTOFMEMORY;

    VIDEO_STREAM_CONFIG_CAPS c{};
    c.guid = FORMAT_VideoInfo;
    c.InputSize = SIZE{cap.width, cap.height};
    c.MinCroppingSize = c.MaxCroppingSize = c.InputSize;
    c.CropGranularityX = c.CropGranularityY = 1;
    c.CropAlignX = c.CropAlignY = 1;
    c.MinOutputSize = c.MaxOutputSize = c.InputSize;
    c.OutputGranularityX = c.OutputGranularityY = 1;
    c.MinFrameInterval = c.MaxFrameInterval = cap.frameInterval;
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
    c.MinBitsPerSecond = c.MaxBitsPerSecond =
        static_cast<LONG>(std::min<DWORD>(vih->dwBitRate, INT32_MAX));
    std::memcpy(caps, &c, sizeof c);
    return S_OK;
}

}  // namespace lumora::devices
