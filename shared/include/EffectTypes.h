// The effect-type numbers: one integer selects the filter's single active
// mode. The effects panel, the skin description and SetEffectType use them.
#pragma once

namespace lumora::effect {

enum Type : int {
    kNone = 0,
    kMosaic = 1,
    kDrawRect = 2,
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
    kFaceTracker = 21,
    kStillFrame = 50,
    kGifFrame = 51,
    kFlashFrame = 52,
    kZoom = 53,
};

// The 21 picture effects the effects panel offers, 1 ... 21.
inline constexpr int kFirstPictureEffect = kMosaic;
inline constexpr int kLastPictureEffect = kFaceTracker;
// Of those, the ones that change the whole picture, 3 ... 20; Mosaic,
// DrawRect and the face tracker follow the face instead.
inline constexpr int kFirstWholePictureEffect = kEmboss;
inline constexpr int kLastWholePictureEffect = kRotateZ;

}  // namespace lumora::effect
