/*
 * Implements an output pin that offers a fixed list of video capabilities and lets the application
 * choose among them. SetFormat records a choice in chosen_, and GetMediaType and CheckMediaType
 * then narrow the negotiation to that capability, so a connected pin changes format by
 * reconnecting. Media types are built by MakeVideoType and mapped back to a list index by
 * FindCapability, which the accepting, buffer and format methods share. Where both locks are
 * needed, the filter lock is taken before m_cSharedState.
 */
#include "capture_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace lumora {
namespace {

// For the 4:2:0 formats 12 is an average: 8 bits of luma for each pixel, plus two 8-bit chroma
// samples shared by four pixels.
WORD BitCountOf(const GUID& subtype) {
    if (subtype == MEDIASUBTYPE_YUY2) return 16;
    if (subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_NV12) return 12;
    if (subtype == MEDIASUBTYPE_RGB32) return 32;
    return 24;  // RGB24, and what an MJPG picture decodes to
}

// The RGB subtypes are singled out because their Data1 is not a FOURCC.
DWORD CompressionOf(const GUID& subtype) {
    if (subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32) return BI_RGB;
    return subtype.Data1;  // the FOURCC of the subtype
}

// Bits a second of `bytes` every `interval`, as the 32-bit fields take them.
uint64_t BitRate(size_t bytes, REFERENCE_TIME interval, uint64_t limit) {
    // At least 1, so that a zero interval cannot divide by zero.
    const auto per = static_cast<uint64_t>(std::max<REFERENCE_TIME>(interval, 1));
    // A 614400-byte frame every 333333 units gives 614400 * 8 * 10000000 / 333333 = 147456147 bits
    // a second. The limit caps large, fast formats that would otherwise wrap in the narrower
    // field.
    return std::min<uint64_t>(limit, uint64_t{bytes} * 8 * UNITS / per);
}

}  // namespace

CMediaType MakeVideoType(const VideoCapability& cap, REFERENCE_TIME interval) {
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&cap.subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    // An empty type signals that memory ran out; GetMediaType recognises it with IsValid.
    if (!vih) return CMediaType();
    const auto image = static_cast<DWORD>(std::min<size_t>(cap.sampleBytes, UINT32_MAX));
    if (interval <= 0) interval = cap.defaultInterval;
    vih->rcSource = vih->rcTarget = RECT{0, 0, cap.width, cap.height};
    vih->AvgTimePerFrame = interval;
    vih->dwBitRate = static_cast<DWORD>(BitRate(image, interval, UINT32_MAX));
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
        // Each MJPG picture is compressed on its own, so every sample can be decoded without the
        // ones before it.
        type.SetTemporalCompression(FALSE);
    } else {
        type.SetSampleSize(image);
    }
    return type;
}

// An index past the end is clamped to the last capability: 5 with three entries becomes 2. The
// clamp reads caps_, not the moved-from parameter, and so relies on caps_ being declared before
// default_.
CCaptureStream::CCaptureStream(const char* objectName, HRESULT* phr, CSource* filter,
                               std::vector<VideoCapability> caps, size_t defaultCap)
    : CSourceStream(objectName, phr, filter, u"Capture"),
      caps_(std::move(caps)),
      default_(std::min(defaultCap, caps_.empty() ? size_t{0} : caps_.size() - 1)) {}

HRESULT CCaptureStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

// The format block is checked for kind and size before it is read as a VIDEOINFOHEADER. Heights
// are compared with their sign, so -480 does not match 480. The first match wins: a later entry
// with the same subtype and size can never be found, so all rates of one size belong in a single
// entry.
std::optional<size_t> CCaptureStream::FindCapability(const AM_MEDIA_TYPE* type) const {
    if (!type || type->majortype != MEDIATYPE_Video || type->formattype != FORMAT_VideoInfo ||
        !type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER))
        return std::nullopt;
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    for (size_t i = 0; i < caps_.size(); ++i) {
        if (caps_[i].subtype == type->subtype && caps_[i].width == vih->bmiHeader.biWidth &&
            caps_[i].height == vih->bmiHeader.biHeight)
            return i;
    }
    return std::nullopt;
}

REFERENCE_TIME CCaptureStream::IntervalAsked(const AM_MEDIA_TYPE* type, size_t cap) const {
    const VideoCapability& c = caps_[cap];
    if (type && type->pbFormat && type->cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const REFERENCE_TIME t =
            reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->AvgTimePerFrame;
        // A rate outside the range is replaced by the default, not moved to the nearest limit.
        // With a range of 333333 to 666666 and a default of 333333, asking for 1000000 yields
        // 333333.
        if (t > 0 && t >= c.minInterval && t <= c.maxInterval) return t;
    }
    return c.defaultInterval;
}

std::optional<CCaptureStream::Format> CCaptureStream::FormatOf(const AM_MEDIA_TYPE* type) const {
    const std::optional<size_t> cap = FindCapability(type);
    if (!cap) return std::nullopt;
    return Format{*cap, IntervalAsked(type, *cap)};
}

CCaptureStream::Format CCaptureStream::Wanted() {
    CAutoLock lock(&m_cSharedState);
    return chosen_.value_or(DefaultFormat());
}

// Position 0 is the chosen format (or the default); without a choice the
// other capabilities follow in their order.
HRESULT CCaptureStream::GetMediaType(int position, CMediaType* type) {
    if (!type) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    std::optional<Format> chosen;
    {
        // Copied once under the lock, so that both branches below see the same choice even if
        // SetFormat runs meanwhile.
        CAutoLock lock(&m_cSharedState);
        chosen = chosen_;
    }
    if (position == 0) {
        *type = TypeOf(chosen.value_or(DefaultFormat()));
    } else {
        if (chosen) return VFW_S_NO_MORE_ITEMS;
        const auto p = static_cast<size_t>(position);
        // Position 0 already gave the default, so it is skipped here. With four capabilities and
        // default_ 2, positions 1, 2 and 3 give indexes 0, 1 and 3, and position 4 ends the list.
        const size_t index = p <= default_ ? p - 1 : p;
        if (index >= caps_.size()) return VFW_S_NO_MORE_ITEMS;
        *type = MakeVideoType(caps_[index]);
    }
    return type->IsValid() ? S_OK : E_OUTOFMEMORY;
}

HRESULT CCaptureStream::CheckMediaType(const CMediaType* type) {
    const std::optional<size_t> index = FindCapability(type);
    if (!index) return VFW_E_TYPE_NOT_ACCEPTED;
    CAutoLock lock(&m_cSharedState);
    // Only the capability is compared. A type with another frame interval still passes, and
    // FormatOf settles which rate it means.
    if (chosen_ && chosen_->cap != *index) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Two buffers at least: one frame downstream, one being filled.
HRESULT CCaptureStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    if (!allocator || !props) return E_POINTER;
    const std::optional<size_t> index = FindCapability(&CurrentMediaType());
    if (!index) return E_UNEXPECTED;
    const size_t bytes = caps_[*index].sampleBytes;
    // The allocator's sizes are LONG, so a larger sample could not be expressed.
    if (bytes == 0 || bytes > static_cast<size_t>(INT32_MAX)) return E_FAIL;
    const auto frame = static_cast<LONG>(bytes);
    // Starts from the requested properties and only raises them, so a larger count or size is
    // kept.
    ALLOCATOR_PROPERTIES want = *props;
    want.cBuffers = std::max<LONG>(want.cBuffers, 2);
    want.cbBuffer = std::max(want.cbBuffer, frame);
    want.cbAlign = std::max<LONG>(want.cbAlign, 1);
    ALLOCATOR_PROPERTIES actual;
    if (HRESULT hr = allocator->SetProperties(&want, &actual); FAILED(hr)) return hr;
    // An allocator may succeed and still grant less than asked. A buffer smaller than the largest
    // sample is refused here, before streaming begins.
    return actual.cbBuffer >= frame && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

// A null type withdraws the choice and returns to the default. Unconnected, the choice is just
// stored for the next connection. The pin must be stopped.
HRESULT CCaptureStream::SetFormat(AM_MEDIA_TYPE* type) {
    std::optional<Format> next;
    std::optional<Format> previous;
    Format wanted{};
    ComPtr<IPin> peer;
    {
        CAutoLock filterLock(m_pLock);
        if (!IsStopped()) return VFW_E_NOT_STOPPED;
        if (type) {
            const std::optional<size_t> asked = FindCapability(type);
            if (!asked) return VFW_E_INVALIDMEDIATYPE;
            // The serving capability may differ from the one asked for, so the interval is checked
            // against the range of the one that will run.
            const size_t cap = ServingCapability(*asked);
            next = Format{cap, IntervalAsked(type, cap)};
        }
        {
            CAutoLock lock(&m_cSharedState);
            // The new choice is stored before reconnecting, because GetMediaType and
            // CheckMediaType read it during the negotiation. The old one is kept for a rollback.
            previous = chosen_;
            chosen_ = next;
        }
        if (!IsConnected()) return S_OK;
        // Connected in this very format (the default, after a null type):
        // nothing to do.
        wanted = Wanted();
        const CMediaType& current = CurrentMediaType();
        // The interval is compared too, so a change of rate alone also leads to a reconnection.
        if (FindCapability(&current) == wanted.cap && current.VideoInfo() &&
            current.VideoInfo()->AvgTimePerFrame == wanted.interval)
            return S_OK;
        // Holds the peer beyond the filter lock, for use in QueryAccept below.
        peer = GetConnected();
    }
    // Connected in another format: the pin reconnects through the graph, if
    // the downstream pin takes the new one. The graph lock comes before the
    // filter lock, so the filter lock is not held here.
    HRESULT hr = VFW_E_NOT_IN_GRAPH;
    const CMediaType proposed = TypeOf(wanted);
    // Compared with S_OK because a pin refuses with S_FALSE, which FAILED would not catch.
    if (peer->QueryAccept(&proposed) != S_OK)
        hr = VFW_E_INVALIDMEDIATYPE;
    else if (IFilterGraph* graph = m_pFilter->GetFilterGraph())
        hr = graph->Reconnect(this);
    // Restores the earlier choice, so that a refused format does not restrict later connections.
    if (FAILED(hr)) {
        CAutoLock lock(&m_cSharedState);
        chosen_ = previous;
    }
    return hr;
}

HRESULT CCaptureStream::GetFormat(AM_MEDIA_TYPE** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    CAutoLock filterLock(m_pLock);
    // The type of the connection takes precedence over the chosen one. The caller owns the copy
    // returned and must free it.
    const CMediaType current = IsConnected() ? CurrentMediaType() : TypeOf(Wanted());
    *type = CreateMediaType(&current);
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CCaptureStream::GetNumberOfCapabilities(int* count, int* size) {
    if (!count || !size) return E_POINTER;
    *count = static_cast<int>(caps_.size());
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

HRESULT CCaptureStream::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
    if (!type || !caps) return E_POINTER;
    *type = nullptr;
    // S_FALSE also passes SUCCEEDED, so a caller has to look at the code itself, or at the null
    // type, to notice the end of the list.
    if (index < 0 || static_cast<size_t>(index) >= caps_.size()) return S_FALSE;
    const VideoCapability& cap = caps_[static_cast<size_t>(index)];
    const CMediaType mt = MakeVideoType(cap);
    *type = CreateMediaType(&mt);
    if (!*type) return E_OUTOFMEMORY;

    VIDEO_STREAM_CONFIG_CAPS c{};
    c.guid = FORMAT_VideoInfo;
    c.InputSize = SIZE{cap.width, cap.height};
    // Minimum and maximum are equal throughout: the pin neither crops nor scales, and another size
    // is another capability.
    c.MinCroppingSize = c.MaxCroppingSize = c.InputSize;
    c.CropGranularityX = c.CropGranularityY = 1;
    c.CropAlignX = c.CropAlignY = 1;
    c.MinOutputSize = c.MaxOutputSize = c.InputSize;
    c.OutputGranularityX = c.OutputGranularityY = 1;
    c.MinFrameInterval = cap.minInterval;
    c.MaxFrameInterval = cap.maxInterval;
    // The longest interval gives the lowest bit rate and the shortest the highest, hence the
    // crossed names. The limit is INT32_MAX here because these fields are signed.
    c.MinBitsPerSecond = static_cast<LONG>(BitRate(cap.sampleBytes, cap.maxInterval, INT32_MAX));
    c.MaxBitsPerSecond = static_cast<LONG>(BitRate(cap.sampleBytes, cap.minInterval, INT32_MAX));
    // The caller's buffer is plain bytes, so the structure is filled locally and copied. It must
    // hold at least the size reported by GetNumberOfCapabilities.
    std::memcpy(caps, &c, sizeof c);
    return S_OK;
}

}  // namespace lumora
