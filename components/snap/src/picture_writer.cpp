/*
 * Turns a copied 24-bit frame into the bytes of a BMP or JPEG file, and puts such bytes on disk
 * through a temporary file that is renamed at the end. Both encoders begin with the same check of
 * sides and byte count, and answer a bad frame with an empty result before they touch its rows.
 * The calls share no state but an atomic counter for temporary names, so two writes may overlap.
 */
#include "picture_writer.h"

#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace lumora::snap {

namespace {

// The signs are tested first because stride() casts the width to size_t, where a negative one
// would become huge. The upper limit keeps every later product within the 32-bit fields of the BMP
// header.
bool Valid(const Frame& f) {
    return f.width > 0 && f.height > 0 && f.width <= kMaxSide && f.height <= kMaxSide &&
           f.bytes.size() >= f.stride() * static_cast<size_t>(f.height);
}

// Least significant byte first, whatever the host's order: 0x1234 is stored as 34 12.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> EncodeBmp(const Frame& frame) {
    if (!Valid(frame)) return {};
    const size_t stride = frame.stride();
    const size_t image = stride * static_cast<size_t>(frame.height);  // < 1 GiB at 16384^2
    std::vector<uint8_t> out(kBmpHeaderBytes + image, 0);
    uint8_t* h = out.data();
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, static_cast<uint32_t>(out.size()));
    Put32(h + 6, 0);  // reserved
    Put32(h + 10, kBmpHeaderBytes);
    Put32(h + 14, 40);
    Put32(h + 18, static_cast<uint32_t>(frame.width));
    Put32(h + 22, static_cast<uint32_t>(frame.height));  // positive: bottom-up
    Put16(h + 26, 1);
    Put16(h + 28, 24);
    Put32(h + 30, 0);  // BI_RGB
    Put32(h + 34, static_cast<uint32_t>(image));
    // Resolution, colours used and important stay 0.
    const size_t row = static_cast<size_t>(frame.width) * 3;  // padding stays zero
    for (int y = 0; y < frame.height; ++y) {
        // Row y of the file counts from the bottom of the picture. For a top-down frame of height
        // 4, file row 0 therefore comes from memory row 3.
        const int from = frame.bottom_up ? y : frame.height - 1 - y;
        std::memcpy(h + kBmpHeaderBytes + static_cast<size_t>(y) * stride,
                    frame.bytes.data() + static_cast<size_t>(from) * stride, row);
    }
    return out;
}

std::optional<std::vector<uint8_t>> EncodeJpeg(const Frame& frame, int quality) {
    if (!Valid(frame)) return std::nullopt;
    tjhandle tj = tjInitCompress();
    if (!tj) return std::nullopt;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int flags = frame.bottom_up ? TJFLAG_BOTTOMUP : 0;
    // TurboJPEG never writes its source.
    auto* src = const_cast<unsigned char*>(frame.bytes.data());
    std::optional<std::vector<uint8_t>> out;
    // With `jpeg` null the library allocates the output buffer itself, so the bytes are copied
    // into `out` before tjFree releases it.
    if (tjCompress2(tj, src, frame.width, static_cast<int>(frame.stride()), frame.height, TJPF_BGR,
                    &jpeg, &size, TJSAMP_420, std::clamp(quality, 1, 100), flags) == 0)
        out.emplace(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(tj);
    return out;
}

int JpegQuality(int32_t requested) {
    if (requested <= 0) return 75;
    return requested > 100 ? 100 : requested;
}

HRESULT CheckRequest(const SnapRequest& request) {
    if (request.size != kSnapRequestSize) return E_INVALIDARG;
    if (request.type != kSnapBitmap && request.type != kSnapJpeg) return E_INVALIDARG;
    // The search stays within the field, so a path that fills it without a terminating zero is
    // refused instead of being read past its end.
    const void* end = std::memchr(request.path, 0, kSnapPathBytes);
    if (!end || end == request.path) return E_INVALIDARG;
    return S_OK;
}

HRESULT WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
    if (path.empty()) return E_INVALIDARG;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A hidden name of our own beside the target: same file system, so the
    // rename is atomic, and short enough for any name limit.
    static std::atomic<unsigned> counter{0};
    // "/a/b.jpg" gives "/a/.b.jpg.<pid>.<n>.tmp", and a bare "b.jpg" gives
    // "./.b.jpg.<pid>.<n>.tmp".
    const std::string temp = folder + (slash == std::string::npos ? "/." : ".") +
                             name.substr(0, 64) + "." + std::to_string(getpid()) + "." +
                             std::to_string(counter++) + ".tmp";

    // O_EXCL refuses a name that already exists, so no other file is overwritten. A failure here
    // has created nothing, hence no unlink.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return HResultFromErrno(errno);
    int error = 0;
    size_t done = 0;
    // write may take only part of the bytes; the loop goes on from `done`.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file. EINVAL means that the target cannot be synced, which is no write error.
    if (!error && fsync(fd) != 0 && errno != EINVAL) error = errno;
    // close can still report a late write error. The first error is the one kept, and any error
    // skips the rename, so a previous file of that name survives.
    if (close(fd) != 0 && !error && errno != EINTR) error = errno;
    if (!error && rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        unlink(temp.c_str());
        return HResultFromErrno(error);
    }
    return S_OK;
}

}  // namespace lumora::snap
