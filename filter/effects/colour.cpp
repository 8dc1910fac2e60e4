#include "effects/colour.h"

#include <algorithm>
#include <array>
#include <vector>

#include "effects/raster.h"
#include "effects/simd.h"

namespace lumora::effects {

namespace {

bool Fits(std::span<uint8_t> picture, int width, int height) {
    return width > 0 && height > 0 && picture.size() >= PictureBytes(width, height);
}

LUMORA_CLONES
void InvertBytes(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(255 - p[i]);
}

LUMORA_CLONES
void GrayRow(uint8_t* p, int width) {
    for (int x = 0; x < width; ++x) {
        const auto g = static_cast<uint8_t>(Luma(p[3 * x + 2], p[3 * x + 1], p[3 * x]));
        p[3 * x] = g;
        p[3 * x + 1] = g;
        p[3 * x + 2] = g;
    }
}

LUMORA_CLONES
void NoiseAmounts(const uint16_t* draws, int16_t* amounts, int n) {
    for (int i = 0; i < n; ++i) amounts[i] = static_cast<int16_t>((draws[i] - 16383) * 50 / 32767);
}

LUMORA_CLONES
void NoiseRow(uint8_t* p, const int16_t* amounts, int width) {
    for (int x = 0; x < width; ++x) {
        const int n = amounts[x];
        for (int k = 0; k < 3; ++k)
            p[3 * x + k] = static_cast<uint8_t>(std::clamp(p[3 * x + k] + n, 0, 255));
    }
}

LUMORA_CLONES
void LumaRow(const uint8_t* p, uint8_t* luma, int width) {
    for (int x = 0; x < width; ++x)
        luma[x] = static_cast<uint8_t>(Luma(p[3 * x + 2], p[3 * x + 1], p[3 * x]));
}

// The colour-difference parts of the conversion, by their inputs. Chroma values
// are kept as V' = V - 128 and U' = U - 128.
struct EqualizeTables {
    std::array<int16_t, 511> v;   // R - Y + 255 -> V'
    std::array<int16_t, 511> u;   // B - Y + 255 -> U'
    std::array<int16_t, 256> r;   // V' + 128 -> V' + ((V' * 103) >> 8)
    std::array<int16_t, 256> gu;  // U' + 128 -> (U' * 88) >> 8
    std::array<int16_t, 256> gv;  // V' + 128 -> (V' * 183) >> 8
    std::array<int16_t, 256> b;   // U' + 128 -> U' + ((U' * 198) >> 8)

    EqualizeTables() {
        for (int d = -255; d <= 255; ++d) {
            v[d + 255] = static_cast<int16_t>(std::clamp((d * 182 + 32768) >> 8, 0, 255) - 128);
            u[d + 255] = static_cast<int16_t>(std::clamp((d * 145 + 32768) >> 8, 0, 255) - 128);
        }
        for (int c = -128; c < 128; ++c) {
            r[c + 128] = static_cast<int16_t>(c + ((c * 103) >> 8));
            gu[c + 128] = static_cast<int16_t>((c * 88) >> 8);
            gv[c + 128] = static_cast<int16_t>((c * 183) >> 8);
            b[c + 128] = static_cast<int16_t>(c + ((c * 198) >> 8));
        }
    }
};

const EqualizeTables& Tables() {
    static const EqualizeTables tables;
    return tables;
}

}  // namespace

void Invert(std::span<uint8_t> picture, int width, int height) {
    if (!Fits(picture, width, height)) return;
    InvertBytes(picture.data(), PictureBytes(width, height));
}

void Gray(std::span<uint8_t> picture, int width, int height) {
    if (!Fits(picture, width, height)) return;
    const size_t stride = Stride(width);
    for (int row = 0; row < height; ++row) GrayRow(picture.data() + stride * row, width);
}

void Noise(std::span<uint8_t> picture, int width, int height, Random& random) {
    if (!Fits(picture, width, height)) return;
    const size_t stride = Stride(width);
    std::vector<uint16_t> draws(width);
    std::vector<int16_t> amounts(width);
    for (int row = 0; row < height; ++row) {
        random.Fill(draws);
        NoiseAmounts(draws.data(), amounts.data(), width);
        NoiseRow(picture.data() + stride * row, amounts.data(), width);
    }
}

void Equalize(std::span<uint8_t> picture, int width, int height) {
    if (!Fits(picture, width, height)) return;
    const size_t stride = Stride(width);

    // Four partial histograms keep runs of one value from stalling on one counter.
    constexpr int kChunk = 1024;
    std::array<std::array<uint32_t, 256>, 4> parts{};
    uint8_t luma[kChunk];
    for (int row = 0; row < height; ++row) {
        const uint8_t* p = picture.data() + stride * row;
        for (int x0 = 0; x0 < width; x0 += kChunk) {
            const int n = std::min(kChunk, width - x0);
            LumaRow(p + 3 * x0, luma, n);
            int x = 0;
            for (; x + 4 <= n; x += 4) {
                ++parts[0][luma[x]];
                ++parts[1][luma[x + 1]];
                ++parts[2][luma[x + 2]];
                ++parts[3][luma[x + 3]];
            }
            for (; x < n; ++x) ++parts[0][luma[x]];
        }
    }
    std::array<uint64_t, 256> cumulative;
    uint64_t sum = 0;
    for (int k = 0; k < 256; ++k) {
        sum += uint64_t{parts[0][k]} + parts[1][k] + parts[2][k] + parts[3][k];
        cumulative[k] = sum;
    }
    const uint64_t c0 = cumulative[0];
    const uint64_t range = cumulative[255] - c0;
    if (range == 0) return;
    // (c[k] - c[0]) * 255 / range truncated: the product is exact in a double, so
    // an integer division gives the same value.
    std::array<int16_t, 256> map;
    for (int k = 0; k < 256; ++k) map[k] = static_cast<int16_t>((cumulative[k] - c0) * 255 / range);

    const EqualizeTables& t = Tables();
    for (int row = 0; row < height; ++row) {
        uint8_t* p = picture.data() + stride * row;
        for (int x = 0; x < width; ++x, p += 3) {
            const int y = Luma(p[2], p[1], p[0]);
            const int v = t.v[p[2] - y + 255];
            const int u = t.u[p[0] - y + 255];
            const int ym = map[y];
            p[2] = static_cast<uint8_t>(std::clamp(ym + t.r[v + 128], 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(ym - t.gu[u + 128] - t.gv[v + 128], 0, 255));
            p[0] = static_cast<uint8_t>(std::clamp(ym + t.b[u + 128], 0, 255));
        }
    }
}

}  // namespace lumora::effects
