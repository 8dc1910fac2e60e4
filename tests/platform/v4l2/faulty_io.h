// Wraps any V4l2Io (the fake device, or the real C library in front of
// PipeWire's emulation) and injects one kind of fault once the wrapped
// device has delivered a number of frames:
//   kUnplug     every ioctl and mmap fails with ENODEV, poll reports
//               POLLERR | POLLHUP on the device, the node no longer opens;
//   kInterrupt  poll with the device in it fails with EINTR;
//   kSpurious   poll says the device is readable, DQBUF fails with EAGAIN;
//   kStall      the device never becomes readable (poll waits on the
//               other descriptors only, through the wrapped poll).
// `times` limits how often the fault strikes (-1: from then on, always).
// Counters tell how hard the camera code tried while the fault was on.
//
// Thread-safe.
#pragma once

#include <linux/videodev2.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/v4l2/v4l2_io.h"

namespace lumora::v4l2::test {

enum class Fault { kNone, kUnplug, kInterrupt, kSpurious, kStall };

class FaultyIo final : public V4l2Io {
  public:
    FaultyIo(std::shared_ptr<V4l2Io> inner, Fault fault, uint32_t afterFrames, int times = -1)
        : inner_(std::move(inner)), fault_(fault), after_(afterFrames), left_(times) {}

    uint32_t Frames() const { return frames_; }
    bool Struck() const { return struck_ > 0; }
    int Strikes() const { return struck_; }
    // Calls made on the device after the fault first struck.
    int PollsAfter() const { return pollsAfter_; }
    int IoctlsAfter() const { return ioctlsAfter_; }

    int Open(const std::string& path, int flags) override {
        if (Active(Fault::kUnplug)) return -ENOENT;
        const int fd = inner_->Open(path, flags);
        if (fd >= 0) {
            std::lock_guard lock(mutex_);
            devices_.insert(fd);
        }
        return fd;
    }
    int Close(int fd) override {
        {
            std::lock_guard lock(mutex_);
            devices_.erase(fd);
        }
        return inner_->Close(fd);
    }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        if (Struck()) ++ioctlsAfter_;
        if (IsDevice(fd)) {
            if (Active(Fault::kUnplug)) return Strike(-ENODEV);
            if (request == VIDIOC_DQBUF && spuriousPending_.exchange(false)) return -EAGAIN;
        }
        const int r = inner_->Ioctl(fd, request, arg);
        if (r == 0 && request == VIDIOC_DQBUF) ++frames_;
        return r;
    }
    int Mmap(int fd, size_t length, int64_t offset, void** addr) override {
        if (IsDevice(fd) && Active(Fault::kUnplug)) return Strike(-ENODEV);
        return inner_->Mmap(fd, length, offset, addr);
    }
    int Munmap(void* addr, size_t length) override { return inner_->Munmap(addr, length); }
    std::vector<std::string> VideoNodes() override { return inner_->VideoNodes(); }
    int64_t NowNs() override { return inner_->NowNs(); }

    int Poll(std::span<pollfd> fds, int timeoutMs) override {
        pollfd* device = nullptr;
        for (pollfd& p : fds)
            if (IsDevice(p.fd)) device = &p;
        if (Struck()) ++pollsAfter_;
        if (!device || fault_ == Fault::kNone || frames_ < after_)
            return inner_->Poll(fds, timeoutMs);
        switch (fault_) {
            case Fault::kUnplug:
                if (!Active(Fault::kUnplug)) break;
                Strike(0);
                for (pollfd& p : fds) p.revents = 0;
                device->revents = POLLERR | POLLHUP;
                return 1;
            case Fault::kInterrupt:
                if (!Take()) break;
                return -EINTR;
            case Fault::kSpurious:
                if (!Take()) break;
                for (pollfd& p : fds) p.revents = 0;
                device->revents = POLLIN;
                spuriousPending_ = true;
                return 1;
            case Fault::kStall: {
                if (!Take()) break;
                std::vector<pollfd> others;
                for (const pollfd& p : fds)
                    if (&p != device) others.push_back(p);
                const int n = inner_->Poll(others, timeoutMs);
                size_t k = 0;
                for (pollfd& p : fds) p.revents = &p == device ? 0 : others[k++].revents;
                return n;
            }
            case Fault::kNone:
                break;
        }
        return inner_->Poll(fds, timeoutMs);
    }

  private:
    bool IsDevice(int fd) {
        std::lock_guard lock(mutex_);
        return devices_.count(fd) != 0;
    }
    // Unplugging lasts; it counts once.
    bool Active(Fault f) {
        return fault_ == f && frames_ >= after_ && (f != Fault::kUnplug || left_ != 0);
    }
    int Strike(int r) {
        if (struck_ == 0) ++struck_;
        return r;
    }
    // One strike of a fault limited in number.
    bool Take() {
        std::lock_guard lock(mutex_);
        if (left_ == 0) return false;
        if (left_ > 0) --left_;
        ++struck_;
        return true;
    }

    const std::shared_ptr<V4l2Io> inner_;
    const Fault fault_;
    const uint32_t after_;
    int left_;
    std::mutex mutex_;
    std::set<int> devices_;
    std::atomic<uint32_t> frames_{0};
    std::atomic<int> struck_{0};
    std::atomic<int> pollsAfter_{0};
    std::atomic<int> ioctlsAfter_{0};
    std::atomic<bool> spuriousPending_{false};
};

}  // namespace lumora::v4l2::test
