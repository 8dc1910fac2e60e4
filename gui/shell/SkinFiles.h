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

// The panels' background of each skin (red, green, blue), in kFolders' order.
struct Rgb {
    int r, g, b;
};
inline constexpr std::array<Rgb, 3> kPanelBackground{
    {{103, 114, 144}, {144, 209, 247}, {191, 228, 255}}};

// Geometry of the main window in client coordinates; l, t, r, b are the
// client edges. The panel area runs from (l + kPanelLeft, t + kPanelTop) to
// (r - kPanelRightMargin, b - kPanelBottomMargin).
inline constexpr int kPanelLeft = 36;
inline constexpr int kPanelTop = 41;
inline constexpr int kPanelRightMargin = 17;
inline constexpr int kPanelBottomMargin = 77;
// The scroll track: x from r - kTrackLeftInset to r - kTrackRightInset, y
// over the panel area's height; the thumb is kThumbHeight high and the track
// pieces are drawn every kTrackStep pixels.
inline constexpr int kTrackLeftInset = 13;
inline constexpr int kTrackRightInset = 4;
inline constexpr int kThumbHeight = 16;
inline constexpr int kTrackStep = 7;
// Tabs: the pressed image of tab n is drawn at (l, kTabTop + kTabStep * n).
inline constexpr int kTabTop = 35;
inline constexpr int kTabStep = 53;
inline constexpr int kTabWidth = 36;
inline constexpr int kTabHeight = 52;

// A background piece: drawn once at (x, y), or tiled every `step` pixels down
// from y while above b - tileEnd. y counts from the bottom when fromBottom;
// x from the right when fromRight.
struct Piece {
    std::string_view file;
    int x;
    int y;
    int width;
    int height;
    bool fromRight = false;
    bool fromBottom = false;
    int step = 0;
    int tileEnd = 0;
};

// Background pieces of the main window, in drawing order.
inline constexpr Piece kTop{"/Top.BMP", 0, 0, 183, 41};
inline constexpr Piece kLeftTop{"/LeftTop.BMP", 0, kTabTop, kTabWidth, 213};
inline constexpr Piece kLeft{"/Left.BMP", 0, 248, kTabWidth, 2, false, false, 2, kPanelBottomMargin};
inline constexpr Piece kRight{"/Right.BMP", kPanelRightMargin, kPanelTop, kPanelRightMargin, 2,
                              true, false, 2, 74};
inline constexpr Piece kBottom{"/Bottom.BMP", 0, kPanelBottomMargin, 183, kPanelBottomMargin,
                               false, true};
// Drawn over the bottom while always on top, and while the overlay is on.
inline constexpr Piece kTopMostOn{"/TopMost-H.BMP", 87, 36, 20, 22, false, true};
inline constexpr Piece kOverlayOn{"/ONH.BMP", 144, 45, 31, 33, false, true};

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

// Tabs, by panel: picture frames, magic frames, effects, detection.
inline constexpr std::array<std::size_t, 4> kTabControl{0, 1, 2, 3};

// The detection panel's images below the skin folder: "/Detect/" + name +
// H, U, D, X (and DS for the switches) + ".bmp".
struct DetectImage {
    std::string_view name;
    int width;
    int height;
    bool checkSwitch;  // has the disabled-checked image
};
// Sizes are those of the detection panel's controls, in dialog units.
inline constexpr std::array<DetectImage, 6> kDetectImages{{
    {"Browse", controls::DluX(22), controls::DluY(14), false},
    {"Apply", controls::DluX(33), controls::DluY(13), false},
    {"Default", controls::DluX(33), controls::DluY(13), false},
    {"Snap", controls::DluX(37), controls::DluY(11), false},
    {"Record", controls::DluX(37), controls::DluY(11), false},
    {"Check", controls::DluX(11), controls::DluY(11), true},
}};

}  // namespace skin
