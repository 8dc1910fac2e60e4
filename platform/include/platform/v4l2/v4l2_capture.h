// One streaming session of a V4L2 capture node: format and frame rate set,
// buffers requested and mapped (mmap, kBufferCount of them), queued, and
// the stream on; then frames are waited for with poll and a timeout,
// dequeued, handed out and requeued; at the end the stream goes off, the
// buffers are unmapped and released and the node closed.
//
// Waiting never spins and never hangs:
// - poll waits at most PollTimeoutMs (4 frame periods, at least 200 ms) at a
//   time, and also wakes when the caller's wake descriptor becomes readable;
// - EINTR and EAGAIN (a wakeup without a frame) are retried, at once the
//   first few times in a row, after a short pause (a fraction of a frame
//   period) when they keep coming;
// - a node that gives no frame for StallNs (several frame periods, at least
//   2 s; twice that for the first frame) has stalled;
// - ENODEV (or ENXIO) means the device is gone.
// Buffers marked V4L2_BUF_FLAG_ERROR or empty are requeued and skipped (the
// device is alive, the picture is not). bytesused is bounded by the mapping.
//
// Threads: one thread uses a session (the source's streaming thread).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/v4l2/v4l2_io.h"

namespace lumora::v4l2 {

inline constexpr uint32_t kBufferCount = 4;

struct CaptureRequest {
    uint32_t fourcc = 0;
    int width = 0;
    int height = 0;
    REFERENCE_TIME interval = 0;  // 100 ns; 0 leaves the rate alone
};

struct CapturedFrame {
    uint32_t index = 0;             // buffer to requeue
    std::span<const uint8_t> data;  // bytesused, within the mapping
    int64_t timestampNs = 0;        // CLOCK_MONOTONIC of the capture
    uint32_t sequence = 0;          // the driver's frame counter
};

enum class WaitStatus {
    kFrame,       // *frame holds a picture; Requeue it when done
    kWoken,       // the wake descriptor is readable (it is not drained)
    kDeviceLost,  // ENODEV: unplugged
    kStalled,     // no frame for StallNs
    kFailed,      // another error; error() tells which
};

class V4l2Capture {
  public:
    // Timing for a frame interval (100 ns).
    static int PollTimeoutMs(REFERENCE_TIME interval);
    static int64_t StallNs(REFERENCE_TIME interval);
    static int BackoffMs(REFERENCE_TIME interval);

    // Opens `path` and starts streaming. `wakeFd` (may be -1) is polled
    // beside the device. 0 or -errno; -EINVAL also when the driver will not
    // take the format exactly as asked.
    static int Start(std::shared_ptr<V4l2Io> io, const std::string& path,
                     const CaptureRequest& request, int wakeFd, std::unique_ptr<V4l2Capture>* out);
    ~V4l2Capture();
    V4l2Capture(const V4l2Capture&) = delete;
    V4l2Capture& operator=(const V4l2Capture&) = delete;

    // Waits for the next frame (see above).
    WaitStatus Next(CapturedFrame* frame);
    // Gives a frame's buffer back to the driver; 0 or -errno.
    int Requeue(const CapturedFrame& frame);
    // The stream (re)starts playing: the stall clock starts again, and
    // frames captured more than a frame period before now are skipped.
    void Restart();

    int error() const { return error_; }  // -errno behind kFailed / kDeviceLost
    uint32_t bytesPerLine() const { return bytesPerLine_; }
    size_t bufferCount() const { return buffers_.size(); }
    REFERENCE_TIME interval() const { return interval_; }

  private:
    V4l2Capture(std::shared_ptr<V4l2Io> io, DeviceFd fd, int wakeFd);
    int Setup(const CaptureRequest& request);
    // Pauses after repeated fruitless wakeups; true when the wake descriptor
    // became readable meanwhile.
    bool Backoff();

    struct Buffer {
        void* addr = nullptr;
        size_t length = 0;
    };

    std::shared_ptr<V4l2Io> io_;
    DeviceFd fd_;
    const int wakeFd_;
    std::vector<Buffer> buffers_;
    bool streaming_ = false;
    uint32_t bytesPerLine_ = 0;
    REFERENCE_TIME interval_ = 0;
    int64_t deadlineNs_ = 0;
    int64_t skipBeforeNs_ = 0;  // captured earlier: left over from a pause
    size_t staleLeft_ = 0;      // how many such frames may still come
    bool gotFrame_ = false;
    int error_ = 0;
};

// The result a graph sees for a device error (-errno).
HRESULT HResultFromDeviceError(int error);

}  // namespace lumora::v4l2
