#pragma once
// Polar warps: pixels move by their distance and direction from the centre
// (width / 2, height / 2). Positions are (memory row, column). All work in place
// on a padded frame; a span smaller than the picture, or a non-positive size,
// leaves it untouched.
//
// The source of every pixel depends only on the picture size and the mode, so
// each (size, mode) builds its map once into the cache; a frame is then one
// gather, cell by cell, straight from the picture where the sources allow,
// otherwise from a copy (see polar.cpp).

#include <cstdint>
#include <span>

#include "effects/context.h"

namespace lumora::effects {

enum class WarpMode { kPunch = 0, kPinch = 1, kTwirl = 2, kCylinder = 3 };

// Radial warp; pixels at or beyond the half diagonal, or whose source falls
// outside the picture, become black.
void RadialWarp(std::span<uint8_t> picture, int width, int height, WarpMode mode,
                EffectCache& cache);

// Squeezes the whole picture into its inscribed ellipse; the corners become black.
void Ellipse(std::span<uint8_t> picture, int width, int height, EffectCache& cache);

}  // namespace lumora::effects
