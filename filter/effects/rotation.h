#pragma once
// Three-dimensional rotations: the picture as a flat card turning in space, seen
// in perspective, one degree further each frame. The angle counters live in the
// module-wide EffectState and are never reset.

#include <cstdint>
#include <span>

#include "effects/context.h"

namespace lumora::effects {

// The parameters of the projective warp. The defaults are the effects' own:
// scale 2, the card 10 units away, focal length 5 (the two cancel at angle 0).
struct CardPose {
    double scaleX = 2, scaleY = 2;
    double tx = 0, ty = 0, tz = 0;
    double alpha = 0, beta = 0, gamma = 0;  // degrees about x, y and z
    double depth = 10;
    double focal = 5;
};

// The inverse plane map (3 x 3, row vectors): for a destination point (x, y),
// pixels from the centre, (u, v, w) = (x, y, 1) * m and the source is (u/w, v/w).
struct PlaneMap {
    float m[3][3];
};

PlaneMap CardPlaneMap(const CardPose& pose, int halfWidth);

// Renders the card of `src` into `dst` (both width x height, padded, distinct):
// dst is zeroed, padding included, and every pixel whose source cell lies inside
// the picture takes the bilinear sample. Returns false, writing nothing, if a
// span is too small or the pictures overlap.
bool WarpCard(std::span<const uint8_t> src, std::span<uint8_t> dst, int width, int height,
              const CardPose& pose);

// One frame of each rotation, in place; the counter of its axis then grows by 1.
void RotateX(std::span<uint8_t> picture, int width, int height, EffectState& state,
             EffectCache& cache);
void RotateY(std::span<uint8_t> picture, int width, int height, EffectState& state,
             EffectCache& cache);
void RotateZ(std::span<uint8_t> picture, int width, int height, EffectState& state,
             EffectCache& cache);

}  // namespace lumora::effects
