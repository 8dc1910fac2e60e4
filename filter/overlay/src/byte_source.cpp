/*
 * Gives the frame-file readers one sequential interface over two kinds of storage: a file
 * descriptor behind a 64 KiB buffer, and a private copy of bytes in memory. Reads copy out of the
 * buffer and refill it when it runs dry, while short seeks only move the cursor inside it. The
 * logical position is the buffer's file offset plus the cursor, and refills and seeks must keep
 * that sum right. Both kinds report missing data as a short read.
 */
#include "byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora::overlay::detail {

// Works through a 512-byte scratch block, so Skip(1300) reads 512, 512 and 276 bytes. A failed
// skip has already consumed what was left.
bool ByteSource::Skip(size_t n) {
    uint8_t scratch[512];
    while (n > 0) {
        size_t step = std::min(n, sizeof scratch);
        if (!ReadExact({scratch, step})) return false;
        n -= step;
    }
    return true;
}

namespace {

class FileSource final : public ByteSource {
  public:
    explicit FileSource(int fd) : fd_(fd), buffer_(kBufferSize) {}
    ~FileSource() override { ::close(fd_); }

    size_t Read(std::span<uint8_t> out) override {
        size_t done = 0;
        while (done < out.size()) {
            if (pos_ == len_ && !Refill()) break;
            size_t step = std::min(out.size() - done, len_ - pos_);
            std::memcpy(out.data() + done, buffer_.data() + pos_, step);
            pos_ += step;
            done += step;
        }
        return done;
    }

    bool Seek(uint64_t position) override {
        // The end of the buffer counts as inside: the cursor then equals len_ and the next read
        // refills from where the descriptor already stands.
        if (position >= buffer_start_ && position <= buffer_start_ + len_) {
            pos_ = static_cast<size_t>(position - buffer_start_);
            return true;
        }
        if (position > static_cast<uint64_t>(INT64_MAX)) return false;
        if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) return false;
        buffer_start_ = position;
        pos_ = len_ = 0;
        eof_ = false;
        return true;
    }

    uint64_t Tell() const override { return buffer_start_ + pos_; }

  private:
    static constexpr size_t kBufferSize = 64 * 1024;

    bool Refill() {
        if (eof_) return false;
        // Moving the start past the used-up bytes before clearing the cursor keeps Tell unchanged
        // across a refill.
        buffer_start_ += len_;
        pos_ = len_ = 0;
        for (;;) {
            ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                eof_ = true;  // a read error ends the data like the end of the file
                return false;
            }
            len_ = static_cast<size_t>(got);
            return true;
        }
    }

    int fd_;
    std::vector<uint8_t> buffer_;
    uint64_t buffer_start_ = 0;  // file position of buffer_[0]
    size_t pos_ = 0;
    size_t len_ = 0;
    // Once set, Refill stops calling read until a Seek outside the buffered range clears it.
    bool eof_ = false;
};

class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::span<const uint8_t> data) : data_(data.begin(), data.end()) {}

    size_t Read(std::span<uint8_t> out) override {
        // Seek accepts positions past the end, so this test must come before the subtraction
        // below, which would wrap.
        if (pos_ >= data_.size()) return 0;
        size_t step = std::min<uint64_t>(out.size(), data_.size() - pos_);
        std::memcpy(out.data(), data_.data() + pos_, step);
        pos_ += step;
        return step;
    }
    bool Seek(uint64_t position) override {
        pos_ = position;
        return true;
    }
    uint64_t Tell() const override { return pos_; }

  private:
    std::vector<uint8_t> data_;
    uint64_t pos_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path) {
    // c_str() ends at the first NUL, so a path containing one would open a different, shorter
    // name.
    if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
    // Non-blocking only for the open itself, so that a FIFO cannot hang us.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Checking the open descriptor instead of the path ensures that the file tested is the file
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // From here the source owns the descriptor and closes it in its destructor.
    return std::make_unique<FileSource>(fd);
}

std::unique_ptr<ByteSource> MakeMemorySource(std::span<const uint8_t> data) {
    return std::make_unique<MemorySource>(data);
}

}  // namespace lumora::overlay::detail
