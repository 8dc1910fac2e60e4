// The effects panel, the device list and the device chooser.
#include <gtest/gtest.h>

#include <cmath>

#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <array>

#include "QtTestUtil.h"
#include "RecordingGraph.h"
#include "TempDir.h"
#include "controls/DialogUnits.h"
#include "panels/ChoseDevDlg.h"
#include "panels/DeviceList.h"
#include "panels/EffectSetDlg.h"
#include "shell/SkinFiles.h"
#include "settings/AnsiText.h"
#include "settings/AppSettings.h"
#include "shell/LumoraDlg.h"

namespace {

using controls::DluX;
using controls::DluY;

// Sets up the main window with a real effects panel over a graph that records its calls instead of
// playing video. Make() builds the window, opens the panel through button 1002 and clears the
// record, so a test sees only the calls its own clicks cause. Settings are global and read by the
// window, so a test that needs others must change them before Make(). The later tests cover the
// splitting of device lists and the chooser built on it, which uses the same recording graph.
class EffectsPanel : public ::testing::Test {
  protected:
    void SetUp() override {
        AppSettings = AppSettingsRecord{};
        AppSettings.ProgramFolder = AnsiToWide(dir.path().string());
        // Gives each effect a caption of its own, "Ea", "Eb" and so on, so that a caption on the
        // wrong button shows up.
        for (std::size_t i = 0; i < kEffectCount; ++i)
            AppSettings.EffectCaption[i] = {u'E', static_cast<char16_t>(u'a' + i)};
    }
    void TearDown() override {
        // The window goes first, while the settings it was built with are still in place; the
        // reset then keeps them from leaking into the next test.
        dlg.reset();
        AppSettings = AppSettingsRecord{};
    }
    CLumoraDlg& Make() {
        dlg = std::make_unique<CLumoraDlg>(graph);
        // Has to come before the click below, which needs the factory to create the panel. The
        // second factory is left empty.
        dlg->SetPanelFactories(
            [this](CLumoraDlg& main) -> std::unique_ptr<QWidget> {
                return std::make_unique<EffectSetDlg>(graph, main);
            },
            {});
        dlg->show();
        dlg->Client()->grab();
        static_cast<QAbstractButton*>(dlg->Control(1002))->click();
        graph.calls.clear();
        return *dlg;
    }
    // Valid only after Make(). The cast is unchecked and relies on the factory there returning
    // this very type.
    EffectSetDlg& Panel() { return *static_cast<EffectSetDlg*>(dlg->EffectsPanel()); }

    TempDir dir;
    RecordingGraph graph;
    std::unique_ptr<CLumoraDlg> dlg;
};

TEST_F(EffectsPanel, HoldsTwentyOneButtonsOfWhichEighteenShow) {
    CLumoraDlg& w = Make();
    EffectSetDlg& p = Panel();
    EXPECT_EQ(p.parentWidget(), w.PanelPlaceholder());
    EXPECT_TRUE(p.isVisible());
    EXPECT_EQ(p.size(), QSize(DluX(84), DluY(285)));
    EXPECT_EQ(p.PanelRect(), QRect(0, 0, DluX(84), DluY(285)));
    EXPECT_EQ(p.findChildren<QRadioButton*>().size(), 21);
    int shown = 0;
    for (std::size_t i = 0; i < EffectSetDlg::kButtons.size(); ++i) {
        const auto& b = EffectSetDlg::kButtons[i];
        QRadioButton* r = p.EffectButton(b.id);
        ASSERT_NE(r, nullptr) << b.id;
        EXPECT_EQ(r->isVisible(), b.shown) << b.id;
        EXPECT_EQ(r->pos(), QPoint(DluX(b.x), DluY(b.y))) << b.id;
        EXPECT_EQ(r->height(), DluY(10)) << b.id;
        // The width is a lower bound, since a caption may need more room than the layout gives;
        // position and height must match exactly.
        EXPECT_GE(r->width(), DluX(b.width)) << b.id;
        EXPECT_EQ(r->text().toStdU16String(), AppSettings.EffectCaption[i]) << b.id;
        EXPECT_FALSE(r->isChecked());
        shown += r->isVisible();
    }
    EXPECT_EQ(shown, 18);
    for (int hidden : {1012, 1028, 1036}) EXPECT_FALSE(p.EffectButton(hidden)->isVisible());
    // Leaving and coming back shows the same 18.
    static_cast<QAbstractButton*>(w.Control(1000))->click();
    // Showing a parent again also shows its children, except those hidden explicitly, so the three
    // must still be hidden after this round trip.
    static_cast<QAbstractButton*>(w.Control(1002))->click();
    for (int hidden : {1012, 1028, 1036}) EXPECT_FALSE(p.EffectButton(hidden)->isVisible());
    EXPECT_TRUE(p.EffectButton(1011)->isVisible());
}

// The relative luminance contrast of two colours (1 to 21).
double Contrast(QColor a, QColor b) {
    const auto lum = [](QColor c) {
        const auto ch = [](double v) {
            v /= 255;
            // Turns an sRGB channel into linear light: a straight line near black, a power curve
            // above it.
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * ch(c.red()) + 0.7152 * ch(c.green()) + 0.0722 * ch(c.blue());
    };
    const double x = lum(a), y = lum(b);
    // The brighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives 1.05 / 0.05 = 21, two equal colours give 1.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST_F(EffectsPanel, TakesTheSkinsPanelColoursWithCaptionsThatFitAndRead) {
    const char16_t* captions[] = {
        u"Mosaic",  u"DrawRect", u"Emboss",   u"Spread",   u"Invert",   u"Magical Mirror",
        u"Gray",    u"Ellipse",  u"Wall",     u"Impact",   u"Punch",    u"Twirl",
        u"Noise",   u"Jitter",   u"Pinch",    u"Cylinder", u"Equalize", u"RotateX",
        u"RotateY", u"RotateZ",  u"FaceTrace"};
    // Replaces the fixture's two-letter captions, which are too short to show whether a real one
    // is cut.
    for (std::size_t i = 0; i < kEffectCount; ++i) AppSettings.EffectCaption[i] = captions[i];
    CLumoraDlg& w = Make();
    EffectSetDlg& p = Panel();
    for (int round = 0; round < 3; ++round) {
        const int index = w.SkinIndex();
        const skin::Rgb c = skin::kPanelBackground[index];
        const QColor back(c.r, c.g, c.b);
        EXPECT_EQ(p.palette().color(QPalette::Window), back) << index;
        // Reads a painted pixel near the top right corner as well, because a correct palette does
        // not prove that the background is drawn with it.
        EXPECT_EQ(p.grab().toImage().pixelColor(p.width() - 3, 3), back) << index;
        for (const auto& b : EffectSetDlg::kButtons) {
            QRadioButton* r = p.EffectButton(b.id);
            // 4.5 is the least contrast that the WCAG guidelines ask for text of normal size at
            // level AA.
            EXPECT_GE(Contrast(r->palette().color(QPalette::WindowText), back), 4.5) << b.id;
            EXPECT_LE(r->sizeHint().width(), r->width()) << b.id << " caption cut";
            EXPECT_LE(r->geometry().right(), p.width() - 1) << b.id;
        }
        static_cast<QAbstractButton*>(w.Control(1007))->click();  // the next skin
    }
}

TEST_F(EffectsPanel, AClickAppliesTheEffectAndRecordsItInTheMainWindow) {
    TempDir program;
    AppSettings.ProgramFolder = AnsiToWide(program.path().string());
    CLumoraDlg& w = Make();
    EffectSetDlg& p = Panel();
    for (const auto& b : EffectSetDlg::kButtons) {
        graph.calls.clear();
        // click() works on a hidden button as long as it is enabled.
        p.EffectButton(b.id)->click();  // hidden ones keep their handlers
        ASSERT_EQ(graph.calls.size(), 1u) << b.id;
        EXPECT_EQ(graph.calls[0].name, "SetEffectType");
        EXPECT_EQ(graph.calls[0].value, b.number);
        EXPECT_EQ(w.SelectedPanel, 2);
        EXPECT_EQ(w.SelectedIndex, b.number);
    }
    EXPECT_FALSE(w.OverlayOn()) << "the ON state is not the panel's";
    // The choice stays in memory: clicking through all the effects writes no settings file.
    EXPECT_FALSE(std::filesystem::exists(program / "config.ini"));

    // A real click on the checked button sends its number again.
    QRadioButton* twirl = p.EffectButton(1022);
    graph.calls.clear();
    // The second click meets a button that is already checked. Its state does not change then, so
    // the effect has to be sent on the click and not on a change of state.
    for (int i = 0; i < 2; ++i) {
        SendMouse(twirl, QEvent::MouseButtonPress, {5, 5});
        SendMouse(twirl, QEvent::MouseButtonRelease, {5, 5});
    }
    EXPECT_TRUE(twirl->isChecked());
    ASSERT_EQ(graph.calls.size(), 2u);
    EXPECT_EQ(graph.calls[1].value, 12);
    // One group: checking another clears Twirl, and the mark survives hiding.
    p.EffectButton(1013)->click();
    EXPECT_FALSE(twirl->isChecked());
    static_cast<QAbstractButton*>(w.Control(1000))->click();
    static_cast<QAbstractButton*>(w.Control(1002))->click();
    EXPECT_TRUE(p.EffectButton(1013)->isChecked());
}

TEST_F(EffectsPanel, EmptyCaptionsStillWork) {
    AppSettings.EffectCaption = {};
    Make();
    EXPECT_TRUE(Panel().EffectButton(1011)->text().isEmpty());
    Panel().EffectButton(1011)->click();
    ASSERT_EQ(graph.calls.size(), 1u);
    // The number sent comes from the button, not from its caption.
    EXPECT_EQ(graph.calls[0].value, 1);
}

TEST_F(EffectsPanel, ABottomClickBesideTheButtonsAppliesEffectZero) {
    CLumoraDlg& w = Make();
    // Starts from effect 12, so that the 0 below is a real change.
    Panel().EffectButton(1022)->click();
    graph.calls.clear();
    // The event goes straight to the client area, at y = 558, without Qt looking for a child under
    // the point. Unlike a click on a panel button, this one also turns the overlay on.
    SendMouse(w.Client(), QEvent::MouseButtonPress, {100, 613 - 55});
    SendMouse(w.Client(), QEvent::MouseButtonRelease, {100, 613 - 55});
    EXPECT_EQ(w.SelectedIndex, 0);
    ASSERT_EQ(graph.calls.size(), 1u);
    EXPECT_EQ(graph.calls[0].name, "SetEffectType");
    EXPECT_EQ(graph.calls[0].value, 0);
    EXPECT_TRUE(w.OverlayOn());
}

TEST_F(EffectsPanel, ScrollsInsideThePlaceholderWhenTheWindowIsShort) {
    CLumoraDlg& w = Make();
    EXPECT_EQ(Panel().pos(), QPoint(0, 0));
    // The panel can move up by 463 - 278 = 185 at most.
    w.resize(190, 400);  // panel area 278 high; the panel is 463
    SendMouse(w.Client(), QEvent::MouseButtonPress, {177, 41 + 139 + 8});
    SendMouse(w.Client(), QEvent::MouseButtonRelease, {177, 41 + 139 + 8});
    ASSERT_EQ(w.ScrollPercent(), 50);
    // Half of 463 would be 231, which is more than 185, so the position stops at 185.
    EXPECT_EQ(Panel().pos(), QPoint(0, -(463 - 278))) << "never past its bottom";
    SendMouse(w.Client(), QEvent::MouseButtonPress, {177, 41 + 27 + 8});
    SendMouse(w.Client(), QEvent::MouseButtonRelease, {177, 41 + 27 + 8});
    // Nearer the top the limit does not apply, and the offset is the plain percentage of the
    // panel's full height, rounded down.
    EXPECT_EQ(Panel().pos(), QPoint(0, -(463 * w.ScrollPercent() / 100)));
}

// --- device lists ---

std::u16string Repeat(char16_t c, std::size_t n) {
    return std::u16string(n, c);
}

// A name counts only once its line feed is reached, so an empty line gives an empty name and an
// unfinished tail gives none. A count of 0 yields no names whatever the list holds; other counts
// set no limit.
TEST(DeviceList, SplitsNamesAtLineFeeds) {
    struct Case {
        std::uint16_t count;
        std::u16string list;
        std::vector<std::u16string> names;
    };
    const Case cases[] = {
        {0, u"Cam\n", {}},
        {1, u"", {}},
        {2, u"Cam\nOther Cam\n", {u"Cam", u"Other Cam"}},
        {2, u"Cam\nOther", {u"Cam"}},  // after the last line feed: dropped
        {1, u"\n", {u""}},
        {3, u"A\nA\nA\n", {u"A", u"A", u"A"}},
        {1, u"Kamera \u00e9\u4e2d\n", {u"Kamera \u00e9\u4e2d"}},
        {9, u"one\n", {u"one"}},  // the count does not limit the scan
    };
    for (const Case& c : cases) {
        std::vector<char16_t> buffer(c.list.begin(), c.list.end());
        // The scan has to stop at this zero; if it ran on, the "X" line behind it would appear as
        // one more name.
        buffer.push_back(0);
        buffer.push_back(u'X');  // past the zero: never read as a name
        buffer.push_back(u'\n');
        EXPECT_EQ(SplitDeviceList(c.count, buffer), c.names)
            << std::string(c.list.begin(), c.list.end());
    }
}

TEST(DeviceList, NamesAreCutToTheirBufferAndAListToItsEnd) {
    // A name longer than 99 units keeps 99; one whose cut would split a
    // surrogate pair keeps 98.
    std::u16string list = Repeat(u'a', 300) + u"\n" + Repeat(u'b', 98) + u"\U0001F600\n";
    list.push_back(0);
    // The emoji takes two UTF-16 units, so the second name has 98 + 2 = 100. Keeping 99 would
    // leave half of the pair, which is why only the 98 letters remain.
    const auto names = SplitDeviceList(2, list);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], Repeat(u'a', 99));
    EXPECT_EQ(names[1], Repeat(u'b', 98));

    // A faulty list that fills all 512 units without a zero: read to its end only.
    std::array<char16_t, kDeviceListUnits> full;
    full.fill(u'c');
    full[9] = u'\n';
    // The first name takes units 0 to 8, and the second runs from 10 to 510, which is 501 units
    // cut to 99. With no zero in the array, only its size can end the scan.
    full[kDeviceListUnits - 1] = u'\n';
    const auto cut = SplitDeviceList(2, full);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0], Repeat(u'c', 9));
    EXPECT_EQ(cut[1], Repeat(u'c', 99));
}

TEST(DeviceList, CopyingANameNeverWritesPastItsHundredUnits) {
    std::array<char16_t, kDeviceNameUnits + 8> guarded;
    guarded.fill(u'#');
    // The span covers the first 100 units; the eight behind it keep their mark unless the copy
    // writes too far.
    const std::span<char16_t, kDeviceNameUnits> out(guarded.data(), kDeviceNameUnits);
    EXPECT_EQ(CopyDeviceName(Repeat(u'n', 5000), out), 99u);
    // 99 units of text and the closing zero at index 99 fill the buffer exactly.
    EXPECT_EQ(guarded[99], 0);
    for (std::size_t i = kDeviceNameUnits; i < guarded.size(); ++i)
        EXPECT_EQ(guarded[i], u'#') << i;
    EXPECT_EQ(CopyDeviceName(u"", out), 0u);
    EXPECT_EQ(guarded[0], 0);
    // The longest name that fits without being cut.
    EXPECT_EQ(CopyDeviceName(Repeat(u'n', 99), out), 99u);
}

// --- the chooser ---

class Chooser : public ::testing::Test {
  protected:
    // Call it before Make(): the chooser asks the graph for its devices while it is being built.
    void List(std::uint16_t count, std::u16string names) {
        graph.deviceCount = count;
        graph.deviceList = std::move(names);
    }
    std::unique_ptr<CChoseDevDlg> Make() {
        // The callback that would end the program only notes its exit code here, so the test
        // process goes on.
        return std::make_unique<CChoseDevDlg>(graph, [this](int code) { ended.push_back(code); });
    }
    QStringList Entries(const CChoseDevDlg& d) {
        QStringList e;
        for (int i = 0; i < d.DeviceList()->count(); ++i) e << d.DeviceList()->itemText(i);
        return e;
    }
    RecordingGraph graph;
    std::vector<int> ended;
};

TEST_F(Chooser, ListsTheCamerasWithoutTheVirtualOneAndMapsBackToTheirIndex) {
    // The virtual camera is matched by its exact spelling, so the lower-case name stays in the
    // list.
    List(5, u"USB Cam\nHalvet Brivo Camera\nhalvet brivo camera\nUSB Cam\nLumora Test Pattern\n");
    auto d = Make();
    EXPECT_EQ(d->windowTitle(), "Please chose Device");
    EXPECT_EQ(d->size(), QSize(DluX(186), DluY(74)));
    EXPECT_EQ(d->findChild<QGroupBox*>()->title(), QString::fromUtf8("请选择您要加载的设备"));
    EXPECT_TRUE(d->OkButton()->isDefault());
    ASSERT_EQ(graph.calls.size(), 1u);
    EXPECT_EQ(graph.calls[0].name, "GetVideoCaptureDev");
    EXPECT_EQ(Entries(*d),
              (QStringList{"USB Cam", "halvet brivo camera", "USB Cam", "Lumora Test Pattern"}));
    EXPECT_EQ(d->DeviceList()->currentIndex(), 0);
    EXPECT_EQ(d->m_nSel, 0);
    // Positions count the listed entries; the graph's indices count every device.
    const int expected[] = {0, 2, 3, 4};
    for (int sel = 0; sel < 4; ++sel) {
        d->DeviceList()->setCurrentIndex(sel);
        EXPECT_EQ(d->m_nSel, sel);
        EXPECT_EQ(d->DeviceIndex(), expected[sel]) << sel;
    }
}

TEST_F(Chooser, WithNothingToListOkChoosesNoDevice) {
    struct Case {
        std::uint16_t count;
        std::u16string list;
        int index;
    };
    // No device at all: index 0, as the graph knows none. Only the virtual
    // camera: never that one.
    for (const Case& c :
         {Case{0, u"", 0}, Case{0, u"Stale\n", 0}, Case{1, u"Halvet Brivo Camera\n", 1}}) {
        List(c.count, c.list);
        auto d = Make();
        EXPECT_EQ(d->DeviceList()->count(), 0);
        EXPECT_EQ(d->m_nSel, 0);
        // With only the virtual camera present the index is 1, one past the last device, so it
        // cannot select that camera.
        EXPECT_EQ(d->DeviceIndex(), c.index);
        // exec() blocks, so the click is queued first and runs once the dialog's event loop has
        // started.
        QTimer::singleShot(0, d->OkButton(), &QPushButton::click);
        EXPECT_EQ(d->exec(), QDialog::Accepted);
    }
}

TEST_F(Chooser, TheCloseBoxEndsTheProgramAndEscapeCancels) {
    List(1, u"Cam\n");
    auto d = Make();
    d->show();
    d->close();
    EXPECT_EQ(ended, std::vector<int>{0});
    // Forgets the close above, so that the last check speaks for Escape alone.
    ended.clear();
    QTimer::singleShot(0, d.get(), [&] {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(d.get(), &esc);
    });
    // Escape ends the dialog as rejected and leaves the callback alone, whereas the close box
    // reports code 0 through it.
    EXPECT_EQ(d->exec(), QDialog::Rejected);
    EXPECT_TRUE(ended.empty()) << "Escape is no close";
}

// The tests above replace the callback, so this one starts a helper program, found beside the test
// binary, and watches a real process end.
TEST_F(Chooser, TheCloseBoxEndsTheRealProcessWithCodeZero) {
    QProcess p;
    p.setProgram(QCoreApplication::applicationDirPath() + "/gui_chooser_close");
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Gives the helper a runtime folder of its own, apart from that of the user's session.
    TempDir runtime;
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path().string()));
    p.setProcessEnvironment(env);
    p.start();
    ASSERT_TRUE(p.waitForFinished(20000));
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // Code 0 alone would also fit a helper that quit before showing the chooser, or one that
    // carried on after it, so its output is checked for both.
    EXPECT_TRUE(out.contains("chooser shown")) << out.toStdString();
    EXPECT_FALSE(out.contains("went on")) << out.toStdString();
}

}  // namespace
