// A fake of the sender's device layer: video nodes with card names and
// capabilities, the formats and rates set on them, the frames written, and
// results the test makes write() give. The test keeps the shared state while
// the sender owns the fake.
#pragma once

#include <linux/videodev2.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device_io.h"

namespace vstest {

struct FakeNode {
    std::string path;
    std::string card;
    // Open() does not look at the capability words, so a capture node opens like an output node
    // and the sender has to tell them apart by the VIDIOC_QUERYCAP answer.
    uint32_t caps = 0;  // capabilities
    uint32_t device_caps = 0;
    // When false, Open() answers -EBUSY although the node is still listed and its kind is still a
    // character device.
    bool opens = true;
    // What VIDIOC_S_FMT does to the size (a driver that insists on its own).
    int forced_width = 0;
};

// FakeIo takes `lock` in each call it overrides, so a test that reads or changes these fields
// while the sender runs must hold it too. WaitFrames() takes the lock itself and must be called
// without it.
struct FakeState {
    std::mutex lock;
    std::vector<FakeNode> nodes;
    std::map<int, std::string> open;  // fd -> node
    // Goes up with each successful open and is never reused: after a close, the old descriptor
    // gets -EBADF even when the same node has been opened again as 101.
    int next_fd = 100;
    int opens = 0;
    std::vector<std::string> queried;          // nodes asked for their capabilities
    // Each entry is the format as the sender asked for it, copied before `forced_width` is put
    // into the answer.
    std::vector<v4l2_format> formats;          // VIDIOC_S_FMT calls
    std::vector<v4l2_streamparm> parms;        // VIDIOC_S_PARM calls
    std::vector<std::vector<uint8_t>> frames;  // whole writes
    // Each write to an open descriptor takes one entry off the front. A negative entry is returned
    // and its frame is not recorded; zero or a positive entry lets the write go through whole.
    std::deque<ssize_t> results;               // what the next writes return instead
    std::condition_variable wrote;             // a frame was added to `frames`

    // Waits (up to `limit`) until `count` frames were written.
    bool WaitFrames(size_t count, std::chrono::milliseconds limit) {
        std::unique_lock l(lock);
        return wrote.wait_for(l, limit, [&] { return frames.size() >= count; });
    }
};

// `caps` stands for the whole driver and `device_caps` for this node; V4L2_CAP_DEVICE_CAPS in the
// first says that the second is filled in.
inline FakeNode OutputNode(const std::string& path, const std::string& card) {
    return {path,
            card,
            V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_DEVICE_CAPS,
            V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING,
            true,
            0};
}
inline FakeNode CaptureNode(const std::string& path, const std::string& card) {
    return {path,
            card,
            V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_DEVICE_CAPS,
            V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
            true,
            0};
}

class FakeIo final : public lumora::videosend::DeviceIo {
  public:
    explicit FakeIo(std::shared_ptr<FakeState> state) : s_(std::move(state)) {}

    std::vector<std::string> VideoNodes() override {
        std::lock_guard lock(s_->lock);
        std::vector<std::string> paths;
        for (const FakeNode& n : s_->nodes) paths.push_back(n.path);
        return paths;
    }
    lumora::videosend::NodeKind Kind(const std::string& path) override {
        std::lock_guard lock(s_->lock);
        return Find(path) ? lumora::videosend::NodeKind::kCharDevice
                          : lumora::videosend::NodeKind::kMissing;
    }
    int Open(const std::string& path, int) override {
        std::lock_guard lock(s_->lock);
        const FakeNode* n = Find(path);
        if (!n) return -ENOENT;
        if (!n->opens) return -EBUSY;
        ++s_->opens;
        s_->open[s_->next_fd] = path;
        return s_->next_fd++;
    }
    void Close(int fd) override {
        std::lock_guard lock(s_->lock);
        s_->open.erase(fd);
    }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        std::lock_guard lock(s_->lock);
        auto it = s_->open.find(fd);
        if (it == s_->open.end()) return -EBADF;
        // The node is looked up again on each call, so a test can take it out of `nodes` while it
        // is open, and the sender then sees -ENODEV as for a device that went away.
        const FakeNode* n = Find(it->second);
        if (!n) return -ENODEV;
        if (request == VIDIOC_QUERYCAP) {
            auto* cap = static_cast<v4l2_capability*>(arg);
            *cap = {};
            // The name is cut to the 32 bytes of the field. A name of 32 bytes or more fills it
            // with no closing zero, so a reader must not rely on one.
            std::memcpy(cap->card, n->card.data(), std::min(n->card.size(), sizeof(cap->card)));
            cap->capabilities = n->caps;
            cap->device_caps = n->device_caps;
            s_->queried.push_back(n->path);
            return 0;
        }
        if (request == VIDIOC_S_FMT) {
            auto* f = static_cast<v4l2_format*>(arg);
            if (f->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) return -EINVAL;
            s_->formats.push_back(*f);
            // Changed in the caller's struct after the copy was recorded: a request for 1280 with
            // `forced_width` 640 is recorded as 1280 and answered with 640, and the call still
            // succeeds.
            if (n->forced_width) f->fmt.pix.width = static_cast<uint32_t>(n->forced_width);
            return 0;
        }
        if (request == VIDIOC_S_PARM) {
            s_->parms.push_back(*static_cast<v4l2_streamparm*>(arg));
            return 0;
        }
        return -ENOTTY;
    }
    ssize_t Write(int fd, const void* data, size_t size) override {
        std::lock_guard lock(s_->lock);
        if (!s_->open.count(fd)) return -EBADF;
        if (!s_->results.empty()) {
            const ssize_t r = s_->results.front();
            s_->results.pop_front();
            if (r < 0) return r;
        }
        const auto* p = static_cast<const uint8_t*>(data);
        s_->frames.emplace_back(p, p + size);
        s_->wrote.notify_all();
        return static_cast<ssize_t>(size);
    }
    // Never waits: an open descriptor is writable at once, whatever the second argument, so the
    // fake cannot show a device that stays busy.
    int WaitWritable(int fd, int) override {
        std::lock_guard lock(s_->lock);
        return s_->open.count(fd) ? 1 : -EBADF;
    }

  private:
    // The caller must hold the state's lock, and the pointer is good only until it is let go,
    // since a change to `nodes` can move the elements.
    const FakeNode* Find(const std::string& path) {
        for (const FakeNode& n : s_->nodes)
            if (n.path == path) return &n;
        return nullptr;
    }
    std::shared_ptr<FakeState> s_;
};

// A clock the test moves by hand.
struct ManualClock {
    // Time and lock are held by shared pointers, so copies of the clock move together and a
    // function from Function() stays usable after the clock itself is gone.
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>();
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    void Advance(std::chrono::milliseconds d) {
        std::lock_guard l(*lock);
        *now += d;
    }
    std::function<std::chrono::steady_clock::time_point()> Function() const {
        return [now = now, lock = lock] {
            std::lock_guard l(*lock);
            return *now;
        };
    }
};

}  // namespace vstest
