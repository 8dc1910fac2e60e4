// The C library behind V4l2Io.
#include "platform/v4l2/v4l2_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace lumora::v4l2 {
// Accepts "video0" and "video12", but not "video" or "video0a". Reading name[5] is in bounds
// because the first five characters have matched.
bool IsVideoNodeName(const char* name) {
    if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0') return false;
    for (const char* p = name + 5; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

namespace {

// Failures come back as negative errno values, which lets the retry loops below test for -EINTR
// without reading errno themselves.
class RealIo final : public V4l2Io {
  public:
    int Open(const std::string& path, int flags) override {
        const int fd = ::open(path.c_str(), flags);
        return fd >= 0 ? fd : -errno;
    }
    int Close(int fd) override { return ::close(fd) == 0 ? 0 : -errno; }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        return ::ioctl(fd, request, arg) == 0 ? 0 : -errno;
    }
    int Mmap(int fd, size_t length, int64_t offset, void** addr) override {
        void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                         static_cast<off_t>(offset));
        // mmap reports failure as MAP_FAILED, not as a null pointer. *addr is then left unset.
        if (p == MAP_FAILED) return -errno;
        *addr = p;
        return 0;
    }
    int Munmap(void* addr, size_t length) override {
        return ::munmap(addr, length) == 0 ? 0 : -errno;
    }
    int Poll(std::span<pollfd> fds, int timeoutMs) override {
        const int n = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeoutMs);
        // 0 means the timeout passed with nothing ready.
        return n >= 0 ? n : -errno;
    }
    std::vector<std::string> VideoNodes() override {
        std::vector<std::string> nodes;
        DIR* dir = ::opendir("/dev");
        if (!dir) return nodes;
        while (const dirent* entry = ::readdir(dir))
            if (IsVideoNodeName(entry->d_name))
                nodes.push_back(std::string("/dev/") + entry->d_name);
        ::closedir(dir);
        // The names are in directory order, which is arbitrary; DevicePaths sorts them.
        return nodes;
    }
    int64_t NowNs() override {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        // The monotonic clock does not jump when the wall clock is set, so differences between
        // readings stay meaningful.
        return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }
};

}  // namespace

std::shared_ptr<V4l2Io> RealV4l2Io() {
    static const std::shared_ptr<V4l2Io> io = std::make_shared<RealIo>();
    return io;
}

// An open interrupted by a signal is tried up to 8 times. If error is given, it receives 0 or the
// negative errno.
DeviceFd OpenDevice(const std::shared_ptr<V4l2Io>& io, const std::string& path, int* error) {
    int fd = -EINTR;
    for (int attempt = 0; attempt < 8 && fd == -EINTR; ++attempt)
        fd = io->Open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = fd;
        return {};
    }
    if (error) *error = 0;
    return DeviceFd(io, fd);
}

int IoctlRetry(V4l2Io& io, int fd, unsigned long request, void* arg) {
    // Starting at -EINTR makes the loop run at least once. After 8 interruptions the caller gets
    // -EINTR like any other error.
    int r = -EINTR;
    for (int attempt = 0; attempt < 8 && r == -EINTR; ++attempt) r = io.Ioctl(fd, request, arg);
    return r;
}

}  // namespace lumora::v4l2
