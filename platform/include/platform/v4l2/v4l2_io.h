// The thin layer between the V4L2 camera code and the kernel: open, close,
// ioctl, mmap, munmap and poll, the list of /dev/video nodes, and the
// monotonic clock that stall detection reads.
//
// Every call returns 0 (or a count, a descriptor) on success and -errno on
// failure, so that callers never look at the global errno. The real
// implementation calls the C library (and so whatever an LD_PRELOAD shim
// such as PipeWire's pw-v4l2 puts in its place); tests give the camera code
// a fake device or wrap the real one to inject faults (ENODEV mid-stream,
// EINTR, EAGAIN, a device that stops sending frames).
//
// Threads: the real implementation is stateless and may be used from any
// number of threads at once. Another implementation says so itself.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lumora::v4l2 {

class V4l2Io {
  public:
    virtual ~V4l2Io() = default;

    // A descriptor, or -errno.
    virtual int Open(const std::string& path, int flags) = 0;
    virtual int Close(int fd) = 0;
    // 0 or -errno. `arg` points at the request's structure.
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    // Maps `length` bytes of the device at `offset` for reading and writing
    // (shared); 0 and *addr, or -errno and *addr untouched.
    virtual int Mmap(int fd, size_t length, int64_t offset, void** addr) = 0;
    virtual int Munmap(void* addr, size_t length) = 0;
    // As poll(2): the number of ready descriptors, 0 on timeout, -errno.
    virtual int Poll(std::span<pollfd> fds, int timeoutMs) = 0;

    // Paths of the video nodes present ("/dev/video0", ...), in any order.
    virtual std::vector<std::string> VideoNodes() = 0;
    // CLOCK_MONOTONIC in nanoseconds: the clock the kernel stamps buffers
    // with (V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) and that timeouts run on.
    virtual int64_t NowNs() = 0;
};

// "video<N>": the name of a video node in /dev.
bool IsVideoNodeName(const char* name);

// The C library's calls; one shared instance.
std::shared_ptr<V4l2Io> RealV4l2Io();

// Owns a descriptor opened through a V4l2Io.
class DeviceFd {
  public:
    DeviceFd() = default;
    DeviceFd(std::shared_ptr<V4l2Io> io, int fd) : io_(std::move(io)), fd_(fd) {}
    ~DeviceFd() { Reset(); }
    DeviceFd(DeviceFd&& other) noexcept : io_(std::move(other.io_)), fd_(other.fd_) {
        other.fd_ = -1;
    }
    DeviceFd& operator=(DeviceFd&& other) noexcept {
        if (this != &other) {
            Reset();
            io_ = std::move(other.io_);
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    DeviceFd(const DeviceFd&) = delete;
    DeviceFd& operator=(const DeviceFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void Reset() {
        if (fd_ >= 0 && io_) io_->Close(fd_);
        fd_ = -1;
    }

  private:
    std::shared_ptr<V4l2Io> io_;
    int fd_ = -1;
};

// Opens `path` for capture (read-write, non-blocking, close-on-exec).
// -errno in *error when it fails.
DeviceFd OpenDevice(const std::shared_ptr<V4l2Io>& io, const std::string& path, int* error);

// An ioctl retried while it is interrupted by a signal (a bounded number of
// times: a signal storm must not turn into a busy loop).
int IoctlRetry(V4l2Io& io, int fd, unsigned long request, void* arg);

}  // namespace lumora::v4l2
