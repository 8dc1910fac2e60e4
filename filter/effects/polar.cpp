#include "effects/polar.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "effects/raster.h"

namespace lumora::effects {

namespace {

// A map holds, for every pixel in memory order, the byte offset of its source
// in the copy of the picture. The copy carries four zero bytes after the
// picture; offset `bytes` is the black source.
constexpr int kEllipseKind = 4;

bool Fits(std::span<uint8_t> picture, int width, int height) {
    // Squared distances stay inside an int, map offsets inside 32 bits.
    return width > 0 && height > 0 && width <= 32768 && height <= 32768 &&
           picture.size() >= PictureBytes(width, height) &&
           PictureBytes(width, height) < 0xFFFFFFF0u;
}

void BuildRadialMap(std::vector<uint32_t>& map, int width, int height, WarpMode mode) {
    const size_t stride = Stride(width);
    const auto black = static_cast<uint32_t>(PictureBytes(width, height));
    map.assign(static_cast<size_t>(width) * height, black);
    const int cx = width / 2;
    const int cy = height / 2;
    const int rmax = static_cast<int>(std::sqrt(static_cast<double>(cx * cx + cy * cy)));
    const auto frmax = static_cast<float>(rmax);
    uint32_t* m = map.data();
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c, ++m) {
            const int dy = cy - r;
            const int dx = cx - c;
            const float rho = std::sqrt(static_cast<float>(dx * dx + dy * dy));
            if (rho >= frmax) continue;
            double theta = std::atan2(static_cast<double>(dy), static_cast<double>(dx));
            int sx;
            int sy;
            if (mode == WarpMode::kCylinder) {
                sx = static_cast<int>(std::fabs(theta * width / 6.2831852));
                sy = static_cast<int>(std::fabs(static_cast<float>(height) * rho / frmax));
            } else {
                int radius;
                if (mode == WarpMode::kPunch) {
                    radius = static_cast<int>(rho * rho / frmax);
                } else if (mode == WarpMode::kPinch) {
                    radius = static_cast<int>(std::sqrt(frmax * rho));
                } else {
                    radius = static_cast<int>(rho);
                    theta += rho / 50.0f;  // a float quotient, like punch's
                }
                sx = cx + static_cast<int>(radius * std::cos(theta));
                sy = cy - static_cast<int>(radius * std::sin(theta));
            }
            if (sx >= 0 && sx < width && sy >= 0 && sy < height)
                *m = static_cast<uint32_t>(stride * sy + 3 * static_cast<size_t>(sx));
        }
    }
}

void BuildEllipseMap(std::vector<uint32_t>& map, int width, int height) {
    const size_t stride = Stride(width);
    const auto black = static_cast<uint32_t>(PictureBytes(width, height));
    // Pixels the ellipse does not write keep their own value.
    map.resize(static_cast<size_t>(width) * height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            map[static_cast<size_t>(r) * width + c] = static_cast<uint32_t>(stride * r + 3 * c);

    const int a = width / 2;
    const int b = height / 2;
    auto at = [&](int row, int col) -> uint32_t& {
        return map[static_cast<size_t>(row) * width + col];
    };
    // Rounding can put f at 1.0 right at the rim; the source then stays on the edge.
    auto source = [&](int row, int col) {
        row = row < 0 ? 0 : (row >= height ? height - 1 : row);
        col = col < 0 ? 0 : (col >= width ? width - 1 : col);
        return static_cast<uint32_t>(stride * row + 3 * static_cast<size_t>(col));
    };
    const auto a2 = static_cast<float>(a * a);
    const auto b2 = static_cast<float>(b * b);
    for (int y = 0; y < b; ++y) {
        const int xmax = static_cast<int>(std::sqrt(static_cast<double>(b * b - y * y)) * a / b);
        for (int x = 0; x < xmax; ++x) {
            const float f =
                std::sqrt(static_cast<float>(x * x) / a2 + static_cast<float>(y * y) / b2);
            int sxo;
            int syo;
            if (y * width < x * height) {
                const auto u = static_cast<float>(width * f * 0.5);
                sxo = static_cast<int>(u);
                syo = static_cast<int>(static_cast<float>(y * u / x));
            } else {
                const auto v = static_cast<float>(height * f * 0.5);
                syo = static_cast<int>(v);
                sxo = y == 0 ? 0 : static_cast<int>(static_cast<float>(x * v / y));
            }
            at(b - y, a + x) = source(b - syo, a + sxo);
            at(b - y, a - x) = source(b - syo, a - sxo);
            at(b + y, a + x) = source(b + syo, a + sxo);
            at(b + y, a - x) = source(b + syo, a - sxo);
        }
        for (int x = xmax; x < a; ++x) {
            at(b - y, a + x) = black;
            at(b - y, a - x) = black;
            at(b + y, a + x) = black;
            at(b + y, a - x) = black;
        }
    }
}

// picture[pixel] = copy[map[pixel]] for every pixel; padding is left alone.
void Gather(std::span<uint8_t> picture, int width, int height, const std::vector<uint32_t>& map,
            EffectCache& cache) {
    const size_t stride = Stride(width);
    const size_t bytes = PictureBytes(width, height);
    uint8_t* copy = cache.Scratch(0, bytes + 4);
    std::memcpy(copy, picture.data(), bytes);
    std::memset(copy + bytes, 0, 4);
    const uint32_t* m = map.data();
    for (int r = 0; r < height; ++r, m += width) {
        uint8_t* out = picture.data() + stride * r;
        int c = 0;
        // Four-byte moves: the fourth byte lands on the next pixel, written next.
        for (; c + 1 < width; ++c) {
            uint32_t v;
            std::memcpy(&v, copy + m[c], 4);
            std::memcpy(out + 3 * c, &v, 4);
        }
        std::memcpy(out + 3 * (width - 1), copy + m[width - 1], 3);
    }
}

}  // namespace

void RadialWarp(std::span<uint8_t> picture, int width, int height, WarpMode mode,
                EffectCache& cache) {
    if (!Fits(picture, width, height)) return;
    const auto& map =
        cache.Map(static_cast<int>(mode), width, height,
                  [&](std::vector<uint32_t>& m) { BuildRadialMap(m, width, height, mode); });
    Gather(picture, width, height, map, cache);
}

void Ellipse(std::span<uint8_t> picture, int width, int height, EffectCache& cache) {
    if (!Fits(picture, width, height)) return;
    const auto& map = cache.Map(kEllipseKind, width, height, [&](std::vector<uint32_t>& m) {
        BuildEllipseMap(m, width, height);
    });
    Gather(picture, width, height, map, cache);
}

}  // namespace lumora::effects
