#include "settings/AppSettings.h"

#include <optional>

#include "settings/AnsiText.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"

// Not every standard library makes std::u16string constant-initialisable, so the
// record asks for an early place in static initialisation instead.
__attribute__((init_priority(101))) AppSettingsRecord AppSettings;

namespace {

// The path of a file in the program folder in the form the INI store takes;
// empty when it does not fit, so that nothing else is opened instead.
std::string IniPath(std::u16string_view folder, std::u16string_view name) {
    std::u16string path(folder);
    path.append(name);
    return WideToAnsi(path, kMaxPathBytes).value_or(std::string());
}

// A value as read from a file: at most 199 bytes, empty when missing.
std::string ReadValue(const IniFile& ini, std::string_view section, std::string_view key) {
    return std::string(CutUtf8(ini.GetString(section, key), kMaxValueBytes));
}

void ReadText(const IniFile& ini, std::string_view section, std::string_view key,
              std::u16string& field) {
    const std::string value = ReadValue(ini, section, key);
    if (!value.empty()) field = AnsiToWide(value, kMaxValueUnits);
}

void ReadNumber(const IniFile& ini, std::string_view section, std::string_view key,
                std::int32_t& field) {
    const std::string value = ReadValue(ini, section, key);
    if (!value.empty()) field = ParseIniInt(value);
}

std::string Ansi(std::u16string_view text) {
    return WideToAnsi(text).value_or(std::string());
}

void ReadPath(const IniFile& ini, std::string_view key, std::u16string& field,
              AppSettingsRecord::StoredText& read) {
    read.bytes = ReadValue(ini, "Detect", key);
    if (read.bytes.empty()) {
        read.text.clear();
        return;
    }
    read.text = AnsiToWide(read.bytes, kMaxValueUnits);
    field = read.text;
}

// A path field unchanged since it was read goes back as the bytes it came from.
std::string PathBytes(const std::u16string& field, const AppSettingsRecord::StoredText& read) {
    if (!read.bytes.empty() && field == read.text) return read.bytes;
    return Ansi(field);
}

}  // namespace

void LoadSettingsFrom(std::u16string_view programFolder) {
    AppSettings.ProgramFolder.assign(programFolder);

    if (const std::string path = IniPath(programFolder, u"/Resource.ini"); !path.empty()) {
        IniFile resource(path);
        if (resource.Load()) {
            for (std::size_t i = 0; i < kTooltipCount; ++i)
                ReadText(resource, "tooltip", kTooltipKeys[i].key, AppSettings.Tooltip[i]);
            for (std::size_t i = 0; i < kEffectCount; ++i)
                ReadText(resource, "Effect", kEffectKeys[i].key, AppSettings.EffectCaption[i]);
        }
    }

    if (const std::string path = IniPath(programFolder, u"/config.ini"); !path.empty()) {
        IniFile config(path);
        if (config.Load()) {
            ReadNumber(config, "path", "respathtype", AppSettings.respathtype);
            ReadNumber(config, "Detect", "MotionDetect", AppSettings.MotionDetect);
            ReadNumber(config, "Detect", "RecordAudio", AppSettings.RecordAudio);
            ReadNumber(config, "Detect", "DetectLenIndex", AppSettings.DetectLenIndex);
            ReadNumber(config, "Detect", "AudioIndex", AppSettings.AudioIndex);
            ReadPath(config, "VideoPath", AppSettings.VideoPath, AppSettings.VideoPathRead);
            ReadPath(config, "PicPath", AppSettings.PicPath, AppSettings.PicPathRead);
            ReadNumber(config, "Window", "PreviewWindow", AppSettings.PreviewWindow);
            ReadText(config, "Window", "Language", AppSettings.Language);
        }
    }
}

void LoadSettings() {
    bool writable = true;
    LoadSettingsFrom(ResolveProgramFolder(&writable));
    AppSettings.ProgramFolderWritable = writable;
}

bool SaveConfig(std::u16string_view configPath) {
    const std::optional<std::string> path = WideToAnsi(configPath, kMaxPathBytes);
    if (!path || path->empty()) return false;
    IniFile config(*path);  // the old file is not read: it is replaced as a whole
    config.SetString("path", "respathtype", std::to_string(AppSettings.respathtype));
    config.SetString("Detect", "MotionDetect", std::to_string(AppSettings.MotionDetect));
    config.SetString("Detect", "RecordAudio", std::to_string(AppSettings.RecordAudio));
    config.SetString("Detect", "DetectLenIndex", std::to_string(AppSettings.DetectLenIndex));
    config.SetString("Detect", "AudioIndex", std::to_string(AppSettings.AudioIndex));
    config.SetString("Detect", "VideoPath",
                     PathBytes(AppSettings.VideoPath, AppSettings.VideoPathRead));
    config.SetString("Detect", "PicPath", PathBytes(AppSettings.PicPath, AppSettings.PicPathRead));
    config.SetString("Window", "PreviewWindow", std::to_string(AppSettings.PreviewWindow));
    config.SetString("Window", "Language", Ansi(AppSettings.Language));
    return config.Save();
}
