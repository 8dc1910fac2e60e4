// Synthetic camera pictures for the motion tests: a textured still scene,
// camera noise from a fixed seed, a moving box, light changes, and the
// picture laid out in every camera format the detector reads.
#pragma once

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "luma_grid.h"

namespace lumora::motion::test {

// Top-down, unpadded B G R.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgr;
    // Points at the blue byte, with green and red after it. Nothing is checked here: x and y must
    // lie inside the picture.
    uint8_t* at(int x, int y) { return &bgr[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Soft gradients with a few blocks of other brightness: contrast everywhere,
// like a room, so that a light change moves dark and bright cells differently.
inline Picture MakeScene(int width, int height) {
    Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double fx = static_cast<double>(x) / width;
            const double fy = static_cast<double>(y) / height;
            // At 640 x 480, pixel (320, 0) gives 40 + 150 * 0.5 + 0 = 115, hence B 105, G 115, R
            // 130.
            double v = 40 + 150 * fx * (1 - 0.4 * fy) + 25 * std::sin(fy * 9.0);
            // Blocks are an eighth of the width by a sixth of the height, and every third one
            // along a row or column is changed: 115 would become 79. The divisions need a width of
            // at least 8 and a height of at least 6.
            if (((x / (width / 8)) + (y / (height / 6))) % 3 == 0) v = v * 0.6 + 10;
            const auto base = static_cast<int>(v);
            uint8_t* px = p.at(x, y);
            // The channels differ slightly so that the scene has some colour and its chroma is not
            // plain 128.
            px[0] = static_cast<uint8_t>(std::clamp(base - 10, 0, 255));
            px[1] = static_cast<uint8_t>(std::clamp(base, 0, 255));
            px[2] = static_cast<uint8_t>(std::clamp(base + 15, 0, 255));
        }
    }
    return p;
}

// Each size is built once and kept. References handed out earlier stay valid when another size is
// added, because map entries do not move; draw on a copy, as the kept picture is shared.
inline const Picture& Scene(int width, int height) {
    static std::map<std::pair<int, int>, Picture> scenes;
    auto it = scenes.find({width, height});
    if (it == scenes.end())
        it = scenes.emplace(std::pair{width, height}, MakeScene(width, height)).first;
    return it->second;
}

// Gaussian noise on every channel, drawn from a fixed pool at a random
// offset: independent within a picture, cheap enough for thousands of frames.
inline void AddNoise(Picture* p, double sigma, std::mt19937* rng) {
    static std::map<double, std::vector<int16_t>> pools;
    auto it = pools.find(sigma);
    if (it == pools.end()) {
        // The pool's own generator has a fixed seed, so a given sigma yields the same values in
        // each run; the caller's rng only picks the starting offset, one draw per picture.
        std::mt19937 seed(1);
        std::normal_distribution<double> normal(0.0, sigma);
        // 1048576 values, more than the 921600 bytes of a 640 x 480 picture, so no value is used
        // twice there; larger pictures wrap round and repeat.
        std::vector<int16_t> v(1 << 20);
        for (int16_t& x : v) x = static_cast<int16_t>(std::lround(normal(seed)));
        it = pools.emplace(sigma, std::move(v)).first;
    }
    const std::vector<int16_t>& pool = it->second;
    size_t at = (*rng)() % pool.size();
    for (uint8_t& v : p->bgr) {
        // Clamped before narrowing: 250 + 10 must stay 255, not wrap to 4.
        v = static_cast<uint8_t>(std::clamp(v + pool[at], 0, 255));
        if (++at == pool.size()) at = 0;
    }
}

// A flat box whose top-left corner is (x, y); clipped to the picture.
inline void DrawBox(Picture* p, int x, int y, int w, int h, uint8_t b, uint8_t g, uint8_t r) {
    // Clipping is done in the loop bounds: x = -10 with w = 30 fills columns 0 to 19, and a box
    // wholly outside draws nothing.
    for (int yy = std::max(0, y); yy < std::min(p->height, y + h); ++yy)
        for (int xx = std::max(0, x); xx < std::min(p->width, x + w); ++xx) {
            uint8_t* px = p->at(xx, yy);
            px[0] = b;
            px[1] = g;
            px[2] = r;
        }
}

// new = 255 * gain * (old / 255)^gamma + offset, clipped.
inline void Relight(Picture* p, double gain, double offset, double gamma) {
    uint8_t table[256];
    for (int v = 0; v < 256; ++v) {
        // With gain 1, offset 0 and gamma 0.5, 64 becomes 128; gamma 1 would leave it at 64.
        const double n = 255.0 * gain * std::pow(v / 255.0, gamma) + offset;
        table[v] = static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(n)), 0, 255));
    }
    for (uint8_t& v : p->bgr) v = table[v];
}

// Limited-range integer conversion, with 128 added to round before the shift. Black gives Y 16 and
// white 219 + 16 = 235. The chroma weights add up to zero, so any grey gives U = V = 128.
inline void YuvOf(const uint8_t* px, int* y, int* u, int* v) {
    const int b = px[0], g = px[1], r = px[2];
    *y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
    *u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
    *v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
}

// The picture in `layout`; RGB rows bottom-up when `bottom_up`.
inline std::vector<uint8_t> Encode(Picture p, PixelLayout layout, bool bottom_up = false) {
    // The picture comes in by value because at() is not const.
    const int w = p.width, h = p.height;
    const size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h);
    std::vector<uint8_t> out;
    switch (layout) {
        case PixelLayout::kYUY2:
        case PixelLayout::kUYVY: {
            // Two pixels share four bytes, so the width must be even: each step also reads pixel x
            // + 1.
            out.resize(W * H * 2);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; x += 2) {
                    int y0, u0, v0, y1, u1, v1;
                    YuvOf(p.at(x, y), &y0, &u0, &v0);
                    YuvOf(p.at(x + 1, y), &y1, &u1, &v1);
                    uint8_t* o = &out[(static_cast<size_t>(y) * W + x) * 2];
                    // Held in YUY2 order, Y0 U Y1 V, with chroma averaged over the pair; UYVY
                    // swaps the bytes within each half.
                    const uint8_t q[4] = {
                        static_cast<uint8_t>(y0), static_cast<uint8_t>((u0 + u1) / 2),
                        static_cast<uint8_t>(y1), static_cast<uint8_t>((v0 + v1) / 2)};
                    if (layout == PixelLayout::kYUY2) {
                        o[0] = q[0], o[1] = q[1], o[2] = q[2], o[3] = q[3];
                    } else {
                        o[0] = q[1], o[1] = q[0], o[2] = q[3], o[3] = q[2];
                    }
                }
            break;
        }
        case PixelLayout::kI420:
        case PixelLayout::kNV12: {
            // Full-size luma plus two quarter-size chroma planes: 307200 + 2 * 76800 = 460800
            // bytes at 640 x 480. Width and height are expected to be even.
            out.assign(W * H + 2 * (W / 2) * (H / 2), 128);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int yy, u, v;
                    YuvOf(p.at(x, y), &yy, &u, &v);
                    out[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(yy);
                    // Chroma is taken from the top-left pixel of each 2 x 2 block, not averaged.
                    if (x % 2 || y % 2) continue;
                    const size_t c = static_cast<size_t>(y / 2) * (W / 2) + x / 2;
                    if (layout == PixelLayout::kI420) {
                        // I420 stores all of U and then all of V; NV12 alternates them in one
                        // plane, U first.
                        out[W * H + c] = static_cast<uint8_t>(u);
                        out[W * H + (W / 2) * (H / 2) + c] = static_cast<uint8_t>(v);
                    } else {
                        out[W * H + 2 * c] = static_cast<uint8_t>(u);
                        out[W * H + 2 * c + 1] = static_cast<uint8_t>(v);
                    }
                }
            break;
        }
        case PixelLayout::kRGB24:
        case PixelLayout::kRGB32: {
            const size_t bpp = layout == PixelLayout::kRGB24 ? 3 : 4;
            // 24-bit rows are padded to a multiple of 4 bytes: 157 pixels take 471 bytes and get
            // 472. Four-byte pixels need no padding.
            const size_t stride = bpp == 3 ? ((W * 24 + 31) / 32) * 4 : W * 4;
            // The zeros remain in the row padding and in the fourth byte of each RGB32 pixel.
            out.assign(stride * H, 0);
            for (int y = 0; y < h; ++y) {
                // Bottom-up, the top row of a 480-line picture lands in row 479 of the buffer.
                uint8_t* row = &out[(bottom_up ? H - 1 - y : y) * stride];
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c) row[x * bpp + c] = p.at(x, y)[c];
            }
            break;
        }
        case PixelLayout::kMJPG: {
            tjhandle tj = tjInitCompress();
            // A null buffer with size 0 makes TurboJPEG allocate the output itself, which is why
            // it is copied and then released with tjFree.
            unsigned char* jpeg = nullptr;
            unsigned long size = 0;
            if (tjCompress2(tj, p.bgr.data(), w, w * 3, h, TJPF_BGR, &jpeg, &size, TJSAMP_420, 90,
                            0) != 0)
                throw std::runtime_error(tjGetErrorStr2(tj));
            out.assign(jpeg, jpeg + size);
            tjFree(jpeg);
            tjDestroy(tj);
            break;
        }
    }
    return out;
}

}  // namespace lumora::motion::test
