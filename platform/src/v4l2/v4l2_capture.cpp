/*
 * Captures video frames from a V4L2 device through memory-mapped buffers. Start opens the device,
 * and Setup fixes the format, maps and queues the buffers and starts the stream. Next then waits
 * for a filled buffer and lends it to the caller, who gives it back with Requeue. A deadline,
 * renewed by each dequeued buffer, tells a stalled device from a slow one, and wakeFd_ lets
 * another thread interrupt the wait. Errors travel as negative errno values until
 * HResultFromDeviceError maps them.
 */
#include "platform/v4l2/v4l2_capture.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <numeric>

#include "platform/dshow.h"

namespace lumora::v4l2 {
namespace {

constexpr int64_t kNsPerUnit = 100;  // REFERENCE_TIME is 100 ns
constexpr int64_t kMinStallNs = 2'000'000'000;
constexpr size_t kMaxBufferBytes = size_t{512} << 20;
// Fruitless wakeups in a row that are retried without a pause.
constexpr int kQuickRetries = 3;

int64_t PeriodNs(REFERENCE_TIME interval) {
    // An unknown interval counts as 30 frames per second: 333,333 units, or 33,333,300 ns.
    return (interval > 0 ? interval : UNITS / 30) * kNsPerUnit;
}

}  // namespace

int V4l2Capture::PollTimeoutMs(REFERENCE_TIME interval) {
    // Four frame periods but at least 200 ms: at 30 fps four periods are 133 ms, so 200 applies;
    // at 5 fps it is 800.
    return static_cast<int>(std::max<int64_t>(200, 4 * PeriodNs(interval) / 1'000'000));
}

int64_t V4l2Capture::StallNs(REFERENCE_TIME interval) {
    // Six frame periods but at least 2 s, so a stream at one frame per second gets 6 s before it
    // counts as stalled.
    return std::max<int64_t>(kMinStallNs, 6 * PeriodNs(interval));
}

int V4l2Capture::BackoffMs(REFERENCE_TIME interval) {
    // Half a frame period, kept within 5 to 50 ms: 16 ms at 30 fps.
    return static_cast<int>(std::clamp<int64_t>(PeriodNs(interval) / 2 / 1'000'000, 5, 50));
}

V4l2Capture::V4l2Capture(std::shared_ptr<V4l2Io> io, DeviceFd fd, int wakeFd)
    : io_(std::move(io)), fd_(std::move(fd)), wakeFd_(wakeFd) {}

int V4l2Capture::Start(std::shared_ptr<V4l2Io> io, const std::string& path,
                       const CaptureRequest& request, int wakeFd,
                       std::unique_ptr<V4l2Capture>* out) {
    int error = 0;
    DeviceFd fd = OpenDevice(io, path, &error);
    if (!fd.valid()) return error;
    std::unique_ptr<V4l2Capture> capture(new V4l2Capture(io, std::move(fd), wakeFd));
    // On failure *out is left alone, and the partly set up capture is cleaned up as it goes out of
    // scope.
    if (const int r = capture->Setup(request); r != 0) return r;  // the destructor undoes it
    *out = std::move(capture);
    return 0;
}

int V4l2Capture::Setup(const CaptureRequest& request) {
    V4l2Io& io = *io_;
    const int fd = fd_.get();

    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = static_cast<uint32_t>(request.width);
    f.fmt.pix.height = static_cast<uint32_t>(request.height);
    f.fmt.pix.pixelformat = request.fourcc;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    if (const int r = IoctlRetry(io, fd, VIDIOC_S_FMT, &f); r != 0) return r;
    // The samples are typed for exactly this format: a driver that picks
    // another has refused it.
    if (f.fmt.pix.pixelformat != request.fourcc ||
        f.fmt.pix.width != static_cast<uint32_t>(request.width) ||
        f.fmt.pix.height != static_cast<uint32_t>(request.height))
        return -EINVAL;
    // The driver chooses the line stride, which may include padding beyond the visible pixels.
    bytesPerLine_ = f.fmt.pix.bytesperline;

    interval_ = request.interval;
    if (request.interval > 0) {
        v4l2_streamparm p{};
        p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The driver wants seconds per frame as a fraction. An interval of 400,000 units has a gcd
        // of 400,000 with UNITS and becomes 1/25.
        const int64_t g = std::gcd<int64_t>(request.interval, UNITS);
        p.parm.capture.timeperframe.numerator = static_cast<uint32_t>(request.interval / g);
        p.parm.capture.timeperframe.denominator = static_cast<uint32_t>(UNITS / g);
        // Not every driver can change its rate; the stream runs anyway.
        IoctlRetry(io, fd, VIDIOC_S_PARM, &p);
    }

    v4l2_requestbuffers req{};
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (const int r = IoctlRetry(io, fd, VIDIOC_REQBUFS, &req); r != 0) return r;
    if (req.count == 0) return -ENOMEM;
    // A driver may grant more than asked; more than a few is never needed.
    const uint32_t count = std::min<uint32_t>(req.count, 32);
    for (uint32_t i = 0; i < count; ++i) {
        v4l2_buffer b{};
        b.index = i;
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (const int r = IoctlRetry(io, fd, VIDIOC_QUERYBUF, &b); r != 0) return r;
        if (b.length == 0 || b.length > kMaxBufferBytes) return -EINVAL;
        Buffer buffer;
        if (const int r = io.Mmap(fd, b.length, b.m.offset, &buffer.addr); r != 0) return r;
        buffer.length = b.length;
        // Added once the mapping has succeeded, so the destructor unmaps exactly what was mapped,
        // even if a later step fails.
        buffers_.push_back(buffer);
    }
    // The buffers are queued before streaming starts, so the driver has somewhere to put the first
    // frames.
    for (uint32_t i = 0; i < buffers_.size(); ++i) {
        v4l2_buffer b{};
        b.index = i;
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (const int r = IoctlRetry(io, fd, VIDIOC_QBUF, &b); r != 0) return r;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (const int r = IoctlRetry(io, fd, VIDIOC_STREAMON, &type); r != 0) return r;
    // Set after STREAMON succeeded; the destructor uses it to decide whether to stop the stream.
    streaming_ = true;
    Restart();
    return 0;
}

V4l2Capture::~V4l2Capture() {
    V4l2Io& io = *io_;
    const int fd = fd_.get();
    if (streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        IoctlRetry(io, fd, VIDIOC_STREAMOFF, &type);  // fails harmlessly when unplugged
    }
    for (const Buffer& b : buffers_) io.Munmap(b.addr, b.length);
    // A count of 0 asks the driver to free its buffers. This follows the unmapping, because a
    // driver may refuse while buffers are still mapped.
    if (!buffers_.empty()) {
        v4l2_requestbuffers req{};
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        IoctlRetry(io, fd, VIDIOC_REQBUFS, &req);
    }
    // fd_ closes itself.
}

// Begins a new run on a stream that is already on. Until the first frame ever arrives the deadline
// is doubled, 4 s instead of 2 s at 30 fps. Frames stamped more than one period before now count
// as left over, up to one for each buffer.
void V4l2Capture::Restart() {
    const int64_t now = io_->NowNs();
    const int64_t stall = StallNs(interval_);
    deadlineNs_ = now + (gotFrame_ ? stall : 2 * stall);
    skipBeforeNs_ = now - PeriodNs(interval_);
    staleLeft_ = buffers_.size();
}

// Pauses briefly and returns true if the wake descriptor became readable meanwhile. Without one
// the span is empty and the poll is a plain sleep.
bool V4l2Capture::Backoff() {
    pollfd wake{wakeFd_, POLLIN, 0};
    const std::span<pollfd> fds(&wake, wakeFd_ >= 0 ? 1 : 0);
    return io_->Poll(fds, BackoffMs(interval_)) > 0 && (wake.revents & POLLIN);
}

// Blocks until there is a frame, a wakeup, a stall or an error; the last two leave their cause in
// error_. After kFrame the buffer stays out of the driver's queue until the caller passes the
// frame to Requeue.
WaitStatus V4l2Capture::Next(CapturedFrame* frame) {
    V4l2Io& io = *io_;
    const int fd = fd_.get();
    int fruitless = 0;  // wakeups in a row without a frame
    // The first three fruitless wakeups retry at once; from the fourth on each one pauses, so a
    // descriptor that keeps signalling without a frame cannot keep the thread spinning.
    auto retry = [&] { return ++fruitless > kQuickRetries && Backoff(); };
    for (;;) {
        int64_t now = io.NowNs();
        if (now >= deadlineNs_) {
            error_ = -ETIMEDOUT;
            return WaitStatus::kStalled;
        }
        // Rounded up, so that 1 ns left gives a 1 ms poll and not a zero timeout that would spin
        // until the deadline.
        const int64_t left = (deadlineNs_ - now + 999'999) / 1'000'000;
        const int timeout = static_cast<int>(std::min<int64_t>(PollTimeoutMs(interval_), left));
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int n = io.Poll(std::span<pollfd>(fds, wakeFd_ >= 0 ? 2 : 1), timeout);
        if (n == -EINTR) {
            if (retry()) return WaitStatus::kWoken;
            continue;
        }
        if (n < 0) {
            error_ = n;
            return WaitStatus::kFailed;
        }
        if (n == 0) continue;  // timeout: the deadline decides
        // Tested before the device, so a wakeup wins even when a frame is ready.
        if (wakeFd_ >= 0 && (fds[1].revents & POLLIN)) return WaitStatus::kWoken;
        if (fds[0].revents & POLLNVAL) {
            error_ = -EBADF;
            return WaitStatus::kFailed;
        }
        if (!(fds[0].revents & (POLLIN | POLLERR | POLLHUP))) continue;

        // POLLERR and POLLHUP too: the dequeue tells what happened.
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        const int r = io.Ioctl(fd, VIDIOC_DQBUF, &b);
        if (r == -ENODEV || r == -ENXIO) {
            error_ = r;
            return WaitStatus::kDeviceLost;
        }
        // EAGAIN: woken without a frame. EIO: a transient fault the driver
        // recovers from (signal loss); a lasting one ends as a stall.
        if (r == -EAGAIN || r == -EINTR || r == -EIO) {
            if (retry()) return WaitStatus::kWoken;
            continue;
        }
        if (r != 0) {
            error_ = r;
            return WaitStatus::kFailed;
        }
        if (b.index >= buffers_.size()) {
            error_ = -EIO;
            return WaitStatus::kFailed;
        }
        // Read again after the wait: a frame stamped while we were polling would seem to lie in
        // the future of the older value.
        now = io.NowNs();
        fruitless = 0;
        const Buffer& buffer = buffers_[b.index];
        const size_t used = std::min<size_t>(b.bytesused, buffer.length);
        const bool monotonic =
            (b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        const int64_t stamp =
            int64_t{b.timestamp.tv_sec} * 1'000'000'000 + int64_t{b.timestamp.tv_usec} * 1000;
        // The driver's stamp is used if it comes from the monotonic clock, is positive and is not
        // in the future. Otherwise the frame gets the time of its dequeue.
        const bool stamped = monotonic && stamp > 0 && stamp <= now;
        // The device is alive whatever the picture is like.
        deadlineNs_ = now + StallNs(interval_);
        gotFrame_ = true;
        // Only the buffers filled before the run can be left over; a clock
        // that lags for good must not make every frame look old.
        const bool stale = stamped && stamp < skipBeforeNs_ && staleLeft_ > 0;
        if (stale) --staleLeft_;
        // Damaged, empty and left-over frames go straight back to the driver, so its queue does
        // not run dry, and the wait goes on.
        if ((b.flags & V4L2_BUF_FLAG_ERROR) || used == 0 || stale) {
            CapturedFrame skipped;
            skipped.index = b.index;
            if (const int q = Requeue(skipped); q == -ENODEV || q == -ENXIO) {
                error_ = q;
                return WaitStatus::kDeviceLost;
            }
            continue;
        }
        frame->index = b.index;
        // Points into the mapped buffer without copying, so the data must not be read after
        // Requeue, when the driver may overwrite it.
        frame->data = {static_cast<const uint8_t*>(buffer.addr), used};
        frame->timestampNs = stamped ? stamp : now;
        frame->sequence = b.sequence;
        return WaitStatus::kFrame;
    }
}

int V4l2Capture::Requeue(const CapturedFrame& frame) {
    v4l2_buffer b{};
    b.index = frame.index;
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    return IoctlRetry(*io_, fd_.get(), VIDIOC_QBUF, &b);
}

HRESULT HResultFromDeviceError(int error) {
    // Expects 0 or a negative errno, hence the negation. EINVAL becomes a media type error because
    // Setup uses it for a format the driver did not take.
    switch (-error) {
        case 0:
            return S_OK;
        case ENODEV:
        case ENXIO:
            return VFW_E_DEVICE_LOST;
        case ENOENT:
            return VFW_E_NOT_FOUND;
        case ETIMEDOUT:
            return VFW_E_TIMEOUT;
        case EACCES:
        case EPERM:
            return E_ACCESSDENIED;
        case ENOMEM:
            return E_OUTOFMEMORY;
        case EINVAL:
            return VFW_E_INVALIDMEDIATYPE;
        case EBUSY:
            return MakeHr(0x800700AA);  // the device is in use (ERROR_BUSY)
        default:
            return E_FAIL;
    }
}

}  // namespace lumora::v4l2
