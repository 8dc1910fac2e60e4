// A V4L2 device in memory behind the V4l2Io interface, for tests without a
// kernel device: capabilities, formats with discrete or stepwise sizes and
// frame intervals, format negotiation, mmap buffers, and frames.
//
// Time is virtual: NowNs starts at 1000 s and moves only when the fake
// waits. A poll finds a frame at once when a buffer is queued (the clock
// moves to that frame's capture time, one frame interval after the last);
// a poll that finds nothing ready moves the clock by its whole timeout and
// returns 0. Descriptors the fake did not hand out (the source's wake
// eventfd) are polled for real, without waiting.
//
// Thread-safe: the streaming thread and the test thread use it at once.
#pragma once

#include <linux/videodev2.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/v4l2/v4l2_io.h"

namespace lumora::v4l2::test {

// A range takes precedence over discrete sizes. With neither, size enumeration fails with ENOTTY
// and negotiation falls back to 640x480.
struct FakeFormat {
    using Sizes = std::vector<std::pair<uint32_t, uint32_t>>;
    // Discrete sizes, and discrete intervals of every size (seconds as a
    // fraction; empty: the driver does not enumerate intervals).
    FakeFormat(uint32_t fourcc, Sizes sizes = {}, std::vector<v4l2_fract> intervals = {{1, 30}})
        : fourcc(fourcc), sizes(std::move(sizes)), intervals(std::move(intervals)) {}
    // A stepwise range of sizes instead.
    static FakeFormat Range(uint32_t fourcc, v4l2_frmsize_stepwise range) {
        FakeFormat f(fourcc);
        f.range = range;
        return f;
    }

    uint32_t fourcc;
    Sizes sizes;
    std::vector<v4l2_fract> intervals;
    std::optional<v4l2_frmsize_stepwise> range;
};

struct FakeDevice {
    std::string card = "Fake Camera";  // copied raw into the 32-byte field
    std::string bus = "usb-0000:00:14.0-1";
    uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    bool deviceCaps = true;  // report caps in device_caps (else in capabilities)
    // Open returns this value unchanged, so it has to be negative, for example -EBUSY; 0 lets the
    // open go ahead.
    int openError = 0;       // -errno for Open
    std::vector<FakeFormat> formats;
    uint32_t rowPadding = 0;  // bytesperline beyond the tight row
    // bytesused of every frame instead of the picture's own (may exceed the
    // buffer: a driver's lie).
    std::optional<uint32_t> bytesUsed;
    bool timestampsMonotonic = true;
    // Added to the stamp in DQBUF only. NowNs and FrameTimeNs stay on the undistorted clock, so a
    // test can compare the two.
    int64_t timestampOffsetNs = 0;  // a device clock that lags (< 0) or runs ahead
};

// Each public override and accessor that touches state takes mutex_, which is not recursive. The
// private helpers expect it to be held already, so they must not lock, nor call a public method
// that does. Frames are made inside Poll, not by a thread of the fake.
class FakeV4l2 final : public V4l2Io {
  public:
    static constexpr int64_t kStartNs = 1'000'000'000'000;

    void Add(const std::string& path, FakeDevice device) {
        std::lock_guard lock(mutex_);
        // Files refer to their device by path, so replacing a device without Unplug also changes
        // what files already open on that path see at their next call.
        devices_[path] = std::move(device);
    }
    // The device at `path` is unplugged, as the kernel has it: the path no
    // longer opens, every call on a file still open fails with ENODEV and
    // poll reports POLLERR | POLLHUP. A device added there later is another.
    void Unplug(const std::string& path) {
        std::lock_guard lock(mutex_);
        devices_.erase(path);
        for (auto& [fd, f] : files_)
            if (f.path == path) f.gone = true;
    }

    // --- what the tests look at ------------------------------------------------
    int Count(unsigned long request) {
        std::lock_guard lock(mutex_);
        // Counts attempts, failed ones included, because Ioctl increments before it checks the
        // descriptor. A request not seen yet gives 0.
        return counts_[request];
    }
    int Polls() {
        std::lock_guard lock(mutex_);
        return polls_;
    }
    int OpenFiles() {
        std::lock_guard lock(mutex_);
        // An unplugged file still counts until it is closed, which lets a test see a descriptor
        // left open after a loss.
        return static_cast<int>(files_.size());
    }
    int Mappings() {
        std::lock_guard lock(mutex_);
        return mappings_;
    }
    uint32_t FramesMade() {
        std::lock_guard lock(mutex_);
        return made_;
    }
    // The last format set with S_FMT and rate with S_PARM.
    v4l2_pix_format LastFormat() {
        std::lock_guard lock(mutex_);
        return lastFormat_;
    }
    v4l2_fract LastRate() {
        std::lock_guard lock(mutex_);
        return lastRate_;
    }
    // Capture time of frame `sequence` of the current stream.
    int64_t FrameTimeNs(uint32_t sequence) {
        std::lock_guard lock(mutex_);
        // Uses the start of the latest stream and the current period. At the initial 33,333,333
        // ns, frame 3 lies 99,999,999 ns after the start; a rate change in mid-stream shifts the
        // result for earlier frames as well.
        return streamStart_ + static_cast<int64_t>(sequence) * period_;
    }
    int64_t PeriodNs() {
        std::lock_guard lock(mutex_);
        return period_;
    }
    // The byte at (x, y) of plane 0 of frame `sequence`, as the fake writes it.
    static uint8_t PictureByte(uint32_t sequence, size_t offset) {
        // Differs from frame to frame so that a stale or mixed-up buffer shows. Sequence 2 at
        // offset 40 gives 280 + 26 = 306, which wraps to 50. The offset counts from the start of
        // the buffer, row padding included.
        return static_cast<uint8_t>((offset * 7 + sequence * 13) & 0xFF);
    }

    // --- V4l2Io --------------------------------------------------------------------
    int Open(const std::string& path, int) override {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(path);
        if (it == devices_.end()) return -ENOENT;
        if (it->second.openError) return it->second.openError;
        const int fd = nextFd_++;
        // Each open gets its own File, so two descriptors on one path have separate formats,
        // buffers and queues, while rate and clock are shared.
        files_[fd].path = path;
        return fd;
    }
    int Close(int fd) override {
        std::lock_guard lock(mutex_);
        return files_.erase(fd) ? 0 : -EBADF;
    }
    int Mmap(int fd, size_t length, int64_t offset, void** addr) override {
        std::lock_guard lock(mutex_);
        File* f = FileOf(fd);
        if (!f) return -EBADF;
        if (f->gone) return -ENODEV;
        // The offset carries the buffer index, as QUERYBUF gave it out: index 2 is 2 << 24 =
        // 33,554,432. Anything between two steps, or a length other than the whole buffer, is
        // refused.
        const size_t index = static_cast<size_t>(offset / kOffsetStep);
        if (offset % kOffsetStep || index >= f->buffers.size() ||
            f->buffers[index].data.size() != length)
            return -EINVAL;
        *addr = f->buffers[index].data.data();
        ++mappings_;
        return 0;
    }
    int Munmap(void*, size_t) override {
        std::lock_guard lock(mutex_);
        // Only the balance is kept; the address is not matched against earlier mappings. A balance
        // of 0 means as many unmaps as successful maps.
        --mappings_;
        return 0;
    }
    std::vector<std::string> VideoNodes() override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> nodes;
        for (const auto& [path, device] : devices_) nodes.push_back(path);
        return nodes;  // map order: "/dev/video10" before "/dev/video2"
    }
    int64_t NowNs() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    int Poll(std::span<pollfd> fds, int timeoutMs) override {
        std::unique_lock lock(mutex_);
        ++polls_;
        int ready = 0;
        for (pollfd& p : fds) {
            p.revents = 0;
            if (File* f = FileOf(p.fd)) {
                if (f->gone) {
                    p.revents = POLLERR | POLLHUP;
                } else if (!f->streaming) {
                    p.revents = POLLERR;
                } else if (!f->done.empty() || Produce(*f)) {
                    p.revents = POLLIN;
                } else if (f->queued.empty()) {
                    p.revents = POLLERR;  // as the kernel: nothing to wait for
                }
            } else {
                // The zero timeout matters because mutex_ is held here: a real wait would block
                // the other threads that use the fake.
                pollfd real{p.fd, p.events, 0};
                ::poll(&real, 1, 0);
                p.revents = real.revents;
            }
            ready += p.revents != 0;
        }
        // Only a poll without any result costs time: a timeout of 100 moves the clock by
        // 100,000,000 ns at once. An error result counts as ready and leaves the clock alone.
        if (ready == 0 && timeoutMs > 0) now_ += int64_t{timeoutMs} * 1'000'000;
        return ready;
    }

    int Ioctl(int fd, unsigned long request, void* arg) override {
        std::lock_guard lock(mutex_);
        ++counts_[request];
        File* f = FileOf(fd);
        if (!f) return -EBADF;
        if (f->gone) return -ENODEV;
        // The gone check above has to come first. Unplug erases the map entry, and operator[]
        // would otherwise create a default device under the old path.
        FakeDevice& d = devices_[f->path];
        switch (request) {
            case VIDIOC_QUERYCAP: {
                auto* c = static_cast<v4l2_capability*>(arg);
                *c = {};
                std::memcpy(c->driver, "fake", 4);
                // A name of 32 bytes or more fills the field and leaves no terminating zero, so
                // readers must bound the string by the field size.
                std::memcpy(c->card, d.card.data(), std::min(d.card.size(), sizeof c->card));
                std::memcpy(c->bus_info, d.bus.data(), std::min(d.bus.size(), sizeof c->bus_info));
                if (d.deviceCaps) {
                    c->device_caps = d.caps;
                    // capabilities describes the whole device and so carries a bit that this node
                    // lacks. A caller that ignores device_caps sees metadata capture here.
                    c->capabilities = d.caps | V4L2_CAP_DEVICE_CAPS | V4L2_CAP_META_CAPTURE;
                } else {
                    c->capabilities = d.caps;
                    c->device_caps = 0xFFFFFFFF;  // must not be read
                }
                return 0;
            }
            case VIDIOC_ENUM_FMT: {
                auto* e = static_cast<v4l2_fmtdesc*>(arg);
                if (e->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || e->index >= d.formats.size())
                    return -EINVAL;
                e->pixelformat = d.formats[e->index].fourcc;
                return 0;
            }
            case VIDIOC_ENUM_FRAMESIZES: {
                auto* e = static_cast<v4l2_frmsizeenum*>(arg);
                const FakeFormat* fmt = FormatOf(d, e->pixel_format);
                if (!fmt) return -EINVAL;
                if (fmt->range) {
                    // A stepwise range is a single answer, so index 1 ends the enumeration.
                    if (e->index != 0) return -EINVAL;
                    e->type = V4L2_FRMSIZE_TYPE_STEPWISE;
                    e->stepwise = *fmt->range;
                    return 0;
                }
                if (fmt->sizes.empty()) return -ENOTTY;
                if (e->index >= fmt->sizes.size()) return -EINVAL;
                e->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                e->discrete = {fmt->sizes[e->index].first, fmt->sizes[e->index].second};
                return 0;
            }
            case VIDIOC_ENUM_FRAMEINTERVALS: {
                auto* e = static_cast<v4l2_frmivalenum*>(arg);
                const FakeFormat* fmt = FormatOf(d, e->pixel_format);
                if (!fmt) return -EINVAL;
                // ENOTTY says that the driver does not enumerate at all, whereas EINVAL below
                // marks the end of the list. The requested width and height are not looked at.
                if (fmt->intervals.empty()) return -ENOTTY;
                if (e->index >= fmt->intervals.size()) return -EINVAL;
                e->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                e->discrete = fmt->intervals[e->index];
                return 0;
            }
            case VIDIOC_G_PARM:
            case VIDIOC_S_PARM: {
                auto* p = static_cast<v4l2_streamparm*>(arg);
                // The rate is taken as asked, without a check against the offered intervals, and
                // belongs to the whole fake rather than to one file.
                if (request == VIDIOC_S_PARM) lastRate_ = p->parm.capture.timeperframe;
                // A zero numerator or denominator keeps the previous period and avoids dividing by
                // zero. A rate of 1/25 gives 40,000,000 ns.
                if (lastRate_.numerator && lastRate_.denominator)
                    period_ = int64_t{lastRate_.numerator} * 1'000'000'000 / lastRate_.denominator;
                p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
                p->parm.capture.timeperframe = lastRate_;
                return 0;
            }
            case VIDIOC_TRY_FMT:
            case VIDIOC_S_FMT:
            case VIDIOC_G_FMT: {
                auto* v = static_cast<v4l2_format*>(arg);
                if (v->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d.formats.empty()) return -EINVAL;
                if (request == VIDIOC_G_FMT) {
                    // Before the first S_FMT on this file the answer is the driver's default: an
                    // all-zero request matches no format and ends up at the first one.
                    v->fmt.pix = f->format.pixelformat ? f->format : Negotiate(d, {});
                    return 0;
                }
                // An unsupported request is adjusted rather than refused, so callers must read
                // back what they got.
                v->fmt.pix = Negotiate(d, v->fmt.pix);
                if (request == VIDIOC_S_FMT) {
                    // The format is fixed while buffers exist, since they were sized from it.
                    // After STREAMOFF, a REQBUFS with count 0 is needed before a new S_FMT.
                    if (f->streaming || !f->buffers.empty()) return -EBUSY;
                    f->format = lastFormat_ = v->fmt.pix;
                }
                return 0;
            }
            case VIDIOC_REQBUFS: {
                auto* r = static_cast<v4l2_requestbuffers*>(arg);
                if (r->memory != V4L2_MEMORY_MMAP) return -EINVAL;
                if (f->streaming) return -EBUSY;
                f->buffers.clear();
                f->queued.clear();
                f->done.clear();
                // At most 8 buffers are granted, so the caller must use the returned count. Their
                // size comes from this file's S_FMT; without one sizeimage is 0 and the buffers
                // are empty.
                r->count = std::min<uint32_t>(r->count, 8);
                for (uint32_t i = 0; i < r->count; ++i)
                    f->buffers.push_back(Buffer{std::vector<uint8_t>(f->format.sizeimage)});
                return 0;
            }
            case VIDIOC_QUERYBUF: {
                auto* b = static_cast<v4l2_buffer*>(arg);
                if (b->index >= f->buffers.size()) return -EINVAL;
                b->length = static_cast<uint32_t>(f->buffers[b->index].data.size());
                b->m.offset = static_cast<uint32_t>(b->index * kOffsetStep);
                return 0;
            }
            case VIDIOC_QBUF: {
                auto* b = static_cast<v4l2_buffer*>(arg);
                // The flag stays set from QBUF until DQBUF or STREAMOFF, through the time the
                // frame waits in done, so a buffer cannot be queued twice.
                if (b->index >= f->buffers.size() || f->buffers[b->index].queued) return -EINVAL;
                f->buffers[b->index].queued = true;
                f->queued.push_back(b->index);
                return 0;
            }
            case VIDIOC_DQBUF: {
                auto* b = static_cast<v4l2_buffer*>(arg);
                if (!f->streaming) return -EINVAL;
                // DQBUF does not wait or make a frame; only Poll does, so a caller has to poll
                // first.
                if (f->done.empty()) return -EAGAIN;
                const Done done = f->done.front();
                f->done.erase(f->done.begin());
                f->buffers[done.index].queued = false;
                b->index = done.index;
                b->bytesused = done.bytesused;
                b->sequence = done.sequence;
                b->flags = d.timestampsMonotonic ? V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC
                                                 : V4L2_BUF_FLAG_TIMESTAMP_UNKNOWN;
                const int64_t stamp = done.timeNs + d.timestampOffsetNs;
                // The stamp is cut to microseconds: frame 1 of a 30 fps stream begun at 1000 s has
                // 1,000,033,333,333 ns and yields 1000 s and 33,333 us.
                b->timestamp.tv_sec = stamp / 1'000'000'000;
                b->timestamp.tv_usec = (stamp % 1'000'000'000) / 1000;
                return 0;
            }
            case VIDIOC_STREAMON:
                if (f->buffers.empty()) return -EINVAL;
                // A second STREAMON changes nothing, so sequence and start time are kept. Buffers
                // queued before the first one stay queued and are filled in that order.
                if (!f->streaming) {
                    f->streaming = true;
                    f->sequence = 0;
                    streamStart_ = now_;
                }
                return 0;
            case VIDIOC_STREAMOFF:
                f->streaming = false;
                f->done.clear();
                f->queued.clear();
                // Ownership of every buffer returns to the caller. They stay allocated and mapped,
                // but must be queued again before the next stream delivers anything.
                for (Buffer& b : f->buffers) b.queued = false;
                return 0;
            default:
                return -ENOTTY;
        }
    }

  private:
    static constexpr int64_t kOffsetStep = 1 << 24;

    struct Buffer {
        std::vector<uint8_t> data;
        bool queued = false;
    };
    struct Done {
        // Length, sequence and time are fixed when the frame is made, so a late DQBUF still
        // reports the capture time.
        uint32_t index, bytesused, sequence;
        int64_t timeNs;
    };
    struct File {
        std::string path;
        v4l2_pix_format format{};
        std::vector<Buffer> buffers;
        std::vector<uint32_t> queued;
        std::vector<Done> done;
        bool streaming = false;
        bool gone = false;  // unplugged
        uint32_t sequence = 0;
    };

    File* FileOf(int fd) {
        auto it = files_.find(fd);
        return it == files_.end() ? nullptr : &it->second;
    }
    static const FakeFormat* FormatOf(const FakeDevice& d, uint32_t fourcc) {
        for (const FakeFormat& f : d.formats)
            if (f.fourcc == fourcc) return &f;
        return nullptr;
    }

    // What the driver makes of a request: the format and size when offered,
    // else its first format's first size.
    v4l2_pix_format Negotiate(const FakeDevice& d, v4l2_pix_format want) {
        // Format and size fall back separately: a known format keeps its place even if the size is
        // not offered. Width and height go together, so 640x360 against a sole 640x480 gives
        // 640x480.
        const FakeFormat* fmt = FormatOf(d, want.pixelformat);
        if (!fmt) fmt = &d.formats.front();
        v4l2_pix_format p{};
        p.pixelformat = fmt->fourcc;
        bool offered = false;
        if (fmt->range) {
            const v4l2_frmsize_stepwise& r = *fmt->range;
            offered = want.width >= r.min_width && want.width <= r.max_width &&
                      want.height >= r.min_height && want.height <= r.max_height;
            p.width = offered ? want.width : r.min_width;
            p.height = offered ? want.height : r.min_height;
        } else {
            for (const auto& [w, h] : fmt->sizes) offered |= w == want.width && h == want.height;
            p.width = offered ? want.width : fmt->sizes.empty() ? 640 : fmt->sizes.front().first;
            p.height = offered ? want.height : fmt->sizes.empty() ? 480 : fmt->sizes.front().second;
        }
        p.field = V4L2_FIELD_NONE;
        const uint32_t bpp = fmt->fourcc == V4L2_PIX_FMT_YUYV     ? 2
                             : fmt->fourcc == V4L2_PIX_FMT_BGR24  ? 3
                             : fmt->fourcc == V4L2_PIX_FMT_RGB24  ? 3
                             : fmt->fourcc == V4L2_PIX_FMT_XBGR32 ? 4
                             : fmt->fourcc == V4L2_PIX_FMT_XRGB32 ? 4
                                                                  : 1;
        const bool jpeg = fmt->fourcc == V4L2_PIX_FMT_MJPEG;
        p.bytesperline = jpeg ? 0 : p.width * bpp + d.rowPadding;
        const bool planar = fmt->fourcc == V4L2_PIX_FMT_YUV420 || fmt->fourcc == V4L2_PIX_FMT_NV12;
        // Planar 4:2:0 adds half as much again for chroma: NV12 at 640x480 without padding is 640
        // * 480 * 3 / 2 = 460,800 bytes. YUYV at that size has rows of 1280 bytes and takes
        // 614,400.
        p.sizeimage = jpeg ? p.width * p.height : p.bytesperline * p.height * (planar ? 3 : 2) / 2;
        if (!planar && !jpeg) p.sizeimage = p.bytesperline * p.height;
        return p;
    }

    // Captures the next frame into the oldest queued buffer.
    bool Produce(File& f) {
        if (f.queued.empty()) return false;
        const FakeDevice& d = devices_[f.path];
        const uint32_t index = f.queued.front();
        f.queued.erase(f.queued.begin());
        std::vector<uint8_t>& data = f.buffers[index].data;
        const uint32_t seq = f.sequence++;
        uint32_t used;
        if (f.format.pixelformat == V4L2_PIX_FMT_MJPEG) {
            // Compressed frames vary in length, 64 to 79 bytes by sequence, and stay far below the
            // buffer size; frame 18 has 66. Bytes after that keep their old contents.
            used = std::min<uint32_t>(static_cast<uint32_t>(data.size()), 64 + seq % 16);
            for (size_t i = 0; i < used; ++i) data[i] = PictureByte(seq, i);
            // The JPEG start-of-image marker replaces the first two pattern bytes, so PictureByte
            // holds only from offset 2 on.
            data[0] = 0xFF;
            data[1] = 0xD8;
        } else {
            used = static_cast<uint32_t>(data.size());
            for (size_t i = 0; i < data.size(); ++i) data[i] = PictureByte(seq, i);
        }
        if (d.bytesUsed) used = *d.bytesUsed;
        const int64_t t = streamStart_ + static_cast<int64_t>(seq) * period_;
        // The clock does not run backwards. If it already stands 50 ms into the stream, frame 1
        // still carries its due time of about 33.3 ms and now_ stays put.
        now_ = std::max(now_, t);
        f.done.push_back(Done{index, used, seq, t});
        ++made_;
        return true;
    }

    std::mutex mutex_;
    std::map<std::string, FakeDevice> devices_;
    std::map<int, File> files_;
    std::map<unsigned long, int> counts_;
    // Numbers start high to keep clear of real descriptors, because Poll tells the two kinds apart
    // by looking the number up in files_.
    int nextFd_ = 1000;
    int polls_ = 0;
    int mappings_ = 0;
    // Runs over all streams and files and is not reset by STREAMON, unlike File::sequence.
    uint32_t made_ = 0;
    int64_t now_ = kStartNs;
    int64_t streamStart_ = kStartNs;
    int64_t period_ = 1'000'000'000 / 30;
    v4l2_pix_format lastFormat_{};
    v4l2_fract lastRate_{1, 30};
};

}  // namespace lumora::v4l2::test
