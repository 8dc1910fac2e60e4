// The face fixtures: a 24-bit BMP frame with one face, and top-down copies of
// it for the detector.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace face_fixture {

// A picture in the frame layout: 3 bytes per pixel, rows padded to a multiple of 4.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

inline int row_bytes(int width) {
    return ((width * 24 + 31) / 32) * 4;
}

inline std::string path(const char* name) {
    return std::string(LUMORA_FACE_FIXTURES) + name;
}

// Reads an uncompressed 24-bit BMP as it is stored (bottom-up for a positive
// height). An empty picture when the file is not one.
inline Picture load_bmp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), {});
    auto u32 = [&](std::size_t at) {
        uint32_t v;
        std::memcpy(&v, d.data() + at, 4);
        return v;
    };
    auto u16 = [&](std::size_t at) { return static_cast<uint32_t>(d[at] | d[at + 1] << 8); };
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return {};
    const auto offset = u32(10);
    const auto width = static_cast<int32_t>(u32(18)), height = static_cast<int32_t>(u32(22));
    if (u16(28) != 24 || u32(30) != 0 || width <= 0 || height <= 0 || width > 4096 ||
        height > 4096) {
        return {};
    }
    const std::size_t bytes = static_cast<std::size_t>(row_bytes(width)) * height;
    if (offset > d.size() || d.size() - offset < bytes) return {};
    Picture p{width, height, {}};
    p.pixels.assign(d.begin() + offset, d.begin() + offset + static_cast<std::ptrdiff_t>(bytes));
    return p;
}

// The same picture with its rows in the other order.
inline Picture flipped(const Picture& p) {
    Picture out = p;
    const std::size_t row = row_bytes(p.width);
    for (int r = 0; r < p.height; ++r) {
        std::memcpy(out.pixels.data() + r * row, p.pixels.data() + (p.height - 1 - r) * row, row);
    }
    return out;
}

// Each pixel the mean of a 2 x 2 block; keeps the row order.
inline Picture halved(const Picture& p) {
    Picture out{p.width / 2, p.height / 2, {}};
    out.pixels.assign(static_cast<std::size_t>(row_bytes(out.width)) * out.height, 0);
    const std::size_t in_row = row_bytes(p.width), out_row = row_bytes(out.width);
    for (int r = 0; r < out.height; ++r) {
        for (int c = 0; c < out.width; ++c) {
            for (int b = 0; b < 3; ++b) {
                auto at = [&](int rr, int cc) {
                    return p.pixels[(2 * r + rr) * in_row + 3 * (2 * c + cc) + b];
                };
                out.pixels[r * out_row + 3 * c + b] =
                    static_cast<uint8_t>((at(0, 0) + at(0, 1) + at(1, 0) + at(1, 1) + 2) / 4);
            }
        }
    }
    return out;
}

// The fixture's face, full-frame pixels, y from the top (measured by eye).
struct Box {
    int x, y, w, h;
};
inline constexpr Box kAstronautFace{105, 35, 70, 80};

// Area shared by two boxes over the area of the smaller one.
inline double overlap(Box a, Box b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    if (x1 <= x0 || y1 <= y0) return 0.0;
    const double shared = double(x1 - x0) * (y1 - y0);
    return shared / std::min(double(a.w) * a.h, double(b.w) * b.h);
}

}  // namespace face_fixture
