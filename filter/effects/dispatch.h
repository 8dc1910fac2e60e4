#pragma once
// One entry for the filter's per-frame work: the picture effects by effect type.
//
// Call under the filter lock (the context's state and cache are not locked).

#include <cstdint>
#include <span>

#include "effects/context.h"

namespace lumora::effects {

// Effect types of the picture effects (the numbering of the effects panel).
enum PictureEffect : int {
    kEmboss = 3,
    kSpread = 4,
    kInvert = 5,
    kMagicMirror = 6,
    kGray = 7,
    kEllipse = 8,
    kWall = 9,
    kImpact = 10,
    kPunch = 11,
    kTwirl = 12,
    kNoise = 13,
    kJitter = 14,
    kPinch = 15,
    kCylinder = 16,
    kEqualize = 17,
    kRotateX = 18,
    kRotateY = 19,
    kRotateZ = 20,
};

// True for the effect types 3 ... 20 handled here.
constexpr bool IsPictureEffect(int effectType) {
    return effectType >= kEmboss && effectType <= kRotateZ;
}

// Runs the effect of `effectType` on a padded frame of width x height, in place.
// Returns false, touching nothing, for a type outside 3 ... 20. An effect that
// cannot work on the given size leaves the picture as it is.
bool ApplyPictureEffect(int effectType, std::span<uint8_t> picture, int width, int height,
                        EffectContext& context);

}  // namespace lumora::effects
