// The V4L2 source filter: the device's capabilities on the capture pin of
// every camera (../capture_stream.h), and the streaming thread that waits
// for frames and stamps them.
//
// Threads: OnThreadCreate, FillBuffer, OnThreadStartPlay and
// OnThreadDestroy run on the streaming thread (OnThreadDestroy on the
// application thread when Stop leaves a stuck thread behind, which then
// calls no hook again). Inactive wakes the streaming thread through an
// eventfd so that Stop never waits for a poll timeout.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "../capture_stream.h"
#include "../filters/create_object.h"
#include "platform/v4l2/v4l2_camera.h"
#include "platform/v4l2/v4l2_capture.h"

namespace lumora::v4l2 {
namespace {

std::vector<VideoCapability> VideoCapabilities(const std::vector<V4l2Capability>& caps) {
    std::vector<VideoCapability> video;
    for (const V4l2Capability& c : caps)
        video.push_back({.subtype = c.subtype,
                         .width = c.width,
                         .height = c.height,
                         .defaultInterval = c.defaultInterval,
                         .minInterval = c.minInterval,
                         .maxInterval = c.maxInterval,
                         .sampleBytes = MaxSampleBytes(c)});
    return video;
}

class CV4l2Stream final : public CCaptureStream {
  public:
    CV4l2Stream(HRESULT* phr, CSource* filter, std::shared_ptr<V4l2Io> io, std::string path,
                std::vector<V4l2Capability> caps)
        : CCaptureStream("V4L2 Capture", phr, filter, VideoCapabilities(caps),
                         DefaultCapability(caps)),
          io_(std::move(io)),
          path_(std::move(path)),
          caps_(std::move(caps)),
          wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

    ~CV4l2Stream() override {
        if (wakeFd_ >= 0) ::close(wakeFd_);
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
        const std::optional<Format> format = FormatOf(&CurrentMediaType());
        if (!format) return E_UNEXPECTED;
        streaming_ = &caps_[format->cap];
        DrainWake();
        const CaptureRequest request{streaming_->fourcc, streaming_->width, streaming_->height,
                                     format->interval};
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

  protected:
    // YUY2 at 720p and above becomes MJPG of the same size when that runs faster.
    size_t ServingCapability(size_t index) const override {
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

  private:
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
    const std::vector<V4l2Capability> caps_;  // in the order of the pin's capabilities
    const int wakeFd_;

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
