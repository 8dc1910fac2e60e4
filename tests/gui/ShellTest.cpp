/*
 * Drives a CLumoraDlg against a recording graph and fake prompts, and checks its layout, skins,
 * scroll thumb, tabs, overlay, docking, panels and bus methods. A test puts its settings in place,
 * builds the window with Make or Shown, sends clicks or mouse events, then reads the window's
 * state and the calls the graph recorded. AppSettings is a global that all these tests share, so
 * the fixture resets it before and after a test. Points come in two systems: mouse events use the
 * 186x613 client, while the mask and hit tests use the 190x617 window around it.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QProcess>
#include <QStandardPaths>
#include <QScreen>
#include <QWindow>
#include <QtTest/QTest>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "FakePrompts.h"
#include "QtTestUtil.h"
#include "RecordingGraph.h"
#include "TempDir.h"
#include "settings/AnsiText.h"
#include "settings/AppSettings.h"
#include "shell/LumoraApp.h"
#include "shell/LumoraDBus.h"
#include "shell/LumoraDlg.h"
#include "shell/SkinFiles.h"

namespace {

const std::u16string kDataDir = AnsiToWide(LUMORA_TEST_DATA_DIR);  // the generated skins

class Shell : public ::testing::Test {
  protected:
    // Starts from default settings with the generated skins as the program folder. The one tooltip
    // text is there so that a test can find it again on button 1003.
    void SetUp() override {
        AppSettings = AppSettingsRecord{};
        AppSettings.ProgramFolder = kDataDir;
        AppSettings.Tooltip[static_cast<std::size_t>(TooltipKey::Close)] = u"Hide";
    }
    void TearDown() override {
        // The window goes first, while the settings it ran with are still in place; the global is
        // cleared after that for the next test.
        dlg.reset();
        AppSettings = AppSettingsRecord{};
    }
    // Builds the window without showing it. The assignment constructs the new window before it
    // destroys the one dlg still holds, so tests that build a second one call dlg.reset() first.
    // The fixed position gives the docking and drag tests a known left edge of 300.
    CLumoraDlg& Make() {
        dlg = std::make_unique<CLumoraDlg>(graph);
        dlg->SetPrompts(prompts);
        dlg->move(300, 100);
        return *dlg;
    }
    // The reference stays valid until dlg is reset or built again.
    CLumoraDlg& Shown() {
        Make().show();
        dlg->Client()->grab();  // runs the skin paint
        return *dlg;
    }
    // The cast is unchecked: the id has to belong to a button, and Make must have run before.
    QAbstractButton* Button(int id) { return static_cast<QAbstractButton*>(dlg->Control(id)); }
    // QAbstractButton::click() does nothing on a disabled button and sends no mouse events. Tests
    // that depend on the press and release handling use SendMouse instead.
    void Click(int id) { Button(id)->click(); }
    // A press and release on the client's own surface.
    void ClickClient(QPoint p) {
        SendMouse(dlg->Client(), QEvent::MouseButtonPress, p);
        SendMouse(dlg->Client(), QEvent::MouseButtonRelease, p);
    }
    QPoint Pos(int id) { return dlg->Control(id)->pos(); }

    // The window works with graph and prompts by reference, so both are declared before dlg and
    // are destroyed after it.
    RecordingGraph graph;
    FakePrompts prompts;
    std::unique_ptr<CLumoraDlg> dlg;
};

// The writable round expects no message and the read-only round exactly one, even though the
// window is shown twice in both.
TEST_F(Shell, AReadOnlyProgramFolderIsToldOnceAtTheFirstShow) {
    for (const bool writable : {true, false}) {
        AppSettings.ProgramFolderWritable = writable;
        prompts.messages.clear();
        Shown();
        // Lets anything the show left in the event queue run, so that a message that comes late is
        // still counted. The second call below does the same for the repeated show.
        QCoreApplication::processEvents();
        dlg->hide();
        dlg->show();
        QCoreApplication::processEvents();
        const QStringList expected =
            writable ? QStringList() : QStringList{QString::fromUtf8(CLumoraDlg::kSettingsNotKept)};
        EXPECT_EQ(prompts.messages, expected) << writable;
        dlg.reset();
    }
}

TEST_F(Shell, StartsAtTemplateSizeWithTheControlsInPlace) {
    CLumoraDlg& w = Make();
    // The frame takes 4 pixels in both directions: 190 - 4 = 186 and 617 - 4 = 613. Most expected
    // positions in these tests are worked out from those client sizes.
    EXPECT_EQ(w.size(), QSize(190, 617));
    EXPECT_EQ(w.ClientRect(), QRect(0, 0, 186, 613));
    EXPECT_EQ(w.windowTitle(), "HalvetBrivo");
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    const std::pair<int, QPoint> places[] = {
        {1000, {0, 35}},    {1001, {0, 88}},    {1002, {0, 141}},  {1037, {0, 193}},
        {1003, {163, 2}},   {1004, {7, 571}},   {1005, {45, 571}}, {1008, {87, 576}},
        {1007, {115, 574}}, {1006, {144, 568}},
    };
    for (const auto& [id, at] : places) EXPECT_EQ(Pos(id), at) << id;
    EXPECT_EQ(w.PanelPlaceholder()->geometry(), QRect(36, 41, 133, 495));
    EXPECT_TRUE(w.PanelPlaceholder()->isHidden());
    EXPECT_EQ(w.TrackRect(), QRect(173, 41, 9, 495));
    EXPECT_EQ(w.ThumbTop(), 41);
    // Images of the skin give the controls their sizes.
    EXPECT_EQ(dlg->Control(1000)->size(), QSize(36, 52));
    EXPECT_EQ(dlg->Control(1006)->size(), QSize(31, 33));

    // Construction alone makes one graph call, which hands over the window as owner with an empty
    // rectangle. Tests that count calls clear the list first because of it.
    ASSERT_EQ(graph.calls.size(), 1u);
    EXPECT_EQ(graph.calls[0].name, "SetVideoWindow");
    EXPECT_EQ(graph.calls[0].owner, &w);
    EXPECT_EQ(graph.calls[0].rect, VideoRect{});

    EXPECT_TRUE(w.Tab(0)->m_bChecked);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(w.Tab(i)->m_bCheckMode);
    EXPECT_EQ(w.ToolTips().ToolText(dlg->Control(1003)), "Hide");
    EXPECT_TRUE(w.ToolTips().IsActive());
}

TEST_F(Shell, WidthIsFixedAndHeightHasAMinimum) {
    CLumoraDlg& w = Shown();
    EXPECT_EQ(w.minimumSize(), QSize(190, 329));
    EXPECT_EQ(w.maximumWidth(), 190);
    // Asks for too much width and too little height at once: the width falls back to 190 and the
    // height is raised to 329.
    w.resize(400, 100);
    EXPECT_EQ(w.size(), QSize(190, 329));
    // The tabs stay clear of the bottom bar and its buttons.
    const int barTop = w.ClientRect().height() - 77;
    const QRect detect = w.Control(1037)->geometry();
    EXPECT_LE(detect.bottom(), barTop) << "the tab ends above the bar";
    EXPECT_LE(skin::kLeftTop.y + skin::kLeftTop.height, barTop) << "so does the tab column";
    // At the least height the client is 325 high and the bar starts at 325 - 77 = 248. The fourth
    // tab sits at y 193 whatever the height is, so this is where it would collide with the buttons
    // that move with the bottom.
    for (int id : {1004, 1005, 1006, 1007, 1008})
        EXPECT_FALSE(detect.intersects(w.Control(id)->geometry())) << id;
    w.resize(100, 900);
    EXPECT_EQ(w.size(), QSize(190, 900));
}

TEST_F(Shell, BottomRowFollowsTheBottomEdge) {
    CLumoraDlg& w = Shown();
    for (int height : {400, 329, 800}) {
        w.resize(190, height);
        // Offsets are measured from the client's bottom, 4 less than the window height. For 400
        // that is 396, so button 1004 lands at 354 and the track is 396 - 118 = 278 high.
        const int b = height - 4;
        EXPECT_EQ(Pos(1004), QPoint(7, b - 42)) << height;
        EXPECT_EQ(Pos(1005), QPoint(45, b - 42));
        EXPECT_EQ(Pos(1008), QPoint(87, b - 37));
        EXPECT_EQ(Pos(1007), QPoint(115, b - 39));
        EXPECT_EQ(Pos(1006), QPoint(144, b - 45));
        // Button 1003 belongs to the top edge and must not move with the height.
        EXPECT_EQ(Pos(1003), QPoint(163, 2));
        EXPECT_EQ(w.PanelPlaceholder()->geometry(), QRect(36, 41, 133, b - 118));
        EXPECT_EQ(w.TrackRect(), QRect(173, 41, 9, b - 118));
    }
    // Also right after the skin changes.
    Click(1007);
    // The loop ends at height 800, so the client's bottom is 796. Loading a skin must not put the
    // controls back to the places of the 617 high template.
    EXPECT_EQ(Pos(1004), QPoint(7, 796 - 42));
    EXPECT_EQ(Pos(1006), QPoint(144, 796 - 45));
}

TEST_F(Shell, MaskRoundsTheCornersAndHidesTheFrame) {
    CLumoraDlg& w = Shown();
    // A copy of the region for the first size; after the resize the mask is asked for again, since
    // it has to be rebuilt for the new height.
    const QRegion mask = w.mask();
    EXPECT_TRUE(mask.contains(QPoint(95, 300)));
    EXPECT_TRUE(mask.contains(QPoint(3, 300)));
    EXPECT_FALSE(mask.contains(QPoint(2, 300)));
    EXPECT_FALSE(mask.contains(QPoint(188, 300)));
    EXPECT_FALSE(mask.contains(QPoint(95, 615)));
    EXPECT_FALSE(mask.contains(QPoint(3, 3))) << "corner cut";
    EXPECT_FALSE(mask.contains(QPoint(186, 613)));
    w.resize(190, 400);
    EXPECT_FALSE(w.mask().contains(QPoint(95, 399)));
    EXPECT_TRUE(w.mask().contains(QPoint(95, 396)));
}

// The points are relative to the window's top left corner. The bottom edge wins over the left
// band, as (0, 616) shows, and it ends at x 169. The left band covers x up to 19, the right one
// starts at 185, and what remains counts as client.
TEST_F(Shell, HitTestingGivesBottomEdgeAndCaptionBands) {
    CLumoraDlg& w = Make();
    const QPoint o = w.frameGeometry().topLeft();
    struct Case {
        QPoint at;
        CLumoraDlg::HitTest hit;
    };
    const Case cases[] = {
        {{95, 600}, CLumoraDlg::HTBOTTOM},  {{0, 616}, CLumoraDlg::HTBOTTOM},
        {{169, 600}, CLumoraDlg::HTBOTTOM}, {{170, 600}, CLumoraDlg::HTCLIENT},
        {{5, 300}, CLumoraDlg::HTCAPTION},  {{19, 10}, CLumoraDlg::HTCAPTION},
        {{20, 300}, CLumoraDlg::HTCLIENT},  {{185, 300}, CLumoraDlg::HTCAPTION},
        {{184, 300}, CLumoraDlg::HTCLIENT}, {{95, 20}, CLumoraDlg::HTCLIENT},
        {{95, 596}, CLumoraDlg::HTCLIENT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(w.HitTestAt(o + c.at), c.hit) << c.at.x() << "," << c.at.y();
}

// The thumb's top goes 8 pixels above the click: 100 gives 92. The percent is the distance from 41
// over the whole track height, rounded down: (292 - 41) * 100 / 495 = 50. As the top stops at 520,
// the largest value is 479 * 100 / 495 = 96.
TEST_F(Shell, TrackClickPutsTheThumbAndClamps) {
    CLumoraDlg& w = Shown();
    struct Case {
        int y;
        int thumb;
        int percent;
    };
    // Track from 41 to 536 (495 high): the thumb's top lies in 41 ... 520.
    const Case cases[] = {{100, 92, 10},  {41, 41, 0},    {45, 41, 0},   {300, 292, 50},
                          {535, 520, 96}, {529, 520, 96}, {527, 519, 96}};
    for (const auto& c : cases) {
        ClickClient({177, c.y});
        EXPECT_EQ(w.ThumbTop(), c.thumb) << c.y;
        EXPECT_EQ(w.ScrollPercent(), c.percent) << c.y;
    }
    EXPECT_LT(w.ScrollPercent(), 100) << "the very bottom stays below 100";
}

TEST_F(Shell, ThumbDragFollowsThePointer) {
    CLumoraDlg& w = Shown();
    // The press on the track already moves the thumb, to 60 - 8 = 52, and starts the drag. From
    // there the pointer may leave the track sideways, and y values beyond its ends are clamped to
    // 520 and 41.
    SendMouse(w.Client(), QEvent::MouseButtonPress, {177, 60});
    EXPECT_EQ(w.ThumbTop(), 52);
    SendMouse(w.Client(), QEvent::MouseMove, {100, 300}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.ThumbTop(), 292);
    EXPECT_EQ(w.ScrollPercent(), 50);
    SendMouse(w.Client(), QEvent::MouseMove, {100, 5000}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.ThumbTop(), 520);
    SendMouse(w.Client(), QEvent::MouseMove, {100, -50}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.ThumbTop(), 41);
    SendMouse(w.Client(), QEvent::MouseButtonRelease, {100, -50});
    EXPECT_EQ(w.ScrollPercent(), 0);
    EXPECT_EQ(w.pos(), QPoint(300, 100)) << "a thumb drag does not move the window";
}

TEST_F(Shell, OneWheelStepMovesThreePixels) {
    CLumoraDlg& w = Shown();
    const auto wheel = [&](int delta) {
        // The turn is passed as the angle delta, with an empty pixel delta. Its sign picks the
        // direction, negative being down, and its size is ignored.
        QWheelEvent e(QPointF(100, 100), QPointF(400, 200), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.Client(), &e);
    };
    wheel(-120);
    EXPECT_EQ(w.ThumbTop(), 44);
    wheel(-1200);
    EXPECT_EQ(w.ThumbTop(), 47) << "whatever the size of the turn";
    wheel(-1);
    EXPECT_EQ(w.ThumbTop(), 50);
    wheel(120);
    EXPECT_EQ(w.ThumbTop(), 47);
    // Ten steps would go 30 pixels up from 47, past the top, so the thumb has to stop at 41. The
    // 300 steps down test the other end in the same way.
    for (int i = 0; i < 10; ++i) wheel(120);
    EXPECT_EQ(w.ThumbTop(), 41);
    for (int i = 0; i < 300; ++i) wheel(-120);
    EXPECT_EQ(w.ThumbTop(), 520);
    EXPECT_EQ(w.ScrollPercent(), 96);
}

TEST_F(Shell, ThumbKeepsItsPercentWhenTheWindowStretches) {
    CLumoraDlg& w = Shown();
    ClickClient({177, 300});
    ASSERT_EQ(w.ScrollPercent(), 50);
    w.resize(190, 400);  // track 278 high
    // The percent is kept and the pixel position is worked out anew: 278 * 50 / 100 = 139, so the
    // thumb goes to 180.
    EXPECT_EQ(w.ThumbTop(), 41 + 278 * 50 / 100);
}

TEST_F(Shell, StretchedUntilAllShowsTheThumbGoesToTheTop) {
    CLumoraDlg& w = Shown();
    w.resize(190, 400);                // 3 rows for the 5 still frames
    // Client y 318 is the last pixel of the 278 high track, so the thumb is clamped to its lowest
    // place and the percent is well above 90. With 3 of 5 frames in view, the first visible one is
    // then number 2.
    ClickClient({177, 400 - 4 - 78});  // the thumb to the bottom
    ASSERT_GT(w.ScrollPercent(), 90);
    ASSERT_EQ(w.Strips().FirstVisible(0), 2);
    w.resize(190, 900);  // all 5 in view: the strip shows its top
    // Paints once before the checks, so they see the state after the strip has been drawn at its
    // new height.
    w.Client()->grab();
    EXPECT_EQ(w.Strips().FirstVisible(0), 0);
    EXPECT_EQ(w.ThumbTop(), 41);
    EXPECT_EQ(w.ScrollPercent(), 0);
}

TEST_F(Shell, OnlyTheChosenTabLooksPressed) {
    CLumoraDlg& w = Shown();
    Click(1037);
    EXPECT_EQ(w.CurrentPanel(), 3);
    // Button 1004 is disabled on panel 3 and button 1005 on panel 2; going back to panel 0 has to
    // enable both again.
    EXPECT_FALSE(Button(1004)->isEnabled());
    EXPECT_FALSE(w.PanelPlaceholder()->isHidden());
    Click(1000);
    EXPECT_EQ(w.CurrentPanel(), 0);
    EXPECT_TRUE(Button(1004)->isEnabled());
    EXPECT_TRUE(Button(1005)->isEnabled());
    EXPECT_TRUE(w.PanelPlaceholder()->isHidden());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(w.Tab(i)->m_bChecked, i == 0) << i;
        EXPECT_EQ(w.Tab(i)->m_nCurImage, i == 0 ? CSkinButton::Pressed : CSkinButton::Normal) << i;
    }
    // Clicking the chosen tab again keeps it chosen.
    SendMouse(w.Tab(0), QEvent::MouseButtonPress, {5, 5});
    SendMouse(w.Tab(0), QEvent::MouseButtonRelease, {5, 5});
    EXPECT_TRUE(w.Tab(0)->m_bChecked);
    Click(1002);
    EXPECT_EQ(w.CurrentPanel(), 2);
    EXPECT_FALSE(Button(1005)->isEnabled());
}

TEST_F(Shell, SkinCyclesAndFallsBackForUnknownIndexes) {
    CLumoraDlg& w = Shown();
    const QString base = QString::fromStdU16String(kDataDir);
    EXPECT_EQ(w.SkinFolder(), base + "/BaseSkin");
    // One pixel of a tab picture serves as a fingerprint of the skin. It has to differ after the
    // first change and be the same again after the third, when the cycle is back at the first
    // folder.
    const QColor baseTab = w.Tab(1)->Picture().pixelColor(20, 45);
    w.Tab(2)->SetCaption("Effect");
    Click(1007);
    EXPECT_TRUE(w.Tab(2)->text().isEmpty()) << "a skin load clears the captions";
    EXPECT_EQ(w.SkinIndex(), 1);
    EXPECT_EQ(w.SkinFolder(), base + "/QQ");
    EXPECT_NE(w.Tab(1)->Picture().pixelColor(20, 45), baseTab) << "controls take the new images";
    Click(1007);
    EXPECT_EQ(w.SkinFolder(), base + "/MSN");
    Click(1007);
    EXPECT_EQ(w.SkinFolder(), base + "/BaseSkin");
    EXPECT_EQ(w.Tab(1)->Picture().pixelColor(20, 45), baseTab);

    dlg.reset();
    for (int index : {3, -2}) {
        // Set before Make, since the window picks its skin from this setting when it starts. Both
        // values lie outside the three skins.
        AppSettings.respathtype = index;
        CLumoraDlg& odd = Make();
        EXPECT_EQ(odd.SkinFolder(), base + "/BaseSkin") << index;
        // The next skin is counted from the fallback, not from the stored number: 3 falls back to
        // 0 and goes on to 1, the QQ folder.
        Click(1007);
        EXPECT_EQ(odd.SkinFolder(), base + "/QQ") << index;
        EXPECT_EQ(AppSettings.respathtype, index) << "the setting stays as read";
        dlg.reset();
    }
}

TEST_F(Shell, NextSkinRepaintsTheBackgroundWithTheButtons) {
    CLumoraDlg& w = Shown();
    // Three clicks go once round the skins and end where they started, so the step from the last
    // back to the first is covered too.
    for (int i = 0; i < 3; ++i) {
        Click(1007);
        w.Client()->grab();  // the one repaint that follows
        const QString folder = w.SkinFolder();
        const QImage top(folder + QString::fromLatin1(skin::kTop.file.data()));
        const QImage bottom(folder + QString::fromLatin1(skin::kBottom.file.data()));
        ASSERT_FALSE(top.isNull());
        EXPECT_EQ(w.Screen().pixelColor(60, 20), top.pixelColor(60, 20)) << folder.toStdString();
        // The bottom image starts 77 pixels above the client's end, at y 536. Row 30 of the file
        // is therefore row 566 of the screen.
        EXPECT_EQ(w.Screen().pixelColor(100, 613 - 77 + 30), bottom.pixelColor(100, 30))
            << folder.toStdString();
    }
}

TEST_F(Shell, BackgroundComesFromTheSkinFilesAndMissingOnesStayBlack) {
    CLumoraDlg& w = Shown();
    const QString folder = w.SkinFolder();
    const QImage screen = w.Screen();
    const QImage top(folder + QString::fromLatin1(skin::kTop.file.data()));
    const QImage bottom(folder + QString::fromLatin1(skin::kBottom.file.data()));
    ASSERT_FALSE(top.isNull());
    EXPECT_EQ(screen.pixelColor(60, 20), top.pixelColor(60, 20));
    EXPECT_EQ(screen.pixelColor(100, 613 - 77 + 30), bottom.pixelColor(100, 30));
    EXPECT_EQ(screen.pixelColor(184, 20), QColor(Qt::black)) << "right of the 183-wide top";
    // The first window has to go before the program folder changes, so that the second one starts
    // from the empty folder alone.
    dlg.reset();

    TempDir empty;
    AppSettings.ProgramFolder = AnsiToWide(empty.path().string());
    CLumoraDlg& bare = Shown();
    const QImage blank = bare.Screen();
    for (QPoint p : {QPoint(60, 20), QPoint(10, 300), QPoint(177, 300), QPoint(100, 590)})
        EXPECT_EQ(blank.pixelColor(p), QColor(Qt::black));
}

TEST_F(Shell, TopMostFlipsTheWindowFlag) {
    CLumoraDlg& w = Shown();
    // Checks the widget's flag and the native window's flag, as the two can differ. Changing flags
    // through QWidget normally hides a widget, so visibility and position are checked as well.
    Click(1008);
    EXPECT_TRUE(w.TopMost());
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w.windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w.pos(), QPoint(300, 100));
    EXPECT_TRUE(w.isVisible());
    Click(1008);
    EXPECT_FALSE(w.TopMost());
    EXPECT_FALSE(w.windowHandle()->flags() & Qt::WindowStaysOnTopHint);
}

TEST_F(Shell, ThePreviewStaysOnTopWithTheWindow) {
    CLumoraDlg& w = Shown();
    auto preview = std::make_unique<QWidget>(&w, Qt::Tool | Qt::FramelessWindowHint);
    preview->resize(324, 244);
    // The raw pointer is taken before ownership moves to the window, and stays usable as long as
    // the window keeps the preview.
    QWidget* p = preview.get();
    w.AttachPreview(std::move(preview), VideoRect{2, 2, 322, 242});
    ASSERT_TRUE(p->isVisible());
    for (const bool on : {true, false}) {
        Click(1008);
        EXPECT_EQ(bool(p->windowFlags() & Qt::WindowStaysOnTopHint), on);
        EXPECT_EQ(bool(p->windowHandle()->flags() & Qt::WindowStaysOnTopHint), on);
        EXPECT_TRUE(p->isVisible()) << "the window is not made anew";
    }
}

TEST_F(Shell, CloseButtonHidesAndCloseSavesTheSkin) {
    TempDir dir;
    AppSettings.ProgramFolder = AnsiToWide(dir.path().string());
    CLumoraDlg& w = Shown();
    Click(1007);  // QQ
    // Button 1003 hides the window and writes nothing: config.ini must not exist yet. Closing is
    // what stores the skin index and saves the file, in the temporary program folder and not among
    // the test skins.
    Click(1003);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.Shown());
    EXPECT_FALSE(std::filesystem::exists(dir / "config.ini"));
    w.show();
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(AppSettings.respathtype, 1);
    const std::string saved = dir.Read("config.ini");
    EXPECT_NE(saved.find("[path]\r\nrespathtype=1\r\n"), std::string::npos);
}

TEST_F(Shell, PlainClickOnTheSurfaceAppliesTheLastSelection) {
    CLumoraDlg& w = Shown();
    // Set by hand in place of a click on an effect. Panel 2 with index 12 makes the surface click
    // send effect type 12 to the graph.
    w.SelectedPanel = 2;
    w.SelectedIndex = 12;
    graph.calls.clear();
    ClickClient({100, 20});  // the skin above the panel area
    EXPECT_TRUE(w.OverlayOn());
    ASSERT_EQ(graph.calls.size(), 1u);
    EXPECT_EQ(graph.calls[0].name, "SetEffectType");
    EXPECT_EQ(graph.calls[0].value, 12);

    // A click on the bottom skin area while the effects panel shows selects 0.
    Click(1002);
    graph.calls.clear();
    // Client y 545 lies below the panel area, which ends at 41 + 495 = 536, so the click lands on
    // the skin. On panel 2 it resets the selected index from 12 to 0 before it is applied.
    ClickClient({100, 600 - 55});
    EXPECT_EQ(w.SelectedPanel, 2);
    EXPECT_EQ(w.SelectedIndex, 0);
    ASSERT_EQ(graph.calls.size(), 1u);
    EXPECT_EQ(graph.calls[0].value, 0);
}

TEST_F(Shell, DraggingTheSurfaceMovesTheWindowAndUndocks) {
    CLumoraDlg& w = Shown();
    // The arguments carry the top, then x in the high half and the bottom in the low half. The x
    // of 300 matches the window's left edge, so the window docks and there is something to undo.
    w.OnDockMove(20, (300u << 16) | 600);
    ASSERT_TRUE(w.Docked());
    const QPoint start = w.pos();
    QWidget* c = w.Client();
    SendMouse(c, QEvent::MouseButtonPress, {100, 20});
    // The global point is worked out before the move and passed along explicitly. The client
    // travels with the window, so a point mapped later would no longer describe the pointer's
    // path.
    const QPoint global = c->mapToGlobal(QPoint(100, 20));
    QMouseEvent move(QEvent::MouseMove, QPointF(130, 45), QPointF(global + QPoint(30, 25)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(c, &move);
    EXPECT_EQ(w.pos(), start + QPoint(30, 25));
    EXPECT_FALSE(w.Docked());
    SendMouse(c, QEvent::MouseButtonRelease, {130, 45});
    EXPECT_TRUE(w.OverlayOn()) << "the release applies the selection";
}

TEST_F(Shell, OverlayButtonSwitchesBetweenApplyingAndOff) {
    CLumoraDlg& w = Shown();
    w.SelectedPanel = 2;
    w.SelectedIndex = 5;
    graph.calls.clear();
    Click(1006);
    EXPECT_TRUE(w.OverlayOn());
    ASSERT_EQ(graph.calls.size(), 1u);
    EXPECT_EQ(graph.calls[0].value, 5);
    // The second click turns the overlay off by sending effect type 0, while the selected index
    // stays out of it.
    Click(1006);
    EXPECT_FALSE(w.OverlayOn());
    ASSERT_EQ(graph.calls.size(), 2u);
    EXPECT_EQ(graph.calls[1].name, "SetEffectType");
    EXPECT_EQ(graph.calls[1].value, 0);
}

TEST_F(Shell, OverlayButtonLooksLitExactlyWhileTheOverlayIsOn) {
    CLumoraDlg& w = Shown();
    auto* on = static_cast<CFlatCheck*>(w.Control(1006));
    const auto press = [&] {  // a real press and release, which flips a check button
        const QPoint mid = on->rect().center();
        SendMouse(on, QEvent::MouseButtonPress, mid);
        SendMouse(on, QEvent::MouseButtonRelease, mid);
    };
    EXPECT_FALSE(on->m_bChecked);
    // Turns the overlay on without touching the button, so the window has to light it. The presses
    // that follow flip it by themselves as well, and the result must still agree with OverlayOn
    // and not end up inverted.
    ClickClient({100, 100});  // a strip click applies the selection
    ASSERT_TRUE(w.OverlayOn());
    EXPECT_TRUE(on->m_bChecked) << "lit while the frame shows";
    press();
    ASSERT_FALSE(w.OverlayOn());
    EXPECT_FALSE(on->m_bChecked) << "unlit once it is off";
    press();
    ASSERT_TRUE(w.OverlayOn());
    EXPECT_TRUE(on->m_bChecked);
    // Calls the window directly, so no mouse press flips the button and the window has to clear
    // the check itself.
    w.OnToggleOverlay();
    EXPECT_FALSE(on->m_bChecked);
}

TEST_F(Shell, DockMoveFollowsOnlyWindowsCloseBy) {
    CLumoraDlg& w = Shown();  // left edge at 300
    // x 21 pixels away: ignored while not docked.
    w.OnDockMove(50, (321u << 16) | 500);
    EXPECT_FALSE(w.Docked());
    EXPECT_EQ(w.geometry(), QRect(300, 100, 190, 617));
    // A distance of 20 is the last one that docks. The window goes 5 pixels left of the given x,
    // 320 - 5 = 315, and its height is bottom minus top: 500 - 50 = 450.
    w.OnDockMove(50, (320u << 16) | 500);
    EXPECT_TRUE(w.Docked());
    EXPECT_EQ(w.geometry(), QRect(315, 50, 190, 450));
    // Docked, it follows anywhere on its screen; a top above the bottom reads
    // as negative, and what lies beyond the screen is cut off.
    const QRect screen = w.screen()->geometry();
    ASSERT_EQ(screen.topLeft(), QPoint(0, 0));
    // 0xFFF0 reads as -16, which would make the window 416 high. The 16 pixels above the screen
    // are cut off, leaving a top of 0 and a height of 400.
    w.OnDockMove(0xFFF0, (400u << 16) | 400);
    EXPECT_EQ(w.geometry(), QRect(395, 0, 190, 400));
    const struct {
        quint32 wParam, lParam;
        QRect expected;
    } cases[] = {
        // The numbers that once made it 190 x 32767 at y = -2276.
        {0xF71C, (300u << 16) | 30491, QRect(295, 0, 190, screen.height())},
        {20, (0xFFF0u << 16) | 500, QRect(screen.width() - 190, 20, 190, 480)},
        {590, (100u << 16) | 600, QRect(95, screen.height() - 329, 190, 329)},  // the least height
    };
    for (const auto& c : cases) {
        // The first case is 30491 + 2276 = 32767 high before the cut. In the second, 0xFFF0 as x
        // is read as a large positive number and stops at the right edge. In the third, 10 pixels
        // between top and bottom are raised to 329, and the window moves up to end at the screen's
        // edge.
        w.OnDockMove(c.wParam, c.lParam);
        EXPECT_EQ(w.geometry(), c.expected) << c.wParam << " " << c.lParam;
        EXPECT_TRUE(screen.contains(w.geometry()));
    }
}

TEST_F(Shell, ToggleVisibleShowsTheWindowWhereAndAsItWas) {
    CLumoraDlg& w = Shown();
    w.resize(190, 500);
    w.move(320, 90);
    const QRect before = w.geometry();
    // The first toggle leaves the window visible and the second hides it, since the toggle works
    // from its own flag and not from isVisible.
    w.OnToggleVisible();
    w.OnToggleVisible();
    ASSERT_FALSE(w.isVisible());
    // What a window manager may do when it maps the window again.
    w.move(320, 90 - 19);
    w.OnToggleVisible();
    EXPECT_EQ(w.geometry(), before);
    // Docked while hidden, it shows where the dock put it.
    w.OnDockMove(60, (w.x() + 5u) << 16 | 560);
    const QRect docked = w.geometry();
    w.OnToggleVisible();
    // This one arrives while the window is hidden. Showing it again must use the new top of 70 and
    // not the geometry remembered when it was hidden.
    w.OnDockMove(70, (w.x() + 5u) << 16 | 560);
    const QRect dockedHidden = w.geometry();
    EXPECT_NE(dockedHidden, docked);
    w.OnToggleVisible();
    EXPECT_EQ(w.geometry(), dockedHidden);
}

TEST_F(Shell, ToggleVisibleStartsFromNotShown) {
    CLumoraDlg& w = Shown();
    // The flag behind Shown() is still false although the window is on screen; the toggle sets it
    // first and hides the window the next time.
    EXPECT_FALSE(w.Shown());
    EXPECT_EQ(w.OnToggleVisible(), 0);
    EXPECT_TRUE(w.isVisible()) << "right after start the first toggle keeps it visible";
    w.OnToggleVisible();
    EXPECT_FALSE(w.isVisible());
    w.OnToggleVisible();
    EXPECT_TRUE(w.isVisible());
}

TEST_F(Shell, CaptionBandsAndBottomEdgeMoveAndSizeByHand) {
    // The offscreen platform has no system move or sizing: the fallback takes over.
    CLumoraDlg& w = Shown();
    // Top 20 and bottom 637 keep the height at 617, so the drag points below still hit the bands
    // of the full size window.
    w.OnDockMove(20, (300u << 16) | 637);
    ASSERT_TRUE(w.Docked());
    const QRect start = w.geometry();
    QWidget* c = w.Client();
    const auto drag = [&](QPoint from, QPoint by) {
        SendMouse(c, QEvent::MouseButtonPress, from);
        // The target is fixed in global coordinates before the move is sent, because the window
        // and with it the client may shift under the pointer.
        const QPoint global = c->mapToGlobal(from) + by;
        QMouseEvent move(QEvent::MouseMove, QPointF(from + by), QPointF(global), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(c, &move);
        SendMouse(c, QEvent::MouseButtonRelease, from + by);
    };
    drag({5, 300}, {40, 10});  // the left band
    EXPECT_EQ(w.geometry(), start.translated(40, 10));
    // Client x 184 lies in the right band although 184 is plain client in the hit test above,
    // which counts from the window's edge and so includes the frame. The shift adds up with the
    // first drag: 40 - 20 = 20.
    drag({184, 300}, {-20, 0});  // the right band
    EXPECT_EQ(w.geometry(), start.translated(20, 10));
    EXPECT_TRUE(w.Docked()) << "only a drag on the surface undocks";
    EXPECT_FALSE(w.OverlayOn()) << "a caption drag is no click";
    // Client y 605 is inside the bottom edge of the 617 high window. Dragging it up by 100 gives
    // 517; the next drag starts 100 higher for that reason, and its 1000 pixels stop at the least
    // height.
    drag({95, 605}, {0, -100});  // the bottom edge
    EXPECT_EQ(w.geometry(), QRect(start.topLeft() + QPoint(20, 10), QSize(190, 517)));
    drag({95, 505}, {0, -1000});
    EXPECT_EQ(w.height(), 329);
}

TEST_F(Shell, ScrollBarShowsItsHoverAndDragImages) {
    CLumoraDlg& w = Shown();
    const QString folder = w.SkinFolder();
    // Converts the file to RGB32 because comparing two QImages also compares their formats; the
    // same pixels in another format would not be equal.
    const auto image = [&](std::string_view name) {
        return QImage(folder + QString::fromLatin1(name.data(), name.size()))
            .convertToFormat(QImage::Format_RGB32);
    };
    const auto shownAt = [&](int top, const QImage& expected) {
        return w.Screen().copy(w.TrackRect().x(), top, expected.width(), expected.height()) ==
               expected;
    };
    const QImage rest = image(skin::kThumb), track = image(skin::kThumbTrack),
                 over = image(skin::kThumbOver), termTop = image(skin::kTermTop);
    // If the two images were the same, the checks below could not tell a thumb at rest from one
    // under the pointer.
    ASSERT_NE(rest, over);
    EXPECT_TRUE(shownAt(41, rest));
    SendMouse(w.Client(), QEvent::MouseMove, {177, 45});
    EXPECT_TRUE(shownAt(41, over)) << "pointer over the thumb";
    SendMouse(w.Client(), QEvent::MouseMove, {177, 300});
    EXPECT_TRUE(shownAt(41, track)) << "pointer over the track";
    EXPECT_EQ(w.Client()->cursor().shape(), Qt::PointingHandCursor);
    SendMouse(w.Client(), QEvent::MouseMove, {100, 300});
    EXPECT_EQ(w.Client()->cursor().shape(), Qt::ArrowCursor);

    // Pressing at 108 puts the thumb at 100, which leaves a stretch of track above it from 41 on.
    // That stretch gets its own image, checked at its start and close to the thumb.
    SendMouse(w.Client(), QEvent::MouseButtonPress, {177, 108});
    EXPECT_TRUE(shownAt(100, over)) << "pressed";
    EXPECT_TRUE(shownAt(41, termTop)) << "the track above the thumb is filled";
    EXPECT_TRUE(shownAt(90, termTop));
    SendMouse(w.Client(), QEvent::MouseMove, {177, 208}, Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(shownAt(200, rest)) << "dragged";
    SendMouse(w.Client(), QEvent::MouseButtonRelease, {177, 208});
    EXPECT_TRUE(shownAt(200, over)) << "released";
}

// The main window's side of the detection panel.
struct FakeDetectPanel : DetectPanel {
    std::vector<std::string>* log;
    // The log belongs to the test and is held by pointer, so the test can clear it between steps
    // while the window owns the panel.
    explicit FakeDetectPanel(std::vector<std::string>* l) : log(l) { resize(130, 460); }
    void LoadPanelSkin() override { log->push_back("skin"); }
    void ShowOverlays(bool show) override { log->push_back(show ? "show" : "hide"); }
    void FollowOwner() override { log->push_back("follow"); }
    void TakeVideo(bool take) override { log->push_back(take ? "video" : "no video"); }
    void StopActivity() override { log->push_back("stop"); }
};

TEST_F(Shell, PanelsAreMadeOnceAndToldWhatHappens) {
    CLumoraDlg& w = Shown();
    std::vector<std::string> log;
    int effectsMade = 0;
    // The factories are handed over before a tab is clicked, as the panels are made when their tab
    // is first chosen. Both lambdas capture the test's locals by reference.
    w.SetPanelFactories(
        [&](CLumoraDlg&) {
            ++effectsMade;
            auto panel = std::make_unique<QWidget>();
            panel->resize(130, 800);
            return panel;
        },
        [&](CLumoraDlg&) { return std::make_unique<FakeDetectPanel>(&log); });

    Click(1037);
    ASSERT_NE(w.DetectionPanel(), nullptr);
    EXPECT_EQ(w.DetectionPanel()->parentWidget(), w.PanelPlaceholder());
    EXPECT_TRUE(w.DetectionPanel()->isVisible());
    // The order matters here: the panel gets its skin before its overlays are shown, and takes the
    // video last.
    EXPECT_EQ(log, (std::vector<std::string>{"skin", "show", "video"}));
    log.clear();
    Click(1007);
    EXPECT_EQ(log, std::vector<std::string>{"skin"}) << "a new skin reaches the panel";
    log.clear();
    w.move(w.pos() + QPoint(10, 0));
    EXPECT_EQ(log, std::vector<std::string>{"follow"});
    log.clear();

    graph.calls.clear();
    Click(1002);
    EXPECT_EQ(log, (std::vector<std::string>{"hide", "no video"}));
    ASSERT_EQ(graph.calls.size(), 1u);
    EXPECT_EQ(graph.calls[0].name, "SetVideoWindow") << "the video goes back beside";
    EXPECT_FALSE(w.DetectionPanel()->isVisible());
    ASSERT_NE(w.EffectsPanel(), nullptr);
    EXPECT_TRUE(w.EffectsPanel()->isVisible());
    ClickClient({177, 300});  // percent 50: the tall panel scrolls by half its height
    EXPECT_EQ(w.ScrollPercent(), 50);
    // Half of 800 would be 400, but the panel stops once its last 495 pixels fill the area: 800 -
    // 495 = 305.
    EXPECT_EQ(w.EffectsPanel()->pos(), QPoint(0, -305)) << "800 - 495 at most";
    // Clicking at 80 puts the thumb at 72, and (72 - 41) * 100 / 495 is 6. The offset is then 48,
    // below the limit of 305, so the plain share of the height applies.
    ClickClient({177, 80});  // percent 6
    EXPECT_EQ(w.EffectsPanel()->pos(), QPoint(0, -(800 * 6 / 100)));
    Click(1000);
    EXPECT_FALSE(w.EffectsPanel()->isVisible());
    // Comes back to a panel that already exists; the counter shows that the factory did not run
    // again.
    Click(1002);
    EXPECT_EQ(effectsMade, 1);

    log.clear();
    Click(1037);
    Click(1003);
    // Choosing the tab again repeats skin, show and video on the existing panel. Hiding the whole
    // window then hides the overlays without giving the video back.
    EXPECT_EQ(log, (std::vector<std::string>{"skin", "show", "video", "hide"}));
    log.clear();
    w.close();
    EXPECT_EQ(log, std::vector<std::string>{"stop"}) << "a running recording ends first";
}

TEST_F(Shell, APanelThatFitsStaysAtTheTop) {
    CLumoraDlg& w = Shown();
    w.SetPanelFactories(
        [](CLumoraDlg&) {
            auto panel = std::make_unique<QWidget>();
            panel->resize(130, 300);
            return panel;
        },
        {});
    Click(1002);
    ClickClient({177, 400});
    // The thumb does move, to 392, so it is the panel's height of 300 against the 495 of the area
    // that keeps it at the top.
    EXPECT_GT(w.ScrollPercent(), 0);
    EXPECT_EQ(w.EffectsPanel()->pos(), QPoint(0, 0));
    Click(1037);  // no detection panel made: the panel area stays empty
    EXPECT_EQ(w.DetectionPanel(), nullptr);
    EXPECT_FALSE(w.PanelPlaceholder()->isHidden());
}

// A private session bus for the D-Bus tests.
class PrivateBus {
  public:
    // A missing or failing daemon leaves the address empty, and the tests take that as the sign to
    // skip. With --nofork the daemon stays the process that QProcess started, so the destructor
    // can stop it, and --print-address writes the address line that is read here.
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty()) return;
        m_process.start(daemon, {"--session", "--nofork", "--print-address"});
        if (!m_process.waitForStarted(5000) || !m_process.waitForReadyRead(5000)) return;
        m_address = QString::fromUtf8(m_process.readLine()).trimmed();
    }
    ~PrivateBus() {
        // Qt keeps a named connection open after its QDBusConnection objects are gone, so the
        // names are released explicitly, before the daemon ends. A test that uses other names has
        // to release them itself.
        QDBusConnection::disconnectFromBus("lumora-test-server");
        QDBusConnection::disconnectFromBus("lumora-test-client");
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    const QString& address() const { return m_address; }

  private:
    QProcess m_process;
    QString m_address;
};

TEST_F(Shell, ASecondStartBringsTheWindowForwardThroughTheBus) {
    PrivateBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << "no dbus-daemon";
    QDBusConnection server = QDBusConnection::connectToBus(bus.address(), "lumora-test-first");
    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), "lumora-test-second");
    EXPECT_FALSE(BringRunningCopyForward(client)) << "nobody there yet";
    CLumoraDlg& w = Shown();
    ASSERT_TRUE(w.ExportOnBus(server));
    for (const bool minimised : {false, true}) {
        if (minimised)
            w.showMinimized();
        else
            w.OnClose();  // hidden in the tray
        // The first copy answers on this thread: the call runs its own loop.
        bool brought = false;
        // The call runs on a second thread because this one has to keep processing events to
        // answer it. The flag is read after the join, so the two threads do not touch it at the
        // same time.
        std::thread second([&] { brought = BringRunningCopyForward(client); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.isVisible() && !w.isMinimized(); }, 10000));
        second.join();
        EXPECT_TRUE(brought) << minimised;
        EXPECT_TRUE(w.isVisible() && !w.isMinimized()) << minimised;
        EXPECT_TRUE(w.Shown());
    }
    QDBusConnection::disconnectFromBus("lumora-test-first");
    QDBusConnection::disconnectFromBus("lumora-test-second");
}

TEST_F(Shell, WindowMessagesAreMethodsOnTheBus) {
    PrivateBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << "no dbus-daemon";
    QDBusConnection server = QDBusConnection::connectToBus(bus.address(), "lumora-test-server");
    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), "lumora-test-client");
    ASSERT_TRUE(server.isConnected());
    CLumoraDlg& w = Shown();
    ASSERT_TRUE(w.ExportOnBus(server));

    // The window answers on this thread, so the calls wait with the event loop running.
    const auto call = [&](const char* method, QVariantList args = {}) {
        QDBusMessage m = QDBusMessage::createMethodCall(CLumoraDBusAdaptor::kService,
                                                        CLumoraDBusAdaptor::kObjectPath,
                                                        CLumoraDBusAdaptor::kInterface, method);
        m.setArguments(args);
        return client.call(m, QDBus::BlockWithGui, 5000);
    };
    QDBusReply<int> visible = call("ToggleVisible");
    // Has to come before the value is read: a failed reply yields a default 0, which is the very
    // number expected next.
    ASSERT_TRUE(visible.isValid()) << visible.error().message().toStdString();
    EXPECT_EQ(visible.value(), 0);
    EXPECT_TRUE(w.isVisible());
    call("ToggleVisible");
    EXPECT_FALSE(w.isVisible());

    graph.calls.clear();
    QDBusReply<int> overlay = call("ToggleOverlay");
    EXPECT_EQ(overlay.value(), 0);
    EXPECT_TRUE(w.OverlayOn());
    call("ToggleOverlay");
    EXPECT_FALSE(w.OverlayOn());
    ASSERT_FALSE(graph.calls.empty());
    EXPECT_EQ(graph.calls.back().name, "SetEffectType");
    EXPECT_EQ(graph.calls.back().value, 0);

    // The arguments are unsigned on purpose, as D-Bus matches methods by argument type and a
    // signed integer has another one. The x of 321 is 21 pixels from the window's edge, one too
    // many to dock.
    call("DockMove", {60u, (321u << 16) | 500u});
    EXPECT_FALSE(w.Docked());
    const QDBusMessage docked = call("DockMove", {60u, (310u << 16) | 500u});
    EXPECT_EQ(docked.type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(w.Docked());
    // Follows the same sums as a direct call: 310 - 5 = 305 for x and 500 - 60 = 440 for the
    // height. The window is hidden at this point and is placed all the same.
    EXPECT_EQ(w.geometry(), QRect(305, 60, 190, 440));
}

}  // namespace
