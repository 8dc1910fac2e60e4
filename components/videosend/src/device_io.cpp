/*
 * Carries out the device calls with the plain system functions and turns their errno into a
 * negative result. Open, Ioctl and Write start over when a signal interrupts them, while a wait
 * reports the interruption as a timeout. The class has no fields, so the descriptors belong to the
 * caller, who must close them. Write also changes the calling thread's signal mask for the length
 * of the call.
 */
#include "device_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lumora::videosend {

namespace {

// A write to a pipe without a reader raises SIGPIPE on the writing thread;
// with the signal blocked there it stays pending instead, and is taken back
// here so that it never reaches the program.
void SwallowSigpipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const timespec zero{0, 0};
    // The zero timeout makes this a poll: it takes a pending SIGPIPE and returns -1 once none is
    // left, which ends the loop.
    while (sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) {
    }
}

class SystemIo final : public DeviceIo {
  public:
    std::vector<std::string> VideoNodes() override {
        std::vector<std::string> nodes;
        // If /dev cannot be opened the list is simply empty. Names are matched by prefix alone, so
        // the caller still has to find out what each node is.
        if (DIR* dir = opendir("/dev")) {
            while (const dirent* e = readdir(dir))
                if (strncmp(e->d_name, "video", 5) == 0) nodes.push_back(e->d_name);
            closedir(dir);
        }
        for (std::string& n : nodes) n = "/dev/" + n;
        return VersionSorted(std::move(nodes));
    }

    NodeKind Kind(const std::string& path) override {
        struct stat st {};
        // stat follows symbolic links, so a link to a device counts as the device. Any failure,
        // not just an absent file, gives kMissing.
        if (stat(path.c_str(), &st) != 0) return NodeKind::kMissing;
        if (S_ISCHR(st.st_mode)) return NodeKind::kCharDevice;
        if (S_ISFIFO(st.st_mode)) return NodeKind::kFifo;
        if (S_ISREG(st.st_mode)) return NodeKind::kRegular;
        return NodeKind::kOther;
    }

    int Open(const std::string& path, int flags) override {
        int fd;
        do {
            fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        return fd < 0 ? -errno : fd;
    }

    void Close(int fd) override { close(fd); }

    int Ioctl(int fd, unsigned long request, void* arg) override {
        int r;
        do {
            r = ioctl(fd, request, arg);
        } while (r < 0 && errno == EINTR);
        return r < 0 ? -errno : r;
    }

    ssize_t Write(int fd, const void* data, size_t size) override {
        sigset_t pipe, old;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // The signal is blocked before the write so that a lost reader shows up only as EPIPE. The
        // pending signal must be taken back before the old mask returns, since unblocking would
        // deliver it.
        pthread_sigmask(SIG_BLOCK, &pipe, &old);
        ssize_t n;
        do {
            n = write(fd, data, size);
        } while (n < 0 && errno == EINTR);
        // Saved at once, because the signal calls that follow may change errno.
        const int error = errno;
        if (n < 0 && error == EPIPE) SwallowSigpipe();
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return n < 0 ? -error : n;
    }

    int WaitWritable(int fd, int timeout_ms) override {
        pollfd p{fd, POLLOUT, 0};
        const int r = poll(&p, 1, timeout_ms);
        // An interrupted wait counts as a timeout, so 0 can come back before `timeout_ms` has
        // passed.
        if (r < 0) return errno == EINTR ? 0 : -errno;
        if (r == 0) return 0;
        // Tested before success, because poll can report POLLOUT together with POLLERR on a pipe
        // whose reader has gone.
        if (p.revents & (POLLERR | POLLHUP)) return -EPIPE;
        if (p.revents & POLLNVAL) return -EBADF;
        return 1;
    }
};

}  // namespace

std::vector<std::string> VersionSorted(std::vector<std::string> nodes) {
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        return strverscmp(a.c_str(), b.c_str()) < 0;
    });
    return nodes;
}

std::unique_ptr<DeviceIo> SystemDeviceIo() {
    return std::make_unique<SystemIo>();
}

}  // namespace lumora::videosend
