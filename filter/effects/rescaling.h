#pragma once
// Rescaling effects, built on the bilinear resampler. All work in place on a
// padded frame of width x height; pictures smaller than 4 x 4 (whose half size
// would be under 2 pixels) and spans smaller than the picture are left as they
// are, and then no state moves either.

#include <cstdint>
#include <span>

#include "effects/context.h"

namespace lumora::effects {

// Window of one Magic Mirror frame, y counted from the top.
struct Window {
    int x, y, w, h;
    bool operator==(const Window&) const = default;
};

// Steps the mirror's counter and returns the window that frame shows.
Window StepMagicMirror(MagicMirrorState& mirror, int width, int height);

// Stretches the middle of the picture along one axis, in and out over 40 frames,
// then along the other axis.
void MagicMirror(std::span<uint8_t> picture, int width, int height, MagicMirrorState& mirror);

// The picture four times at half size.
void Wall(std::span<uint8_t> picture, int width, int height, EffectCache& cache);

// A half-size copy bouncing over the picture, one pixel per frame on each axis.
void Impact(std::span<uint8_t> picture, int width, int height, EffectState& state,
            EffectCache& cache);

}  // namespace lumora::effects
