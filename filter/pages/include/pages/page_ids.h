// Identifiers of the property pages' dialogs, strings and controls, shared by
// the pages and their layouts (libPrismoPages.so).
#pragma once

namespace lumora::pages {

inline constexpr int kEffectDialog = 106;
inline constexpr int kZoomDialog = 102;
inline constexpr int kEffectTitle = 101;  // "Effect"
inline constexpr int kZoomTitle = 102;    // "Zoom"

// Effect page. The effect buttons are kNoEffect + effect type (0 ... 20).
inline constexpr int kNoEffect = 1002;
inline constexpr int kLastEffect = 1022;  // "RotateZ"
inline constexpr int kBrowse = 1037;      // "..."
inline constexpr int kFramePath = 1038;   // the custom frame's edit box
inline constexpr int kFrame1 = 1119;      // ... kFrame1 + 3
inline constexpr int kGif1 = 1223;        // ... kGif1 + 3
inline constexpr int kGif5 = 1231;        // ... kGif5 + 3
inline constexpr int kFlash1 = 1327;      // ... kFlash1 + 3
inline constexpr int kFaceTracker = 1435;
inline constexpr int kFrameFile = 1536;
// Every radio button of the effect page lies in kNoEffect ... kFrameFile.
inline constexpr int kFirstRadio = kNoEffect;
inline constexpr int kLastRadio = kFrameFile;

// Zoom page.
inline constexpr int kZoomUp = 1041;
inline constexpr int kZoomDown = 1042;
inline constexpr int kZoomLeft = 1043;
inline constexpr int kZoomRight = 1044;
inline constexpr int kZoomCenter = 1045;
inline constexpr int kZoomTrackbar = 1046;
inline constexpr int kEnableZoom = 1048;

// The captions of the effect buttons, by effect type.
inline constexpr const char* kEffectCaptions[] = {
    "No Effect && Frame", "Mosaic", "DrawRect", "Emboss", "Spread", "Invert", "Magic Mirror",
    "Gray", "Ellipse", "Wall", "Impact", "Punch", "Twirl", "Noise", "Jitter", "Pinch",
    "Cylinder", "Equalize", "RotateX", "RotateY", "RotateZ"};

// The layout module, beside libPrismo.so.
inline constexpr const char* kPagesModule = "libPrismoPages.so";

}  // namespace lumora::pages
