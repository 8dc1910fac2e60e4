#pragma once
// Names of the skin bitmaps, relative to a skin folder, and the main window's
// skinned controls with their images and places. The skin generator and the
// window share this table, so a skin always holds what the window reads.
#include <array>
#include <cstddef>
#include <string_view>

#include "controls/DialogUnits.h"
#include "settings/AppSettings.h"

namespace skin {

// Skin folders below the program folder, by skin index.
inline constexpr std::array<std::string_view, 3> kFolders{"/BaseSkin", "/QQ", "/MSN"};

// Background pieces of the main window.
inline constexpr std::string_view kTop = "/Top.BMP";              // 183 x 41 at (l, t)
inline constexpr std::string_view kLeftTop = "/LeftTop.BMP";      // 36 x 213 at (l, t + 35)
inline constexpr std::string_view kLeft = "/Left.BMP";            // 36 x 2, tiled
inline constexpr std::string_view kRight = "/Right.BMP";          // 17 x 2, tiled
inline constexpr std::string_view kBottom = "/Bottom.BMP";        // 183 x 77 at (l, b - 77)
inline constexpr std::string_view kTopMostOn = "/TopMost-H.BMP";  // 20 x 22, while on top
inline constexpr std::string_view kOverlayOn = "/ONH.BMP";  // 31 x 33, while the overlay is on

// Scroll bar pieces.
inline constexpr std::string_view kThumb = "/play_progress_s.bmp";       // at rest, dragged
inline constexpr std::string_view kThumbTrack = "/play_progress_o.bmp";  // pointer over the track
inline constexpr std::string_view kThumbOver = "/play_progress_i.bmp";   // pointer over the thumb
inline constexpr std::string_view kTermTop = "/TermTop.bmp";             // track above the thumb
inline constexpr std::string_view kTermBottom = "/TermBottom.BMP";       // track below the thumb

enum class Kind { BmpButton, FlatCheck };

struct Control {
    int id;
    Kind kind;
    std::string_view name;  // image files are "/" + name + H, U, D, X + ".BMP"
    int x;
    int y;  // from the client top, or from the bottom when fromBottom
    bool fromBottom;
    TooltipKey tooltip;
};

// In the order in which the skin is loaded.
inline constexpr std::array<Control, 10> kControls{{
    {1000, Kind::FlatCheck, "PictureFrame", 0, 35, false, TooltipKey::PictureFrame},
    {1001, Kind::FlatCheck, "MagicFrame", 0, 88, false, TooltipKey::Magical},
    {1002, Kind::FlatCheck, "Effect", 0, 141, false, TooltipKey::Effect},
    {1037, Kind::FlatCheck, "DetectFrame", 0, 193, false, TooltipKey::MotionDetect},
    {1003, Kind::BmpButton, "Close", 163, 2, false, TooltipKey::Close},
    {1004, Kind::BmpButton, "+", 7, 42, true, TooltipKey::Add},
    {1005, Kind::BmpButton, "-", 45, 42, true, TooltipKey::Sub},
    {1008, Kind::FlatCheck, "TopMost", 87, 37, true, TooltipKey::TopMost},
    {1007, Kind::BmpButton, "Skin", 115, 39, true, TooltipKey::Skin},
    {1006, Kind::FlatCheck, "ON", 144, 45, true, TooltipKey::On},
}};

// Tabs, by panel: the controls 1000, 1001, 1002 and 1037.
inline constexpr std::array<std::size_t, 4> kTabControl{0, 1, 2, 3};

// The detection panel's images below the skin folder: "/Detect/" + name +
// H, U, D, X (and DS for the switches) + ".bmp".
struct DetectImage {
    std::string_view name;
    int width;
    int height;
    bool checkSwitch;  // has the disabled-checked image
};
// Sizes are those of the panel's controls (template 103, in dialog units).
inline constexpr std::array<DetectImage, 6> kDetectImages{{
    {"Browse", controls::DluX(22), controls::DluY(14), false},
    {"Apply", controls::DluX(33), controls::DluY(13), false},
    {"Default", controls::DluX(33), controls::DluY(13), false},
    {"Snap", controls::DluX(37), controls::DluY(11), false},
    {"Record", controls::DluX(37), controls::DluY(11), false},
    {"Check", controls::DluX(11), controls::DluY(11), true},
}};

}  // namespace skin
