#pragma once
// One entry for the filter's per-frame work: the picture effects by effect type.
//
// Call under the filter lock (the context's state and cache are not locked).

#include <cstdint>
#include <span>

#include "EffectTypes.h"
#include "effects/context.h"

namespace lumora::effects {

// The effect types of the picture effects are those of EffectTypes.h.
using enum lumora::effect::Type;

// True for the whole-picture effects, 3 ... 20, which are handled here.
constexpr bool IsWholePictureEffect(int effectType) {
    return effectType >= lumora::effect::kFirstWholePictureEffect &&
           effectType <= lumora::effect::kLastWholePictureEffect;
}

// Runs the effect of `effectType` on a padded frame of width x height, in place.
// Returns false, touching nothing, for a type outside 3 ... 20. An effect that
// cannot work on the given size leaves the picture as it is.
bool ApplyPictureEffect(int effectType, std::span<uint8_t> picture, int width, int height,
                        EffectContext& context);

}  // namespace lumora::effects
