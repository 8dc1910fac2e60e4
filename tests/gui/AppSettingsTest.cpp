#include "settings/AppSettings.h"

#include <gtest/gtest.h>

#include "TempDir.h"
#include "settings/AnsiText.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"

namespace {

std::u16string Wide(const std::filesystem::path& p) {
    return AnsiToWide(p.string());
}

class Settings : public ::testing::Test {
  protected:
    void SetUp() override { AppSettings = AppSettingsRecord{}; }
    void TearDown() override { AppSettings = AppSettingsRecord{}; }
    void Load() { LoadSettingsFrom(Wide(dir.path())); }
    TempDir dir;
};

TEST_F(Settings, WithoutFilesEverythingKeepsItsDefault) {
    Load();
    EXPECT_EQ(AppSettings.ProgramFolder, Wide(dir.path()));
    EXPECT_EQ(AppSettings.respathtype, 0);
    EXPECT_EQ(AppSettings.AudioIndex, 0);
    EXPECT_TRUE(AppSettings.VideoPath.empty());
    EXPECT_EQ(AppSettings.PreviewWindow, 1) << "the preview window shows unless switched off";
    for (const auto& t : AppSettings.Tooltip) EXPECT_TRUE(t.empty());
    for (const auto& c : AppSettings.EffectCaption) EXPECT_TRUE(c.empty());
}

TEST_F(Settings, ReadsEveryKeyOfBothFiles) {
    std::string resource = "[tooltip]\n";
    for (const auto& k : kTooltipKeys)
        resource += std::string(k.key) + "=tip " + std::string(k.key) + "\n";
    resource += "[Effect]\n";
    for (const auto& k : kEffectKeys)
        resource += std::string(k.key) + " = " + std::string(k.key) + "!\n";
    resource += "Twirl=\xe6\x97\x8b\xe8\xbd\xac  # Chinese caption\n";
    dir.Write("Resource.ini", resource);
    dir.Write("config.ini",
              "[path]\r\nrespathtype=2\r\n[Detect]\r\nMotionDetect=1\r\nRecordAudio=1\r\n"
              "DetectLenIndex=15\r\nAudioIndex=-1\r\nVideoPath=/v/\xe5\x8a\xa8\r\nPicPath=/p\r\n"
              "[Window]\r\nPreviewWindow=0\r\n");
    Load();
    EXPECT_EQ(AppSettings.TooltipOf(TooltipKey::Close), u"tip Close");
    EXPECT_EQ(AppSettings.TooltipOf(TooltipKey::TopMost), u"tip TopMost");
    EXPECT_EQ(AppSettings.EffectCaption[0], u"Mosaic!");
    EXPECT_EQ(AppSettings.EffectCaption[11], u"\u65cb\u8f6c");
    EXPECT_EQ(AppSettings.EffectCaption[20], u"FaceTrace!");
    EXPECT_EQ(AppSettings.respathtype, 2);
    EXPECT_EQ(AppSettings.MotionDetect, 1);
    EXPECT_EQ(AppSettings.RecordAudio, 1);
    EXPECT_EQ(AppSettings.DetectLenIndex, 15);
    EXPECT_EQ(AppSettings.AudioIndex, -1);
    EXPECT_EQ(AppSettings.VideoPath, u"/v/\u52a8");
    EXPECT_EQ(AppSettings.PicPath, u"/p");
    EXPECT_EQ(AppSettings.PreviewWindow, 0);
}

TEST_F(Settings, MissingAndEmptyKeysKeepTheField) {
    AppSettings.DetectLenIndex = 30;
    AppSettings.PicPath = u"/keep";
    dir.Write("Resource.ini", "[Effect]\nMosaic=\nGray=Grey\n");
    dir.Write("config.ini", "[Detect]\nDetectLenIndex=\nPicPath=\nMotionDetect=x1\n");
    Load();
    EXPECT_TRUE(AppSettings.EffectCaption[0].empty());
    EXPECT_EQ(AppSettings.EffectCaption[6], u"Grey");
    EXPECT_EQ(AppSettings.DetectLenIndex, 30);
    EXPECT_EQ(AppSettings.PicPath, u"/keep");
    EXPECT_EQ(AppSettings.MotionDetect, 0) << "text that is not a number reads as 0";
}

TEST_F(Settings, OutOfRangeSkinIndexStaysAsRead) {
    for (const auto& [text, value] : {std::pair{"3", 3}, std::pair{"-2", -2}}) {
        dir.Write("config.ini", std::string("[path]\nrespathtype=") + text + "\n");
        Load();
        EXPECT_EQ(AppSettings.respathtype, value);
    }
}

TEST_F(Settings, LongValuesAreCutTo199) {
    const std::string ascii(300, 'a');
    std::string cjk;  // 100 three-byte characters: the cut falls inside the 67th
    for (int i = 0; i < 100; ++i) cjk += "\xe5\x8a\xa8";
    dir.Write("config.ini", "[Detect]\nVideoPath=" + ascii + "\nPicPath=" + cjk +
                                "\nAudioIndex=" + std::string(250, '1') + "\n");
    Load();
    EXPECT_EQ(AppSettings.VideoPath, std::u16string(199, u'a'));
    EXPECT_EQ(AppSettings.PicPath, std::u16string(66, u'\u52a8'));
    EXPECT_EQ(AppSettings.AudioIndex, 2147483647);
}

TEST_F(Settings, FirstSaveWritesAllKeysInOrder) {
    AppSettings.respathtype = 1;
    AppSettings.DetectLenIndex = 5;
    AppSettings.AudioIndex = -1;
    SaveConfig(Wide(dir / "config.ini"));
    EXPECT_EQ(dir.Read("config.ini"),
              "[Detect]\r\nAudioIndex=-1\r\nDetectLenIndex=5\r\nMotionDetect=0\r\nPicPath=\r\n"
              "RecordAudio=0\r\nVideoPath=\r\n[Window]\r\nPreviewWindow=1\r\n"
              "[path]\r\nrespathtype=1\r\n");
}

TEST_F(Settings, SaveDropsWhatElseStoodInTheFileAndLoadsBack) {
    dir.Write("config.ini", "; my notes\n[Detect]\nExtra=1\nMotionDetect=1\n[other]\nk=v\n");
    Load();
    AppSettings.VideoPath = u"/home/u/\u5f55\u50cf";
    AppSettings.PicPath = u"/pics";
    SaveConfig(Wide(dir / "config.ini"));
    const std::string saved = dir.Read("config.ini");
    EXPECT_EQ(saved.find("Extra"), std::string::npos);
    EXPECT_EQ(saved.find("other"), std::string::npos);
    EXPECT_EQ(saved.find("notes"), std::string::npos);

    const AppSettingsRecord before = AppSettings;
    AppSettings = AppSettingsRecord{};
    Load();
    EXPECT_EQ(AppSettings.MotionDetect, 1);
    EXPECT_EQ(AppSettings.VideoPath, before.VideoPath);
    EXPECT_EQ(AppSettings.PicPath, before.PicPath);
}

TEST_F(Settings, UnwritableOrTooLongPathLeavesNoTrace) {
    SaveConfig(Wide(dir / "missing-folder" / "config.ini"));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing-folder"));
    // A path beyond the store's 259 bytes fails as a whole.
    const std::filesystem::path deep = dir / std::string(250, 'd');
    std::filesystem::create_directory(deep);
    SaveConfig(Wide(deep / "config.ini"));
    EXPECT_FALSE(std::filesystem::exists(deep / "config.ini"));
}

TEST(ProgramFolder, PrefersAWritableFolderHoldingResourceIni) {
    TempDir root;
    const auto exe = root / "bin";
    const auto data = root / "share" / "lumora";
    std::filesystem::create_directories(exe);
    std::filesystem::create_directories(data / "BaseSkin");
    root.Write("share/lumora/Resource.ini", "[tooltip]\nClose=x\n");
    root.Write("share/lumora/BaseSkin/Top.BMP", "BM");
    const auto always = [](const std::filesystem::path&) { return true; };
    const auto never = [](const std::filesystem::path&) { return false; };

    // The build tree: data beside bin, writable.
    EXPECT_EQ(ChooseProgramFolder({exe, root / "home", always}), data);

    // A portable copy: Resource.ini beside the program.
    root.Write("bin/Resource.ini", "[tooltip]\nClose=y\n");
    EXPECT_EQ(ChooseProgramFolder({exe, root / "home", always}), exe);
    std::filesystem::remove(exe / "Resource.ini");

    // An install owned by root: the user's copy, filled once and then kept.
    const auto user = root / "home" / "Lumora";
    EXPECT_EQ(ChooseProgramFolder({exe, root / "home", never}), user);
    EXPECT_EQ(TempDir::ReadFile(user / "Resource.ini"), "[tooltip]\nClose=x\n");
    EXPECT_TRUE(std::filesystem::exists(user / "BaseSkin" / "Top.BMP"));
    root.Write("home/Lumora/Resource.ini", "mine");
    root.Write("share/lumora/config.ini", "new file");
    EXPECT_EQ(ChooseProgramFolder({exe, root / "home", never}), user);
    EXPECT_EQ(TempDir::ReadFile(user / "Resource.ini"), "mine");
    EXPECT_EQ(TempDir::ReadFile(user / "config.ini"), "new file");

    // No home to copy into (it cannot be made): the installed data, as it is.
    root.Write("blocked", "a file, not a folder");
    EXPECT_EQ(ChooseProgramFolder({exe, root / "blocked" / "share", never}), data);
}

}  // namespace
