// The language of the windows: the setting, else the locale, chooses the
// program's texts (Chinese as written, or the English translation) and Qt's own.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include "FakePrompts.h"
#include "RecordingGraph.h"
#include "TempDir.h"
#include "controls/ColorStatic.h"
#include "panels/DetectSetDlg.h"
#include "settings/AnsiText.h"
#include "settings/AppSettings.h"
#include "shell/LumoraDlg.h"
#include "shell/Translations.h"

namespace {

const QStringList kFolders{QString::fromUtf8(LUMORA_TEST_DATA_DIR) + "/translations"};

TEST(Translations, TheSettingWinsAndAutoFollowsTheLocalesMessageLanguage) {
    struct Case {
        const char* setting;
        const char* locale;
        UiLanguage expected;
    };
    // An empty setting counts as auto, so zh_HK gives Chinese. "EN" beats zh_CN just as "en" does,
    // so letter case does not matter. "bogus" with fr_FR gives English, as auto would.
    const Case cases[] = {
        {"auto", "zh_CN", UiLanguage::Chinese},  {"auto", "zh_TW", UiLanguage::Chinese},
        {"auto", "en_US", UiLanguage::English},  {"auto", "de_DE", UiLanguage::English},
        {"auto", "C", UiLanguage::English},      {"", "zh_HK", UiLanguage::Chinese},
        {"bogus", "fr_FR", UiLanguage::English}, {"en", "zh_CN", UiLanguage::English},
        {"EN", "zh_CN", UiLanguage::English},    {"zh", "de_DE", UiLanguage::Chinese},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " / " + c.locale);
        EXPECT_EQ(ChooseUiLanguage(QString::fromLatin1(c.setting), QLocale(c.locale)), c.expected);
    }
}

class Language : public ::testing::Test {
  protected:
    // AppSettings is one global record, so each test starts from default values, with the empty
    // scratch folder as the program folder.
    void SetUp() override {
        AppSettings = AppSettingsRecord{};
        AppSettings.ProgramFolder = AnsiToWide(dir.path().string());
    }
    // The window goes first, while the settings, the graph and the prompts it was given are still
    // in place. The record is then reset so that nothing leaks into the next test.
    void TearDown() override {
        dlg.reset();
        AppSettings = AppSettingsRecord{};
    }
    // The panel is opened by a click on the main window's own button, which has to bring the
    // factory into play. The cast holds because that factory makes nothing but CDetectSetDlg. The
    // returned reference ends with dlg, so it must not be used after dlg.reset().
    CDetectSetDlg& MakeWithDetectPanel() {
        dlg = std::make_unique<CLumoraDlg>(graph);
        dlg->SetPrompts(prompts);
        dlg->SetPanelFactories({}, [this](CLumoraDlg& main) -> std::unique_ptr<DetectPanel> {
            return std::make_unique<CDetectSetDlg>(graph, main);
        });
        dlg->show();
        static_cast<QAbstractButton*>(dlg->Control(CLumoraDlg::IDC_DETECT))->click();
        return *static_cast<CDetectSetDlg*>(dlg->DetectionPanel());
    }
    // Finds the entry by the id kept in the action's data, not by its text, since the text is what
    // is under test. An id that is not in the menu gives an empty string.
    QString TrayItem(int id) {
        const std::unique_ptr<QMenu> menu = dlg->MakeTrayMenu();
        for (QAction* a : menu->actions())
            if (a->data().toInt() == id) return a->text();
        return {};
    }
    // A new box on each call takes its button text from the translators installed at that moment.
    // It is never shown.
    static QString YesButton() {
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        return box.button(QMessageBox::Yes)->text();
    }

    TempDir dir;
    RecordingGraph graph;
    FakePrompts prompts;
    std::unique_ptr<CLumoraDlg> dlg;
};

TEST_F(Language, WindowsMenusAndMessagesComeOutInTheChosenLanguage) {
    struct Case {
        const char* setting;
        const char* locale;
        const char* exitItem;
        const char* label;    // the panel's motion switch caption
        const char* stopped;  // a recording ended by a camera gone
        const char* yes;      // Qt's own button
    };
    const Case cases[] = {
        {"en", "zh_CN", "Exit", "Motion", "Recording stopped: the camera was disconnected", "&Yes"},
        {"zh", "en_US", "退出", "动态检测", "录像已停止：摄像头已断开", "是(&Y)"},
        {"auto", "zh_CN", "退出", "动态检测", "录像已停止：摄像头已断开", "是(&Y)"},
        {"auto", "en_GB", "Exit", "Motion", "Recording stopped: the camera was disconnected",
         "&Yes"},
        // Qt's buttons follow the locale; the program's texts have only two languages.
        {"auto", "de_DE", "Exit", "Motion", "Recording stopped: the camera was disconnected",
         "&Ja"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " / " + c.locale);
        // Lives for one pass of the loop, so its translators are gone before the next case. It is
        // installed before the window is built, so texts looked up during construction already go
        // through it.
        CTranslations translations;
        ASSERT_TRUE(
            translations.Install(QString::fromLatin1(c.setting), QLocale(c.locale), kFolders));
        CDetectSetDlg& panel = MakeWithDetectPanel();
        EXPECT_EQ(TrayItem(CLumoraDlg::ID_TRAY_EXIT), QString::fromUtf8(c.exitItem));
        EXPECT_EQ(static_cast<QLabel*>(panel.Control(1056))->text(), QString::fromUtf8(c.label));
        EXPECT_EQ(YesButton(), QString::fromUtf8(c.yes));
        panel.OnRecord();
        // Drops whatever OnRecord may have prompted. The comparison below is with the whole list,
        // so one message too many fails as well as a wrong one.
        prompts.messages.clear();
        // The fake graph is handed the lost camera as a queued event, and the tick is called by
        // hand instead of waiting for a timer.
        graph.events = {{GraphEvent::CameraLost, 0}};
        panel.OnGraphEventTick();
        EXPECT_EQ(prompts.messages, QStringList{QString::fromUtf8(c.stopped)});
        // The window is destroyed before the translators it was built under, which go at the end
        // of this pass.
        dlg.reset();
    }
    // The last case left "&Ja" on the button, so plain "&Yes" here shows that the German
    // translator was really removed.
    EXPECT_EQ(YesButton(), "&Yes") << "the translators leave with their owner";
}

TEST_F(Language, EnglishWithoutItsFileSaysSoAndShowsTheWrittenTexts) {
    CTranslations translations;
    // The scratch folder holds no translation file, so Install must return false. The written
    // texts are Chinese, which is why the exit item below is Chinese although English was asked
    // for.
    EXPECT_FALSE(translations.Install(u"en", QLocale("en_US"), {dir.path().c_str()}));
    MakeWithDetectPanel();
    EXPECT_EQ(TrayItem(CLumoraDlg::ID_TRAY_EXIT), QString::fromUtf8("退出"));
}

}  // namespace
