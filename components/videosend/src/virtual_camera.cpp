/*
 * Passes camera frames through a one-slot mailbox to a writer thread, which converts them to YUYV
 * and writes them to a V4L2 device, pipe or file, and also to PipeWire when that is enabled.
 * Submit and ShowPlaceholder set the state under lock_ and wake Run; the first such call starts
 * the thread. Run then goes through Ensure, which opens the output or holds back a retry, and
 * WriteFrame. The mailbox, flags and counters belong to lock_; the output, work and placeholder
 * buffers are used by the writer thread alone and need no lock.
 */
#include "virtual_camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include "frame_period.h"
#include "placeholder.h"
#include "platform/threads.h"
#include "yuyv.h"

namespace lumora::videosend {

namespace {

// At this limit a YUYV frame is 16384 * 2 * 16384 = 536,870,912 bytes, which still fits the 32-bit
// sizeimage field.
constexpr int kMaxSide = 16384;
// How long one wait for room in a pipe lasts before the writer looks whether
// it should stop.
constexpr int kWaitStepMs = 50;
// The placeholder's format before any frame came.
constexpr int kDefaultWidth = 640, kDefaultHeight = 480;
// In 100 ns units: 33.3333 ms, about 30 frames a second.
constexpr int64_t kDefaultTimePerFrame = 333333;

// Zero or negative means unknown and gets the default. The cap of 100 seconds keeps the
// multiplication by 100 from overflowing.
std::chrono::steady_clock::duration Period(int64_t hundred_ns) {
    if (hundred_ns <= 0) hundred_ns = kDefaultTimePerFrame;
    hundred_ns = std::min<int64_t>(hundred_ns, 1'000'000'000);
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::nanoseconds(hundred_ns * 100));
}

// `capabilities` describes the whole physical device, `device_caps` the opened node; the latter is
// valid only when the flag says so.
uint32_t Capabilities(const v4l2_capability& cap) {
    return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
}

// The card field is a fixed array, so its length is bounded by strnlen. Comparing lengths first
// rejects a longer name that merely begins with `name`.
bool CardIs(const v4l2_capability& cap, const char* name) {
    const auto* card = reinterpret_cast<const char*>(cap.card);
    return strnlen(card, sizeof(cap.card)) == strlen(name) &&
           std::memcmp(card, name, strlen(name)) == 0;
}

// The frame period as V4L2 wants it: seconds as a fraction.
v4l2_fract TimePerFrame(int64_t hundred_ns) {
    const FramePeriod period = FramePeriodOf(hundred_ns);
    return {period.num, period.den};
}

}  // namespace

// Returns the first match. Nodes that cannot be opened are skipped, and the matching one is closed
// again, so the caller has to open it itself.
std::optional<std::string> FindVirtualCamera(DeviceIo& io) {
    for (const std::string& node : io.VideoNodes()) {
        const int fd = io.Open(node, O_RDWR | O_NONBLOCK);
        if (fd < 0) continue;
        v4l2_capability cap{};
        const bool match = io.Ioctl(fd, VIDIOC_QUERYCAP, &cap) >= 0 &&
                           CardIs(cap, kVirtualCameraCard) &&
                           (Capabilities(cap) & V4L2_CAP_VIDEO_OUTPUT);
        io.Close(fd);
        if (match) return node;
    }
    return std::nullopt;
}

// The pipewire_ initialiser reads options_, so options_ must stay declared before it in the class.
VirtualCameraSender::VirtualCameraSender(std::unique_ptr<DeviceIo> io, SenderOptions options)
    : io_(std::move(io)),
      options_(std::move(options)),
      pipewire_(options_.pipewire ? std::make_unique<PipeWireCamera>(options_.retry, options_.now)
                                  : nullptr) {}

// Setting stop_ under the lock keeps the writer from missing it between its check and its sleep.
// Run closes the output before the join returns.
VirtualCameraSender::~VirtualCameraSender() {
    {
        std::lock_guard lock(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
}

std::chrono::steady_clock::time_point VirtualCameraSender::Now() const {
    return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

// Pixels are not copied here: `keep` holds the caller's buffer alive until the writer has
// converted it or a newer frame replaces it.
void VirtualCameraSender::Submit(const FrameView& frame) {
    if (!frame.keep || !frame.data || frame.width <= 0 || frame.height <= 0 ||
        frame.width > kMaxSide || frame.height > kMaxSide)
        return;
    const size_t need = BgrStride(frame.width) * static_cast<size_t>(frame.height);
    if (frame.size < need) return;

    std::shared_ptr<const void> older;  // let go outside the lock
    {
        std::lock_guard lock(lock_);
        if (stop_) return;
        // Without a writer the frame is dropped.
        if (!writer_.joinable() && FAILED(lumora::StartThread(writer_, [this] { Run(); }))) return;
        // Each frame counted here ends up as replaced or taken, unless it is still in the slot.
        ++stats_.submitted;
        if (full_) ++stats_.replaced;
        older = std::exchange(mailbox_.keep, frame.keep);
        mailbox_.bytes = {frame.data, need};
        mailbox_.width = frame.width;
        mailbox_.height = frame.height;
        mailbox_.bottom_up = frame.bottom_up;
        mailbox_.time_per_frame = frame.time_per_frame;
        full_ = true;
        away_ = false;  // the camera is back
    }
    wake_.notify_one();
}

// Repeated calls while away change nothing, so they cannot disturb the pacing. A frame still
// waiting in the mailbox is written before the first placeholder.
void VirtualCameraSender::ShowPlaceholder() {
    {
        std::lock_guard lock(lock_);
        if (stop_ || away_) return;
        if (!writer_.joinable() && FAILED(lumora::StartThread(writer_, [this] { Run(); }))) return;
        away_ = true;
        next_placeholder_ = std::chrono::steady_clock::now();
    }
    wake_.notify_one();
}

bool VirtualCameraSender::ShowingPlaceholder() const {
    std::lock_guard lock(lock_);
    return away_;
}

SenderStats VirtualCameraSender::Stats() const {
    SenderStats stats;
    {
        std::lock_guard lock(lock_);
        stats = stats_;
    }
    // Read outside lock_, so the two sets of counters may come from slightly different moments.
    if (pipewire_) stats.pipewire = pipewire_->Stats();
    return stats;
}

// Idle means an empty mailbox and no write under way; pauses between placeholders count as idle.
// False when the limit passes first.
bool VirtualCameraSender::WaitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(lock_);
    return idle_.wait_for(lock, limit, [&] { return !full_ && !busy_; });
}

// The lock is held except during conversion and output; busy_ marks those stretches for
// WaitUntilIdle.
void VirtualCameraSender::Run() {
    std::unique_lock lock(lock_);
    for (;;) {
        if (!full_) idle_.notify_all();
        if (away_) {
            // The pacing is the writer's own wait; a frame, a stop or the
            // camera's return wakes it earlier.
            const bool woken =
                wake_.wait_until(lock, next_placeholder_, [&] { return stop_ || full_ || !away_; });
            if (stop_) break;
            // Not woken means the deadline passed with the camera still away and no frame waiting:
            // a placeholder is due.
            if (!woken) {
                busy_ = true;
                lock.unlock();
                WritePlaceholder();
                lock.lock();
                busy_ = false;
                const auto period = Period(placeholder_.time_per_frame);
                // Counting from the old deadline, not from now, keeps the time spent writing from
                // stretching the interval.
                next_placeholder_ += period;
                // A writer held up (a slow device) catches up without a burst.
                const auto now = std::chrono::steady_clock::now();
                if (next_placeholder_ < now) next_placeholder_ = now + period;
                continue;
            }
            if (!full_) continue;
        } else {
            wake_.wait(lock, [&] { return stop_ || full_ || away_; });
            if (stop_) break;
            if (!full_) continue;
        }
        work_ = std::move(mailbox_);
        mailbox_ = Slot{};
        full_ = false;
        busy_ = true;
        ++stats_.taken;
        lock.unlock();

        bool written = false;
        lumora::NoThrow([&] {  // no memory for the conversion: the frame is dropped
            bool converted = false;
            if (Ensure(work_)) {
                yuyv_.resize(YuyvFrameBytes(work_.width, work_.height));
                converted =
                    BgrToYuyv(work_.bytes, work_.width, work_.height, work_.bottom_up, yuyv_);
            }
            // Must come before `keep` is released, since the bytes point into that buffer. It also
            // runs without a device; the empty span then leaves any YUY2 conversion to Deliver.
            if (pipewire_)
                pipewire_->Deliver(
                    work_.bytes, work_.width, work_.height, work_.bottom_up, work_.time_per_frame,
                    converted ? std::span<const uint8_t>(yuyv_) : std::span<const uint8_t>());
            // Upstream gets its buffer back before the wait for the device.
            work_.keep.reset();
            // Only the bytes are cleared: WritePlaceholder still reads the size and rate of the
            // last frame from work_.
            work_.bytes = {};
            written = converted && WriteFrame(yuyv_.data(), yuyv_.size());
        });
        work_.keep.reset();  // also when the conversion failed for want of memory
        work_.bytes = {};

        lock.lock();
        // Counts the device's result alone: a frame that reached only PipeWire is counted as
        // dropped.
        ++(written ? stats_.written : stats_.dropped);
        busy_ = false;
    }
    // CloseOutput takes lock_ itself, so it must be free here.
    lock.unlock();
    CloseOutput();
}

void VirtualCameraSender::WritePlaceholder() {
    const Slot& last = work_;
    const int width = last.width > 0 ? last.width : kDefaultWidth;
    const int height = last.height > 0 ? last.height : kDefaultHeight;
    const int64_t time_per_frame = last.width > 0 ? last.time_per_frame : kDefaultTimePerFrame;
    bool written = false;
    lumora::NoThrow([&] {
        // The picture is drawn and converted once per size, then reused for each repeat.
        if (placeholder_.width != width || placeholder_.height != height) {
            placeholder_bgr_ = DrawPlaceholder(width, height);
            placeholder_.bytes = placeholder_bgr_;
            placeholder_.width = width;
            placeholder_.height = height;
            placeholder_.bottom_up = false;
            placeholder_yuyv_.resize(YuyvFrameBytes(width, height));
            if (!BgrToYuyv(placeholder_.bytes, width, height, false, placeholder_yuyv_)) {
                // Width 0 matches no size, so the next call draws again instead of reusing a
                // failed conversion.
                placeholder_.width = 0;
                return;
            }
        }
        placeholder_.time_per_frame = time_per_frame;
        written =
            Ensure(placeholder_) && WriteFrame(placeholder_yuyv_.data(), placeholder_yuyv_.size());
        if (pipewire_)
            pipewire_->Deliver(placeholder_.bytes, width, height, false, time_per_frame,
                               placeholder_yuyv_);
    });
    if (!written) return;  // no device: looked for again at the retry interval
    std::lock_guard lock(lock_);
    ++stats_.placeholders;
}

// Call without lock_ held. While the output is closed, opening is tried at most once per `retry`;
// calls in between return false at once.
bool VirtualCameraSender::Ensure(const Slot& frame) {
    if (output_.fd >= 0 && (output_.width != frame.width || output_.height != frame.height ||
                            output_.time_per_frame != frame.time_per_frame)) {
        // A new size or rate: set the device up again at once.
        CloseOutput();
        last_search_.reset();
    }
    if (output_.fd >= 0) return true;
    const auto now = Now();
    if (last_search_ && now - *last_search_ < options_.retry) return false;
    // Noted before the attempt, so a failed one also starts the interval.
    last_search_ = now;
    {
        std::lock_guard lock(lock_);
        ++stats_.searches;
    }
    return OpenOutput(frame);
}

bool VirtualCameraSender::OpenOutput(const Slot& frame) {
    std::string path = options_.device;
    if (path.empty()) {
        std::optional<std::string> found = FindVirtualCamera(*io_);
        if (!found) return false;
        path = *found;
    }
    int fd = -1;
    switch (io_->Kind(path)) {
        case NodeKind::kCharDevice: {
            fd = io_->Open(path, O_RDWR | O_NONBLOCK);
            if (fd < 0) return false;
            v4l2_capability cap{};
            v4l2_format format{};
            format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
            // A reference into `format`: VIDIOC_S_FMT writes the granted values back, so the
            // checks below compare the driver's answer, not the request.
            v4l2_pix_format& pix = format.fmt.pix;
            // YUYV shares chroma between two pixels, so odd widths are padded: 641 becomes 642,
            // with 1284 bytes per line.
            pix.width = static_cast<uint32_t>(YuyvWidth(frame.width));
            pix.height = static_cast<uint32_t>(frame.height);
            pix.pixelformat = V4L2_PIX_FMT_YUYV;
            pix.field = V4L2_FIELD_NONE;
            pix.bytesperline = pix.width * 2;
            pix.sizeimage = static_cast<uint32_t>(YuyvFrameBytes(frame.width, frame.height));
            pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
            pix.quantization = V4L2_QUANTIZATION_LIM_RANGE;
            // The device must take output and keep our size: a reader that
            // expects another size would get garbage.
            if (io_->Ioctl(fd, VIDIOC_QUERYCAP, &cap) < 0 ||
                !(Capabilities(cap) & V4L2_CAP_VIDEO_OUTPUT) ||
                io_->Ioctl(fd, VIDIOC_S_FMT, &format) < 0 ||
                pix.width != static_cast<uint32_t>(YuyvWidth(frame.width)) ||
                pix.height != static_cast<uint32_t>(frame.height) ||
                pix.pixelformat != V4L2_PIX_FMT_YUYV) {
                io_->Close(fd);
                return false;
            }
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
            parm.parm.output.timeperframe = TimePerFrame(frame.time_per_frame);
            io_->Ioctl(fd, VIDIOC_S_PARM, &parm);  // readers cope without a rate
            break;
        }
        case NodeKind::kFifo:
            // No reader yet: ENXIO, tried again later.
            fd = io_->Open(path, O_WRONLY | O_NONBLOCK);
            break;
        case NodeKind::kRegular:
        case NodeKind::kMissing:
            // Truncated on each open, so a change of size or rate starts the file afresh;
            // otherwise frames follow one another.
            fd = io_->Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK);
            break;
        case NodeKind::kOther:
            return false;
    }
    if (fd < 0) return false;
    // Keeps the frame's own width, not the padded one, because Ensure compares it with the next
    // frame.
    output_ = Output{fd, path, frame.width, frame.height, frame.time_per_frame};
    std::lock_guard lock(lock_);
    stats_.device = path;
    return true;
}

void VirtualCameraSender::CloseOutput() {
    if (output_.fd < 0) return;
    io_->Close(output_.fd);
    output_ = Output{};
    std::lock_guard lock(lock_);
    stats_.device.clear();
}

// Needs an open output. Write reports errors as negative errno values; a full device drops the
// frame but stays open, other errors close it.
bool VirtualCameraSender::WriteFrame(const uint8_t* data, size_t size) {
    auto fail = [&] {
        CloseOutput();
        // Restarts the interval, so a broken output is not reopened for every frame.
        last_search_ = Now();
        return false;
    };
    ssize_t n = io_->Write(output_.fd, data, size);
    if (n == -EAGAIN) return false;  // the device is full: this frame is dropped
    if (n < 0) return fail();
    // A pipe may take part of a frame; the rest follows as soon as it has
    // room, so that the reader stays in step with the frames.
    size_t done = static_cast<size_t>(n);
    // If a pipe takes 65,536 bytes of a 614,400-byte frame (640x480), the loop sends the remaining
    // 548,864.
    while (done < size) {
        {
            std::lock_guard lock(lock_);
            if (stop_) return false;
        }
        const int ready = io_->WaitWritable(output_.fd, kWaitStepMs);
        if (ready < 0) return fail();
        if (ready == 0) continue;
        n = io_->Write(output_.fd, data + done, size - done);
        // Unlike at the first write, part of the frame is already out, so giving up here would
        // shift the reader's frame boundaries.
        if (n == -EAGAIN) continue;
        if (n < 0) return fail();
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace lumora::videosend
