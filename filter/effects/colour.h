#pragma once
// Colour effects: each pixel changes on its own, none moves. All work in place on
// a padded frame of width x height (Stride(width) bytes a row); a span smaller
// than the picture, or a non-positive size, leaves it untouched.

#include <cstdint>
#include <span>

#include "effects/context.h"
#include "effects/random.h"

namespace lumora::effects {

// Luma of a pixel: (77 R + 150 G + 29 B) / 256; the weights sum to 256.
constexpr int Luma(int r, int g, int b) {
    return (77 * r + 150 * g + 29 * b) >> 8;
}

// Every byte, row padding included, becomes 255 - byte.
void Invert(std::span<uint8_t> picture, int width, int height);

// Blue, green and red all become the pixel's luma.
void Gray(std::span<uint8_t> picture, int width, int height);

// Adds grey noise: one draw per pixel in memory order, n = (r - 16383) * 50 / 32767
// (-24 ... 25) added to all three bytes with clamping.
void Noise(std::span<uint8_t> picture, int width, int height, Random& random);

// Histogram equalisation of the luma, chroma kept (JFIF YCbCr in 8.8 fixed point).
// A picture whose every pixel has luma 0 stays as it is. The lumas wait in one
// of the cache's scratch buffers between the two passes.
void Equalize(std::span<uint8_t> picture, int width, int height, EffectCache& cache);

}  // namespace lumora::effects
