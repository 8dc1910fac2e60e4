// The thin layer between the virtual-camera sender and the operating system:
// listing the video nodes, open, close, ioctl, write and a wait for room to
// write. The sender does all its device work through it, so tests put a fake
// or a pipe in place of a v4l2loopback device.
//
// Results follow the kernel's convention: a value >= 0 on success, -errno on
// failure. Implementations must be callable from the sender's thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace lumora::videosend {

enum class NodeKind { kMissing, kCharDevice, kFifo, kRegular, kOther };

class DeviceIo {
  public:
    virtual ~DeviceIo() = default;
    // The video nodes (/dev/video*), in version order: video2 before video10.
    virtual std::vector<std::string> VideoNodes() = 0;
    virtual NodeKind Kind(const std::string& path) = 0;
    // open(2) with O_CLOEXEC added; mode 0666 when O_CREAT is given.
    virtual int Open(const std::string& path, int flags) = 0;
    virtual void Close(int fd) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
    // Waits up to `timeout_ms` until `fd` can take more bytes: 1 when it can,
    // 0 on timeout, -errno on failure (-EPIPE when the reader has gone).
    virtual int WaitWritable(int fd, int timeout_ms) = 0;
};

// `nodes` sorted as versions: "video2" before "video10".
std::vector<std::string> VersionSorted(std::vector<std::string> nodes);

// The real system calls. Writing to a pipe whose reader has gone gives -EPIPE
// instead of the signal, on the calling thread.
std::unique_ptr<DeviceIo> SystemDeviceIo();

}  // namespace lumora::videosend
