// Helpers of the snapshot tests: a temporary folder, reading files back and
// frames whose every row is different.
#pragma once

#include <turbojpeg.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "picture_writer.h"

namespace snaptest {

class TempFolder {
  public:
    TempFolder() {
        std::string templ =
            (std::filesystem::temp_directory_path() / "lumora-snap-XXXXXX").string();
        path_ = mkdtemp(templ.data());
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // Names in the folder, hidden ones included.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            names.insert(e.path().filename().string());
        return names;
    }

  private:
    std::filesystem::path path_;
};

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
inline uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Pixel (x, y from the top) of frame `n`: every row and frame differ, and the
// gradients are smooth enough for JPEG below 120 pixels a side.
inline void PixelOf(int n, int x, int y, uint8_t* bgr) {
    bgr[0] = static_cast<uint8_t>(x + 4 * n);
    bgr[1] = static_cast<uint8_t>(2 * y + 7 * n);
    bgr[2] = static_cast<uint8_t>(x + y + 13 * n);
}

// Frame `n` with rows laid out bottom-up or top-down; row padding is junk.
inline lumora::snap::Frame MakeFrame(int width, int height, bool bottom_up, int n = 0) {
    lumora::snap::Frame f{width, height, bottom_up, {}};
    f.bytes.assign(f.stride() * static_cast<size_t>(height), 0xEE);
    for (int y = 0; y < height; ++y) {
        const int row = bottom_up ? height - 1 - y : y;
        for (int x = 0; x < width; ++x)
            PixelOf(n, x, y, &f.bytes[static_cast<size_t>(row) * f.stride() + x * 3]);
    }
    return f;
}

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgr;  // top-down, unpadded
};
inline Decoded DecodeJpeg(const std::vector<uint8_t>& jpeg) {
    Decoded d;
    tjhandle tj = tjInitDecompress();
    int subsamp = 0, colorspace = 0;
    auto* data = const_cast<unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(tj, data, jpeg.size(), &d.width, &d.height, &subsamp, &colorspace) ==
        0) {
        d.bgr.resize(static_cast<size_t>(d.width) * d.height * 3);
        if (tjDecompress2(tj, data, jpeg.size(), d.bgr.data(), d.width, d.width * 3, d.height,
                          TJPF_BGR, 0) != 0)
            d = {};
    }
    tjDestroy(tj);
    return d;
}

// Mean absolute difference between a decoded picture and frame `n`.
inline double MeanError(const Decoded& d, int n) {
    double total = 0;
    uint8_t want[3];
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            PixelOf(n, x, y, want);
            for (int c = 0; c < 3; ++c)
                total += std::abs(d.bgr[(static_cast<size_t>(y) * d.width + x) * 3 + c] - want[c]);
        }
    return total / (3.0 * d.width * d.height);
}

}  // namespace snaptest
