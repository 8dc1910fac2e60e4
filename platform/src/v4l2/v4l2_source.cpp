// The V4L2 source filter: capabilities and IAMStreamConfig on its capture
// pin, and the streaming thread that waits for frames and stamps them.
//
// Threads: IAMStreamConfig and the connection hooks run on the application
// thread under the filter lock; the chosen format is guarded by
// m_cSharedState as well, since GetMediaType may be asked without the
// filter lock. OnThreadCreate, FillBuffer, OnThreadStartPlay and
// OnThreadDestroy run on the streaming thread (OnThreadDestroy on the
// application thread when Stop leaves a stuck thread behind, which then
// calls no hook again). Inactive wakes the streaming thread through an
// eventfd so that Stop never waits for a poll timeout.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "../filters/create_object.h"
#include "../video_capability.h"
#include "platform/base/streams.h"
#include "platform/v4l2/v4l2_camera.h"
#include "platform/v4l2/v4l2_capture.h"

namespace lumora::v4l2 {
namespace {

struct Choice {
    size_t cap;
    REFERENCE_TIME interval;
};

class CV4l2Stream final : public CSourceStream, public IAMStreamConfig {
  public:
    CV4l2Stream(HRESULT* phr, CSource* filter, std::shared_ptr<V4l2Io> io, std::string path,
                std::vector<V4l2Capability> caps)
        : CSourceStream("V4L2 Capture", phr, filter, u"Capture"),
          io_(std::move(io)),
          path_(std::move(path)),
          caps_(std::move(caps)),
          default_(DefaultCapability(caps_)),
          wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

    ~CV4l2Stream() override {
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IAMStreamConfig)
            return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
        return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
    }

    // --- media types ---------------------------------------------------------

    // Position 0 is the chosen format (or the default); without a choice the
    // other capabilities follow in their order.
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (!type) return E_POINTER;
        if (position < 0) return E_INVALIDARG;
        const std::optional<Choice> chosen = Chosen();
        size_t index;
        REFERENCE_TIME interval = 0;
        if (position == 0) {
            index = chosen ? chosen->cap : default_;
            if (chosen) interval = chosen->interval;
        } else {
            if (chosen) return VFW_S_NO_MORE_ITEMS;
            const auto p = static_cast<size_t>(position);
            index = p <= default_ ? p - 1 : p;
            if (index >= caps_.size()) return VFW_S_NO_MORE_ITEMS;
        }
        *type = MakeCaptureType(caps_[index], interval);
        return type->IsValid() ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT CheckMediaType(const CMediaType* type) override {
        const std::optional<size_t> index = FindCapability(type);
        if (!index) return VFW_E_TYPE_NOT_ACCEPTED;
        const std::optional<Choice> chosen = Chosen();
        if (chosen && chosen->cap != *index) return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
        if (!allocator || !props) return E_POINTER;
        const std::optional<size_t> index = FindCapability(&CurrentMediaType());
        if (!index) return E_UNEXPECTED;
        return RequestFrameBuffers(allocator, *props, MaxSampleBytes(caps_[*index]));
    }

    // --- IAMStreamConfig -------------------------------------------------------

    HRESULT SetFormat(AM_MEDIA_TYPE* type) override {
        std::optional<Choice> next;
        ComPtr<IPin> peer;
        std::optional<Choice> previous;
        {
            CAutoLock filterLock(m_pLock);
            if (!IsStopped()) return VFW_E_NOT_STOPPED;
            if (type) {
                const std::optional<size_t> index = FindCapability(type);
                if (!index) return VFW_E_INVALIDMEDIATYPE;
                next = Choice{PreferCompressed(*index), 0};
                next->interval = IntervalAsked(type, caps_[next->cap]);
            }
            {
                CAutoLock lock(&m_cSharedState);
                previous = chosen_;
                chosen_ = next;
            }
            if (!IsConnected()) return S_OK;
            const size_t wanted = next ? next->cap : default_;
            const REFERENCE_TIME interval = next ? next->interval : caps_[wanted].defaultInterval;
            const CMediaType& current = CurrentMediaType();
            if (FindCapability(&current) == wanted && current.VideoInfo() &&
                current.VideoInfo()->AvgTimePerFrame == interval)
                return S_OK;  // connected in this very format
            peer = GetConnected();
        }
        // Connected in another format: the pin reconnects through the graph
        // if the downstream pin takes the new one. The graph lock comes
        // before the filter lock, so the filter lock is not held here.
        const CMediaType proposed = next ? MakeCaptureType(caps_[next->cap], next->interval)
                                         : MakeCaptureType(caps_[default_], 0);
        HRESULT hr = VFW_E_NOT_IN_GRAPH;
        if (peer->QueryAccept(&proposed) != S_OK)
            hr = VFW_E_INVALIDMEDIATYPE;
        else if (IFilterGraph* graph = m_pFilter->GetFilterGraph())
            hr = graph->Reconnect(this);
        if (FAILED(hr)) {
            CAutoLock lock(&m_cSharedState);
            chosen_ = previous;
        }
        return hr;
    }

    HRESULT GetFormat(AM_MEDIA_TYPE** type) override {
        if (!type) return E_POINTER;
        *type = nullptr;
        CAutoLock filterLock(m_pLock);
        CMediaType current;
        if (IsConnected()) {
            current = CurrentMediaType();
        } else {
            const std::optional<Choice> chosen = Chosen();
            current = chosen ? MakeCaptureType(caps_[chosen->cap], chosen->interval)
                             : MakeCaptureType(caps_[default_], 0);
        }
        *type = CreateMediaType(&current);
        return *type ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT GetNumberOfCapabilities(int* count, int* size) override {
        if (!count || !size) return E_POINTER;
        *count = static_cast<int>(caps_.size());
        *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
        return S_OK;
    }

    HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override {
        if (!type || !caps) return E_POINTER;
        *type = nullptr;
        if (index < 0 || static_cast<size_t>(index) >= caps_.size()) return S_FALSE;
        const V4l2Capability& cap = caps_[static_cast<size_t>(index)];
        const CMediaType mt = MakeCaptureType(cap, 0);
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
        c.MinFrameInterval = cap.minInterval;
        c.MaxFrameInterval = cap.maxInterval;
        const uint64_t bits = uint64_t{MaxSampleBytes(cap)} * 8;
        auto rate = [&](REFERENCE_TIME interval) {
            return static_cast<LONG>(std::min<uint64_t>(
                INT32_MAX,
                bits * UNITS / static_cast<uint64_t>(std::max<REFERENCE_TIME>(interval, 1))));
        };
        c.MinBitsPerSecond = rate(cap.maxInterval);
        c.MaxBitsPerSecond = rate(cap.minInterval);
        std::memcpy(caps, &c, sizeof c);
        return S_OK;
    }

    // --- streaming -------------------------------------------------------------

    HRESULT Inactive() override {
        if (wakeFd_ >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
        }
        return CSourceStream::Inactive();
    }

    HRESULT OnThreadCreate() override {
        const CMediaType& type = CurrentMediaType();
        const std::optional<size_t> index = FindCapability(&type);
        if (!index) return E_UNEXPECTED;
        streaming_ = &caps_[*index];
        DrainWake();
        const CaptureRequest request{streaming_->fourcc, streaming_->width, streaming_->height,
                                     IntervalAsked(&type, *streaming_)};
        const int r = V4l2Capture::Start(io_, path_, request, wakeFd_, &capture_);
        if (r != 0) {
            streaming_ = nullptr;
            const HRESULT hr = HResultFromDeviceError(r);
            return FAILED(hr) ? hr : E_FAIL;
        }
        frames_ = 0;
        lastStart_ = -1;
        return S_OK;
    }

    HRESULT OnThreadStartPlay() override {
        if (capture_) capture_->Restart();
        rebase_ = true;
        return S_OK;
    }

    HRESULT OnThreadDestroy() override {
        capture_.reset();
        streaming_ = nullptr;
        return S_OK;
    }

    HRESULT FillBuffer(IMediaSample* sample) override {
        if (!capture_ || !streaming_) return E_UNEXPECTED;
        const V4l2Capability& cap = *streaming_;
        for (;;) {
            CapturedFrame frame;
            switch (capture_->Next(&frame)) {
                case WaitStatus::kFrame:
                    break;
                case WaitStatus::kWoken:
                    DrainWake();
                    if (WaitForStop(100)) return S_FALSE;
                    continue;
                case WaitStatus::kDeviceLost:
                    return VFW_E_DEVICE_LOST;
                case WaitStatus::kStalled:
                    return VFW_E_TIMEOUT;
                case WaitStatus::kFailed: {
                    const HRESULT hr = HResultFromDeviceError(capture_->error());
                    return FAILED(hr) ? hr : E_FAIL;
                }
            }
            BYTE* bits = nullptr;
            if (FAILED(sample->GetPointer(&bits)) || !bits) {
                capture_->Requeue(frame);
                return E_POINTER;
            }
            const size_t room = static_cast<size_t>(std::max<LONG>(sample->GetSize(), 0));
            const size_t bytes = CopyFrame(cap.kind, cap.width, cap.height,
                                           capture_->bytesPerLine(), frame.data, {bits, room});
            // A requeue that fails because the device went away shows at
            // the next wait; the picture is already copied.
            capture_->Requeue(frame);
            if (bytes == 0) continue;  // short or damaged: dropped

            REFERENCE_TIME start = Stamp(frame.timestampNs);
            REFERENCE_TIME end =
                start + (capture_->interval() > 0 ? capture_->interval() : cap.defaultInterval);
            sample->SetActualDataLength(static_cast<LONG>(bytes));
            sample->SetTime(&start, &end);
            LONGLONG mstart = static_cast<LONGLONG>(frames_), mend = mstart + 1;
            sample->SetMediaTime(&mstart, &mend);
            sample->SetSyncPoint(TRUE);
            sample->SetDiscontinuity(discontinuity_ ? TRUE : FALSE);
            discontinuity_ = false;
            ++frames_;
            return S_OK;
        }
    }

  private:
    std::optional<Choice> Chosen() {
        CAutoLock lock(&m_cSharedState);
        return chosen_;
    }

    std::optional<size_t> FindCapability(const AM_MEDIA_TYPE* type) const {
        return FindVideoCapability(type, caps_);
    }

    // The frame interval a type asks for, when the capability offers it.
    static REFERENCE_TIME IntervalAsked(const AM_MEDIA_TYPE* type, const V4l2Capability& cap) {
        if (type && type->pbFormat && type->cbFormat >= sizeof(VIDEOINFOHEADER)) {
            const REFERENCE_TIME t =
                reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->AvgTimePerFrame;
            if (t >= cap.minInterval && t <= cap.maxInterval && t > 0) return t;
        }
        return cap.defaultInterval;
    }

    // YUY2 at 720p and above becomes MJPG of the same size when that runs faster.
    size_t PreferCompressed(size_t index) const {
        const V4l2Capability& asked = caps_[index];
        if (asked.kind != PixelKind::kYUYV || asked.width < 1280 || asked.height < 720)
            return index;
        for (size_t i = 0; i < caps_.size(); ++i) {
            const V4l2Capability& c = caps_[i];
            if (c.kind == PixelKind::kMJPEG && c.width == asked.width && c.height == asked.height &&
                c.minInterval < asked.minInterval)
                return i;
        }
        return index;
    }

    void DrainWake() {
        uint64_t value;
        if (wakeFd_ >= 0) [[maybe_unused]]
            const ssize_t n = ::read(wakeFd_, &value, sizeof value);
    }

    // Sample start time of a frame captured at `ns` (CLOCK_MONOTONIC).
    REFERENCE_TIME Stamp(int64_t ns) {
        const REFERENCE_TIME period = std::max<REFERENCE_TIME>(capture_->interval(), 1);
        REFERENCE_TIME t = base_ + (ns - firstNs_) / 100;
        // Each run starts at the stream time of its first frame. Timestamps
        // that jump (far back or far ahead) start a new base one period
        // after the last frame; small steps back only keep times increasing.
        const bool jumped =
            !rebase_ && lastStart_ >= 0 && (t - lastStart_ > 10 * UNITS || lastStart_ - t > UNITS);
        if (rebase_ || jumped) {
            REFERENCE_TIME now = 0;
            if (rebase_ && SUCCEEDED(m_pFilter->StreamTime(&now)) && now > 0)
                t = now;
            else
                t = lastStart_ >= 0 ? lastStart_ + period : 0;
            if (lastStart_ >= 0 && t <= lastStart_) t = lastStart_ + 1;
            base_ = t;
            firstNs_ = ns;
            discontinuity_ = discontinuity_ || rebase_;
            rebase_ = false;
        } else if (t <= lastStart_) {
            t = lastStart_ + 1;
        }
        lastStart_ = t;
        return t;
    }

    const std::shared_ptr<V4l2Io> io_;
    const std::string path_;
    const std::vector<V4l2Capability> caps_;
    const size_t default_;
    const int wakeFd_;
    std::optional<Choice> chosen_;  // by SetFormat; m_cSharedState

    // Streaming thread only.
    std::unique_ptr<V4l2Capture> capture_;
    const V4l2Capability* streaming_ = nullptr;
    uint64_t frames_ = 0;
    bool rebase_ = true;
    bool discontinuity_ = true;
    REFERENCE_TIME base_ = 0;
    int64_t firstNs_ = 0;
    REFERENCE_TIME lastStart_ = -1;
};

class CV4l2Camera final : public CSource {
  public:
    CV4l2Camera(IUnknown* outer, HRESULT* phr, std::shared_ptr<V4l2Io> io, std::string path,
                std::vector<V4l2Capability> caps)
        : CSource("V4L2 Camera", outer, CLSID_LumoraV4l2Camera) {
        AddPin(std::make_unique<CV4l2Stream>(phr, this, std::move(io), std::move(path),
                                             std::move(caps)));
    }
    ~CV4l2Camera() override {
        // The stream's thread uses the pin's members: stop before they go.
        if (IsActive()) CBaseFilter::Stop();
    }
};

}  // namespace

HRESULT CreateV4l2Camera(std::shared_ptr<V4l2Io> io, const std::string& path,
                         const DeviceIdentity* expected, IBaseFilter** filter) {
    if (!filter) return E_POINTER;
    *filter = nullptr;
    if (!io) return E_POINTER;
    int error = 0;
    DeviceFd fd = OpenDevice(io, path, &error);
    if (!fd.valid()) {
        const HRESULT hr = HResultFromDeviceError(error);
        return FAILED(hr) ? hr : E_FAIL;
    }
    DeviceIdentity id;
    if (const int r = QueryDevice(*io, fd.get(), &id); r != 0) {
        const HRESULT hr = HResultFromDeviceError(r);
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (!IsCaptureNode(id.caps)) return VFW_E_NOT_FOUND;
    if (expected && (expected->card != id.card || expected->busInfo != id.busInfo))
        return VFW_E_NOT_FOUND;
    std::vector<V4l2Capability> caps = EnumerateCapabilities(*io, fd.get());
    fd.Reset();
    if (caps.empty()) return VFW_E_NO_ACCEPTABLE_TYPES;
    return lumora::detail::CreateObject<CV4l2Camera>(nullptr, IID_IBaseFilter,
                                                     reinterpret_cast<void**>(filter),
                                                     std::move(io), path, std::move(caps));
}

}  // namespace lumora::v4l2
