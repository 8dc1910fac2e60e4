#pragma once
// The GUI program's single settings record, filled from Resource.ini (texts of
// the skin) and config.ini (the user's choices) in the program folder before
// the application object starts. Only config.ini is ever written.
// Read and written directly by the main window and the panels, on the
// user-interface thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Keys of Resource.ini, section "tooltip", in field order; each is the tooltip
// of one control of the main window.
enum class TooltipKey : std::size_t {
    Close,
    Magical,
    PictureFrame,
    Effect,
    MotionDetect,
    Add,
    Sub,
    On,
    Skin,
    TopMost,
    Count
};
inline constexpr std::size_t kTooltipCount = static_cast<std::size_t>(TooltipKey::Count);

struct TooltipEntry {
    std::string_view key;
    int controlId;  // the main window's control that shows it
};
inline constexpr std::array<TooltipEntry, kTooltipCount> kTooltipKeys{{
    {"Close", 1003},
    {"Magical", 1001},
    {"PictureFrame", 1000},
    {"Effect", 1002},
    {"MotionDetect", 1037},
    {"Add", 1004},
    {"Sub", 1005},
    {"On", 1006},
    {"Skin", 1007},
    {"TopMost", 1008},
}};

// Keys of Resource.ini, section "Effect", in field order: the captions of the
// effects panel's buttons, with the button identifier and the effect number.
struct EffectEntry {
    std::string_view key;
    int buttonId;
    int effectType;
};
inline constexpr std::size_t kEffectCount = 21;
inline constexpr std::array<EffectEntry, kEffectCount> kEffectKeys{{
    {"Mosaic", 1011, 1},    {"DrawRect", 1012, 2},  {"Emboss", 1013, 3},
    {"Spread", 1014, 4},    {"Invert", 1015, 5},    {"MagicalMirror", 1016, 6},
    {"Gray", 1017, 7},      {"Ellipse", 1018, 8},   {"Wall", 1019, 9},
    {"Impact", 1020, 10},   {"Punch", 1021, 11},    {"Twirl", 1022, 12},
    {"Noise", 1027, 13},    {"Jitter", 1028, 14},   {"Pinch", 1029, 15},
    {"Cylinder", 1030, 16}, {"Equalize", 1031, 17}, {"RotateX", 1032, 18},
    {"RotateY", 1033, 19},  {"RotateZ", 1034, 20},  {"FaceTrace", 1036, 21},
}};

// A value read from either file is cut to this many bytes, and its wide form to
// this many UTF-16 units (at a character boundary in both cases).
inline constexpr std::size_t kMaxValueBytes = 199;
inline constexpr std::size_t kMaxValueUnits = 199;
// Paths handed to the INI store hold at most this many bytes.
inline constexpr std::size_t kMaxPathBytes = 259;

struct AppSettingsRecord {
    std::array<std::u16string, kTooltipCount> Tooltip;
    std::array<std::u16string, kEffectCount> EffectCaption;
    std::int32_t respathtype = 0;     // 0 BaseSkin, 1 QQ, 2 MSN; other values are kept as read
    std::int32_t MotionDetect = 0;    // 1: motion detection on
    std::int32_t RecordAudio = 0;     // 1: recordings take sound
    std::int32_t DetectLenIndex = 0;  // run length in minutes
    std::int32_t AudioIndex = 0;      // position in the audio device list, -1 for none
    std::u16string VideoPath;         // folder for recordings
    std::u16string PicPath;           // folder for snapshots
    std::int32_t PreviewWindow = 1;   // 1: the preview window beside the main window shows
    std::u16string Language = u"auto";  // "zh", "en", or "auto" (the locale decides)
    std::u16string ProgramFolder;     // no trailing "/"
    bool ProgramFolderWritable = true;  // false: nothing of this run is kept

    // The bytes a text field was read from and the text they gave. The codec
    // turns bytes that are not UTF-8 into U+FFFD, so a field that still holds
    // the text it was read as is saved as its bytes: a folder name survives a
    // load and a save byte for byte, whatever its bytes.
    struct StoredText {
        std::string bytes;
        std::u16string text;
    };
    StoredText VideoPathRead;
    StoredText PicPathRead;

    const std::u16string& TooltipOf(TooltipKey k) const {
        return Tooltip[static_cast<std::size_t>(k)];
    }
};

// Initialised ahead of ordinary static objects, so that static initialisers
// elsewhere (the program's LoadSettings) may fill it.
extern AppSettingsRecord AppSettings;

// Fills AppSettings from the program folder's Resource.ini and config.ini. Runs
// once, during the program's static initialisation.
void LoadSettings();

// The same from the given folder (the program folder); used by LoadSettings.
void LoadSettingsFrom(std::u16string_view programFolder);

// Writes the config.ini fields of AppSettings to the given file, replacing it:
// the file then holds exactly those keys. False, with the old file as it was,
// when it cannot be written (see IniFile::Save); no message is shown.
bool SaveConfig(std::u16string_view configPath);
