/*
 * Exercises the path from the ini files through the global AppSettings record and back, using real
 * files in a temporary folder. Loading fills the record from Resource.ini and config.ini, and
 * saving builds config.ini anew from the record, so the tests write a file, load, change fields,
 * save and compare bytes. The last test covers the step before all this, the choice of the folder
 * that holds those files. Because the record is shared by the whole process, the fixture resets it
 * around each test.
 */
#include "settings/AppSettings.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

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
    // Reset on both sides: a test must not see values left by an earlier one, nor leave its own to
    // tests outside this fixture.
    void SetUp() override { AppSettings = AppSettingsRecord{}; }
    void TearDown() override { AppSettings = AppSettingsRecord{}; }
    // Loading does not reset the record first, so a field set before Load() shows whether a key
    // was applied or skipped.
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
    EXPECT_EQ(AppSettings.Language, u"auto") << "the locale chooses the language";
    for (const auto& t : AppSettings.Tooltip) EXPECT_TRUE(t.empty());
    for (const auto& c : AppSettings.EffectCaption) EXPECT_TRUE(c.empty());
}

TEST_F(Settings, ReadsEveryKeyOfBothFiles) {
    std::string resource = "[tooltip]\n";
    // Built from the key tables themselves, so a key added to a table is written here as well.
    for (const auto& k : kTooltipKeys)
        resource += std::string(k.key) + "=tip " + std::string(k.key) + "\n";
    resource += "[Effect]\n";
    // Spaces around the equals sign here, none in the tooltips: both spellings must give the bare
    // value.
    for (const auto& k : kEffectKeys)
        resource += std::string(k.key) + " = " + std::string(k.key) + "!\n";
    // A second Twirl in the same section: the later line wins, and the text from the # on, with
    // the blanks before it, is not part of the caption.
    resource += "Twirl=\xe6\x97\x8b\xe8\xbd\xac  # Chinese caption\n";
    dir.Write("Resource.ini", resource);
    // Lines end in CR LF here, unlike in Resource.ini above; the expected strings show that no CR
    // may stay on a value.
    dir.Write("config.ini",
              "[path]\r\nrespathtype=2\r\n[Detect]\r\nMotionDetect=1\r\nRecordAudio=1\r\n"
              "DetectLenIndex=15\r\nAudioIndex=-1\r\nVideoPath=/v/\xe5\x8a\xa8\r\nPicPath=/p\r\n"
              "[Window]\r\nPreviewWindow=0\r\nLanguage=en\r\n");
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
    EXPECT_EQ(AppSettings.Language, u"en");
}

TEST_F(Settings, MissingAndEmptyKeysKeepTheField) {
    // Values that differ from the defaults, so that keeping the field can be told from setting it
    // back to its default.
    AppSettings.DetectLenIndex = 30;
    AppSettings.PicPath = u"/keep";
    dir.Write("Resource.ini", "[Effect]\nMosaic=\nGray=Grey\n");
    dir.Write("config.ini", "[Detect]\nDetectLenIndex=\nPicPath=\nMotionDetect=x1\n");
    Load();
    EXPECT_TRUE(AppSettings.EffectCaption[0].empty());
    EXPECT_EQ(AppSettings.EffectCaption[6], u"Grey");
    EXPECT_EQ(AppSettings.DetectLenIndex, 30);
    EXPECT_EQ(AppSettings.PicPath, u"/keep");
    // An empty number keeps the field, but text such as x1 counts as a value and is read as 0.
    EXPECT_EQ(AppSettings.MotionDetect, 0) << "text that is not a number reads as 0";
}

// Loading does not clamp the index: 3 and -2 arrive in the record unchanged, so code that uses it
// has to deal with such values itself.
TEST_F(Settings, OutOfRangeSkinIndexStaysAsRead) {
    for (const auto& [text, value] : {std::pair{"3", 3}, std::pair{"-2", -2}}) {
        dir.Write("config.ini", std::string("[path]\nrespathtype=") + text + "\n");
        Load();
        EXPECT_EQ(AppSettings.respathtype, value);
    }
}

// The limit of 199 counts bytes of the file, not characters. 66 characters take 198 bytes, and the
// one byte left cannot hold the next, so it is dropped whole.
TEST_F(Settings, LongValuesAreCutTo199) {
    const std::string ascii(300, 'a');
    std::string cjk;  // 100 three-byte characters: the cut falls inside the 67th
    for (int i = 0; i < 100; ++i) cjk += "\xe5\x8a\xa8";
    dir.Write("config.ini", "[Detect]\nVideoPath=" + ascii + "\nPicPath=" + cjk +
                                "\nAudioIndex=" + std::string(250, '1') + "\n");
    Load();
    EXPECT_EQ(AppSettings.VideoPath, std::u16string(199, u'a'));
    EXPECT_EQ(AppSettings.PicPath, std::u16string(66, u'\u52a8'));
    // Even after the cut, 199 digits are far beyond an int; the number stops at the largest value
    // instead of wrapping.
    EXPECT_EQ(AppSettings.AudioIndex, 2147483647);
}

// Sections and keys come out in byte order, capitals before small letters, which is why [path]
// follows [Window]. Empty values are written too, and lines end in CR LF.
TEST_F(Settings, FirstSaveWritesAllKeysInOrder) {
    AppSettings.respathtype = 1;
    AppSettings.DetectLenIndex = 5;
    AppSettings.AudioIndex = -1;
    SaveConfig(Wide(dir / "config.ini"));
    EXPECT_EQ(dir.Read("config.ini"),
              "[Detect]\r\nAudioIndex=-1\r\nDetectLenIndex=5\r\nMotionDetect=0\r\nPicPath=\r\n"
              "RecordAudio=0\r\nVideoPath=\r\n[Window]\r\nLanguage=auto\r\n"
              "PreviewWindow=1\r\n[path]\r\nrespathtype=1\r\n");
}

// The file is rebuilt from the record alone, so comments, unknown keys and foreign sections do not
// survive a save.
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
    // Cleared before the second load, so that the values compared below can have come from the
    // file alone.
    AppSettings = AppSettingsRecord{};
    Load();
    EXPECT_EQ(AppSettings.MotionDetect, 1);
    EXPECT_EQ(AppSettings.VideoPath, before.VideoPath);
    EXPECT_EQ(AppSettings.PicPath, before.PicPath);
}

TEST_F(Settings, UnwritableOrTooLongPathLeavesNoTrace) {
    // Saving does not create the folder it is pointed at.
    SaveConfig(Wide(dir / "missing-folder" / "config.ini"));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing-folder"));
    // A path beyond the store's 259 bytes fails as a whole.
    const std::filesystem::path deep = dir / std::string(250, 'd');
    // A name of 250 bytes is still allowed for one folder, so this succeeds. With the slash and
    // config.ini the path has at least 250 + 1 + 10 = 261 bytes, over the limit of 259.
    std::filesystem::create_directory(deep);
    SaveConfig(Wide(deep / "config.ini"));
    EXPECT_FALSE(std::filesystem::exists(deep / "config.ini"));
}

// A small file system of its own (tmpfs), unmounted afterwards; empty when it
// cannot be mounted (not root, or no permission in this container).
class SmallDisk {
  public:
    explicit SmallDisk(const TempDir& dir) : m_path(dir / "disk") {
        std::filesystem::create_directory(m_path);
        // A failed mount is no error here; the test asks mounted() and skips itself.
        if (::mount("lumora-test", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=32k") == 0)
            m_mounted = true;
    }
    ~SmallDisk() {
        // A detaching unmount works even while something on the disk is still open, so the folder
        // can be removed with its TempDir afterwards. The disk is a local of the test and
        // therefore goes before the fixture's folder.
        if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    const std::filesystem::path& path() const { return m_path; }

    // Takes every free byte of the disk.
    void Fill() const {
        std::ofstream filler(m_path / "filler", std::ios::binary);
        const std::string block(512, 'f');
        // The flush after each block makes a full disk show at once as a failed stream, which ends
        // the loop; without it the data could wait in the stream's buffer.
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }

  private:
    std::filesystem::path m_path;
    bool m_mounted = false;
};

// A save that runs out of space must report false and leave the old bytes in place.
TEST_F(Settings, FullDiskKeepsTheOldFileAndSaysSo) {
    SmallDisk disk(dir);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    const std::filesystem::path config = disk.path() / "config.ini";
    const std::string old = "[Detect]\r\nVideoPath=/old/\r\n[path]\r\nrespathtype=2\r\n";
    std::ofstream(config, std::ios::binary) << old;
    disk.Fill();
    // 1500 characters of three bytes each: more than the disk space the old
    // file holds, so a rewrite in place would be cut.
    AppSettings.VideoPath = u"/" + std::u16string(1500, u'\u5f55') + u"/";
    AppSettings.PicPath = AppSettings.VideoPath;
    EXPECT_FALSE(SaveConfig(Wide(config)));
    EXPECT_EQ(TempDir::ReadFile(config), old);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(disk.path()))
        names.push_back(e.path().filename().string());
    // The directory iterator gives no fixed order. The comparison then shows that the failed save
    // left no half-written file beside the two.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"config.ini", "filler"}));

    // With the space free again the same save succeeds, so it was the full disk that made it fail
    // before.
    std::filesystem::remove(disk.path() / "filler");
    EXPECT_TRUE(SaveConfig(Wide(config)));
}

// Decoding loses the bad bytes, as each becomes U+FFFD. A save must therefore write the bytes read
// earlier as long as the field still holds the text they decoded to, or the path would no longer
// name the same folder.
TEST_F(Settings, FolderBytesThatAreNotUtf8SurviveLoadAndSave) {
    // Latin-1 file names from an old system, and a cut sequence.
    const std::string video = "/home/u/Vid\xe9os/\xff\xfe";
    const std::string pic = "/home/u/\xe5\x8a/";
    dir.Write("config.ini", "[Detect]\r\nVideoPath=" + video + "\r\nPicPath=" + pic + "\r\n");
    Load();
    EXPECT_EQ(AppSettings.VideoPath, u"/home/u/Vid\ufffdos/\ufffd\ufffd")
        << "shown as the codec reads it";
    // An unrelated change, as when the user switches one option; the folders must come through it
    // untouched.
    AppSettings.MotionDetect = 1;
    ASSERT_TRUE(SaveConfig(Wide(dir / "config.ini")));
    const std::string saved = dir.Read("config.ini");
    // The line ends on both sides make this match the whole line, so extra bytes after the value
    // would be noticed.
    EXPECT_NE(saved.find("\r\nVideoPath=" + video + "\r\n"), std::string::npos);
    EXPECT_NE(saved.find("\r\nPicPath=" + pic + "\r\n"), std::string::npos);

    // A folder the user chose anew is written as its text.
    AppSettings.PicPath = u"/pics/";
    ASSERT_TRUE(SaveConfig(Wide(dir / "config.ini")));
    EXPECT_NE(dir.Read("config.ini").find("\r\nPicPath=/pics/\r\n"), std::string::npos);
    // The other folder was not changed, so its original bytes have to outlast a second save as
    // well.
    EXPECT_NE(dir.Read("config.ini").find("\r\nVideoPath=" + video + "\r\n"), std::string::npos);
}

// Walks through the order of choice: a Resource.ini beside the program, then the data in
// ../share/lumora, then a copy under the user's folder when the data is not writable.
TEST(ProgramFolder, PrefersAWritableFolderHoldingResourceIni) {
    TempDir root;
    const auto exe = root / "bin";
    const auto data = root / "share" / "lumora";
    std::filesystem::create_directories(exe);
    std::filesystem::create_directories(data / "BaseSkin");
    root.Write("share/lumora/Resource.ini", "[tooltip]\nClose=x\n");
    root.Write("share/lumora/BaseSkin/Top.BMP", "BM");
    // The question whether a folder is writable is passed in, so the test can play a read-only
    // install without changing permissions, which would not hold back root.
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
    // The second call must leave the user's changed file alone yet still bring over a file that
    // the copy does not have.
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
