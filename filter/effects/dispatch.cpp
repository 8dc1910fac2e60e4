/*
 * Routes one frame to the picture effect chosen by a numeric type. The frame is edited in place,
 * and each effect receives only those parts of the context it takes: generator, persistent state,
 * mirror fields or cache. Nothing is locked here, so the caller must hold the filter lock for the
 * whole call.
 */
#include "effects/dispatch.h"

#include "effects/colour.h"
#include "effects/neighbourhood.h"
#include "effects/polar.h"
#include "effects/rescaling.h"
#include "effects/rotation.h"

namespace lumora::effects {

bool ApplyPictureEffect(int effectType, std::span<uint8_t> picture, int width, int height,
                        EffectContext& ctx) {
    // The switch is on a plain int, so compilers do not warn about an enumerator without a case;
    // such a type would end in default and return false.
    switch (effectType) {
        case kEmboss:
            Emboss(picture, width, height);
            break;
        case kSpread:
            Spread(picture, width, height, ctx.random, ctx.cache);
            break;
        case kInvert:
            Invert(picture, width, height);
            break;
        case kMagicMirror:
            MagicMirror(picture, width, height, ctx.mirror);
            break;
        case kGray:
            Gray(picture, width, height);
            break;
        case kEllipse:
            Ellipse(picture, width, height, ctx.cache);
            break;
        case kWall:
            Wall(picture, width, height, ctx.cache);
            break;
        case kImpact:
            Impact(picture, width, height, ctx.state, ctx.cache);
            break;
        case kPunch:
            RadialWarp(picture, width, height, WarpMode::kPunch, ctx.cache);
            break;
        case kTwirl:
            RadialWarp(picture, width, height, WarpMode::kTwirl, ctx.cache);
            break;
        // Takes one draw per pixel, so a 320 x 240 frame advances the shared generator by 76800
        // draws.
        case kNoise:
            Noise(picture, width, height, ctx.random);
            break;
        case kJitter:
            Jitter(picture, width, height, ctx.random, ctx.cache);
            break;
        case kPinch:
            RadialWarp(picture, width, height, WarpMode::kPinch, ctx.cache);
            break;
        case kCylinder:
            RadialWarp(picture, width, height, WarpMode::kCylinder, ctx.cache);
            break;
        case kEqualize:
            Equalize(picture, width, height, ctx.cache);
            break;
        case kRotateX:
            RotateX(picture, width, height, ctx.state, ctx.cache);
            break;
        case kRotateY:
            RotateY(picture, width, height, ctx.state, ctx.cache);
            break;
        case kRotateZ:
            RotateZ(picture, width, height, ctx.state, ctx.cache);
            break;
        default:
            return false;
    }
    // True means the type was matched, not that pixels changed: Gray with width 0 also ends here.
    return true;
}

}  // namespace lumora::effects
