#pragma once
// Neighbourhood effects: each pixel takes a value from near it in the unchanged
// input. Positions are (memory row, column); memory row 0 is the lowest row on
// screen. All work in place on a padded frame; a span smaller than the picture,
// or a non-positive size, leaves it untouched.

#include <cstdint>
#include <span>

#include "effects/context.h"

namespace lumora::effects {

// Rows 1 ... height-1, columns 1 ... width-1: each byte becomes its difference to
// the pixel one row lower and one column to the left, plus 128, clamped to 0 ... 255.
void Emboss(std::span<uint8_t> picture, int width, int height);

// Rows and columns 5 ... size-6: one draw per pixel, d = draw % 10 - 5, and the
// pixel takes the input at (row + d, column + d).
void Spread(std::span<uint8_t> picture, int width, int height, Random& random, EffectCache& cache);

// Every pixel: one draw, d = 4 * (draw - 16383) / 32767 (-1 ... 2), and the pixel
// takes the input at (row - d, column + d) when that lies inside the picture.
void Jitter(std::span<uint8_t> picture, int width, int height, Random& random, EffectCache& cache);

}  // namespace lumora::effects
