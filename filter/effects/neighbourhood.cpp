#include "effects/neighbourhood.h"

#include <cstring>
#include <vector>

#include "effects/raster.h"
#include "effects/simd.h"

namespace lumora::effects {

namespace {

bool Fits(std::span<uint8_t> picture, int width, int height) {
    return width > 0 && height > 0 && picture.size() >= PictureBytes(width, height);
}

// out[k] = clamp(out[k] - below[k] + 128) for the bytes of one row.
LUMORA_CLONES
void EmbossRow(uint8_t* out, const uint8_t* below, int n) {
    for (int k = 0; k < n; ++k) {
        const int v = out[k] - below[k] + 128;
        out[k] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

LUMORA_CLONES
void SpreadSteps(const uint16_t* draws, int32_t* steps, int32_t step, int n) {
    for (int i = 0; i < n; ++i) steps[i] = (draws[i] % 10 - 5) * step;
}

LUMORA_CLONES
void JitterSteps(const uint16_t* draws, int8_t* d, int n) {
    for (int i = 0; i < n; ++i) d[i] = static_cast<int8_t>(4 * (draws[i] - 16383) / 32767);
}

inline void CopyPixel(uint8_t* dst, const uint8_t* src) {
    std::memcpy(dst, src, 3);
}

}  // namespace

void Emboss(std::span<uint8_t> picture, int width, int height) {
    if (!Fits(picture, width, height) || width < 2) return;
    // Row i reads rows i and i - 1 of the input; going down from the top row,
    // row i - 1 is still the input when row i is done, so no copy is needed.
    const size_t stride = Stride(width);
    const int n = 3 * (width - 1);
    for (int row = height - 1; row >= 1; --row) {
        uint8_t* out = picture.data() + stride * row + 3;
        EmbossRow(out, out - stride - 3, n);
    }
}

void Spread(std::span<uint8_t> picture, int width, int height, Random& random, EffectCache& cache) {
    if (!Fits(picture, width, height) || width <= 10 || height <= 10) return;
    const size_t stride = Stride(width);
    const size_t bytes = PictureBytes(width, height);
    uint8_t* copy = cache.Scratch(0, bytes);
    std::memcpy(copy, picture.data(), bytes);

    const int n = width - 10;
    std::vector<uint16_t> draws(n);
    std::vector<int32_t> steps(n);
    // Moving by d rows and d columns is one offset of d * (stride + 3) bytes.
    const auto diagonal = static_cast<int32_t>(stride + 3);
    for (int row = 5; row <= height - 6; ++row) {
        random.Fill(draws);
        SpreadSteps(draws.data(), steps.data(), diagonal, n);
        uint8_t* out = picture.data() + stride * row + 15;
        const uint8_t* in = copy + stride * row + 15;
        for (int i = 0; i < n; ++i) CopyPixel(out + 3 * i, in + 3 * i + steps[i]);
    }
}

void Jitter(std::span<uint8_t> picture, int width, int height, Random& random, EffectCache& cache) {
    if (!Fits(picture, width, height)) return;
    const size_t stride = Stride(width);
    const size_t bytes = PictureBytes(width, height);
    uint8_t* copy = cache.Scratch(0, bytes);
    std::memcpy(copy, picture.data(), bytes);

    std::vector<uint16_t> draws(width);
    std::vector<int8_t> steps(width);
    const auto up = static_cast<ptrdiff_t>(stride) - 3;  // one row down, one column right
    for (int row = 0; row < height; ++row) {
        random.Fill(draws);
        JitterSteps(draws.data(), steps.data(), width);
        uint8_t* out = picture.data() + stride * row;
        const uint8_t* in = copy + stride * row;
        // Inside these bounds every d in -1 ... 2 stays in the picture.
        const bool rowInside = row >= 2 && row + 1 <= height - 1;
        const int first = rowInside ? 1 : width;
        const int last = rowInside ? width - 3 : -1;
        for (int x = 0; x < width; ++x) {
            const int d = steps[x];
            if (d == 0) continue;
            if (x < first || x > last) {
                if (x + d < 0 || x + d >= width || row - d < 0 || row - d >= height) continue;
            }
            CopyPixel(out + 3 * x, in + 3 * x - d * up);
        }
    }
}

}  // namespace lumora::effects
