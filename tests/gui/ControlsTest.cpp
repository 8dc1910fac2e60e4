/*
 * Drives the custom controls and the on-screen windows with synthetic events and reads the outcome
 * back as slot numbers, pixel colours, signals and mask regions. The button tests write
 * one-coloured bitmaps into a temporary folder and load them as image slots, so the colour on show
 * tells which slot was drawn. The tests of the text and grid windows lay them over a 120 x 90
 * owner and probe the window mask point by point. Buttons and labels are locals of a test while
 * their owner sits in the fixture, so they go before the parent that would otherwise delete them.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QToolTip>

#include "QtTestUtil.h"
#include "TempDir.h"
#include "controls/BmpButton.h"
#include "controls/ColorStatic.h"
#include "controls/ControlId.h"
#include "controls/DialogUnits.h"
#include "controls/FlatCheck.h"
#include "controls/Osd.h"
#include "controls/WzdToolTipCtrl.h"

namespace {

// One distinct colour per slot; slot 0's image is 30 x 20, the others larger, so
// that the button's size tells which image it took.
const QColor kSlotColour[] = {Qt::red, Qt::green, Qt::blue, Qt::gray, Qt::magenta};

class Controls : public ::testing::Test {
  protected:
    // The index also picks the colour, so it must lie between 0 and 4. Slot(2), for example,
    // writes a blue 40 x 40 image to a2.bmp and returns its path.
    QString Slot(int i, const char* set = "a") {
        return WriteBmp(dir / (std::string(set) + std::to_string(i) + ".bmp"),
                        i == 0 ? QSize(30, 20) : QSize(40, 40), kSlotColour[i]);
    }
    QString Missing() { return QString::fromStdString((dir / "missing.bmp").string()); }
    // The test images are of one colour, so a single pixel near the corner is enough to tell them
    // apart.
    static QColor Shown(const CSkinButton& b) { return b.Picture().pixelColor(2, 2); }

    // Declared before the owner and therefore destroyed after it, so the folder object outlives
    // the widgets that loaded from it.
    TempDir dir;
    QWidget owner;
};

// Loading goes on past a file that fails: the slots that did load are filled, while the return
// value and the size report whether the whole set was complete.
TEST_F(Controls, LoadBitmapsTakesSlotZerosSizeOnlyWhenAllLoad) {
    CBmpButton button(&owner);
    button.resize(55, 17);
    EXPECT_FALSE(button.LoadBitmaps(Slot(0), Slot(1), Missing(), Slot(3)));
    EXPECT_EQ(button.size(), QSize(55, 17)) << "keeps its template size";
    EXPECT_TRUE(button.SlotImage(2).isNull());
    EXPECT_EQ(button.SlotImage(1).pixelColor(0, 0), QColor(Qt::green));

    // Slot 0 is 30 x 20 and the others are 40 x 40, so a size taken from another slot would fail
    // the next check.
    EXPECT_TRUE(button.LoadBitmaps(Slot(0), Slot(1), Slot(2), Slot(3)));
    EXPECT_EQ(button.size(), QSize(30, 20));

    // A second skin with one file missing: that slot keeps the old image.
    const QString other = WriteBmp(dir / "b1.bmp", QSize(30, 20), Qt::yellow);
    // One good file among three missing ones: the call reports failure and still replaces slot 1.
    EXPECT_FALSE(button.LoadBitmaps(Missing(), other, Missing(), Missing()));
    EXPECT_EQ(button.SlotImage(0).pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(button.SlotImage(1).pixelColor(0, 0), QColor(Qt::yellow));
}

// The steps share one button and each starts from the state the previous one left, so their order
// is part of the test: "leave" means nothing without the hover before it.
TEST_F(Controls, BmpButtonFollowsHoverPressAndEnable) {
    CBmpButton button(&owner);
    ASSERT_TRUE(button.LoadBitmaps(Slot(0), Slot(1), Slot(2), Slot(3)));
    EXPECT_EQ(button.m_nCurImage, -1) << "nothing drawn before the first paint";
    owner.show();
    EXPECT_EQ(button.m_nCurImage, CSkinButton::Normal);

    // The expected slots are 0 for hover, 1 for normal, 2 for pressed and 3 for disabled.
    struct Step {
        const char* what;
        std::function<void()> act;
        int slot;
    };
    const Step steps[] = {
        {"hover",
         [&] {
             SendMouse(&button, QEvent::MouseMove, {5, 5});
         },
         0},
        {"leave", [&] { SendLeave(&button); }, 1},
        {"press",
         [&] {
             SendMouse(&button, QEvent::MouseButtonPress, {5, 5});
         },
         2},
        {"move while pressed",
         [&] {
             // A move with the left button held brings the hover image back, so the pressed look
             // lasts only until the pointer moves.
             SendMouse(&button, QEvent::MouseMove, {6, 6}, Qt::NoButton, Qt::LeftButton);
         },
         0},
        {"release",
         [&] {
             // After the release the button shows the normal image although the pointer is still
             // inside; it takes another move to bring hover back.
             SendMouse(&button, QEvent::MouseButtonRelease, {6, 6});
         },
         1},
        {"disable", [&] { button.setEnabled(false); }, 3},
        {"enable", [&] { button.setEnabled(true); }, 1},
        {"hover again",
         [&] {
             SendMouse(&button, QEvent::MouseMove, {5, 5});
         },
         0},
        {"focus lost",
         [&] {
             // The event is sent straight to the button, so the step does not depend on the window
             // system giving the test window the focus.
             QFocusEvent e(QEvent::FocusOut);
             QApplication::sendEvent(&button, &e);
         },
         1},
    };
    for (const auto& step : steps) {
        step.act();
        // The index says which slot the paint chose and the pixel says which image ended up in the
        // picture; checking both catches a change of one without the other.
        EXPECT_EQ(button.m_nCurImage, step.slot) << step.what;
        EXPECT_EQ(Shown(button), kSlotColour[step.slot]) << step.what;
    }
}

TEST_F(Controls, SlotWithoutImageKeepsThePreviousPicture) {
    CBmpButton button(&owner);
    button.LoadBitmaps(Slot(0), Slot(1), Missing(), Slot(3));
    owner.show();
    ASSERT_EQ(button.m_nCurImage, CSkinButton::Normal);
    SendMouse(&button, QEvent::MouseButtonPress, {5, 5});
    EXPECT_EQ(button.m_nCurImage, -1) << "the repaint found no pressed image";
    // Green is slot 1, the normal image drawn before the press. It must survive in the stored
    // picture and in the pixels of the widget itself.
    EXPECT_EQ(Shown(button), QColor(Qt::green));
    EXPECT_EQ(PixelOf(&button, {3, 3}), QColor(Qt::green));
}

TEST_F(Controls, ButtonWithoutImagesShowsItsParent) {
    owner.setAutoFillBackground(true);
    QPalette pal = owner.palette();
    pal.setColor(QPalette::Window, QColor(10, 20, 30));
    owner.setPalette(pal);
    CBmpButton button(&owner);
    button.setGeometry(0, 0, 20, 20);
    owner.resize(40, 40);
    owner.show();
    // The point (5, 5) lies inside the 20 x 20 button, so the parent's colour there means that the
    // button painted nothing of its own.
    EXPECT_EQ(owner.grab().toImage().pixelColor(5, 5), QColor(10, 20, 30));
}

// In check mode the checked state has no image of its own while enabled: it borrows the pressed
// slot. Disabled and checked together use the fifth slot, which is why five files are loaded.
TEST_F(Controls, CheckedFlatCheckShowsPressedAndDisabledCheckedSlots) {
    CFlatCheck check(&owner);
    ASSERT_TRUE(check.LoadBitmaps(Slot(0), Slot(1), Slot(2), Slot(3), Slot(4)));
    check.m_bCheckMode = true;
    owner.show();
    EXPECT_EQ(check.m_nCurImage, CSkinButton::Normal);

    check.m_bChecked = true;
    // The flag is a plain field and assigning it draws nothing, so a repaint is requested by hand.
    // The index is read right after, so the repaint has to be finished when the call returns.
    check.Invalidate();
    EXPECT_EQ(check.m_nCurImage, CSkinButton::Pressed) << "checked normal";
    SendMouse(&check, QEvent::MouseMove, {3, 3});
    EXPECT_EQ(check.m_nCurImage, CSkinButton::Pressed) << "no hover while checked";
    check.setEnabled(false);
    EXPECT_EQ(check.m_nCurImage, CSkinButton::DisabledChecked);
    EXPECT_EQ(Shown(check), QColor(Qt::magenta));

    // Clearing the flag is not followed by a repaint of its own; enabling the control on the next
    // line brings the picture up to date.
    check.m_bChecked = false;
    check.setEnabled(true);
    SendMouse(&check, QEvent::MouseMove, {3, 3});
    EXPECT_EQ(check.m_nCurImage, CSkinButton::Hover);

    // Without check mode the checked flag changes nothing.
    check.m_bCheckMode = false;
    check.m_bChecked = true;
    check.Invalidate();
    // The control showed hover just before, so this also checks that the repaint falls back to the
    // resting image.
    EXPECT_EQ(check.m_nCurImage, CSkinButton::Normal);
}

TEST_F(Controls, FourImageFlatCheckKeepsItsPictureWhenDisabledAndChecked) {
    CFlatCheck check(&owner);
    // The red image is passed a second time as the third file, so red stands for pressed here.
    // With four arguments the load succeeds although the disabled-checked slot stays empty.
    ASSERT_TRUE(check.LoadBitmaps(Slot(0), Slot(1), Slot(0), Slot(3)));
    check.m_bCheckMode = true;
    check.m_bChecked = true;
    owner.show();
    ASSERT_EQ(check.m_nCurImage, CSkinButton::Pressed);
    ASSERT_EQ(Shown(check), QColor(Qt::red)) << "the H image stands in as pressed";
    check.setEnabled(false);
    EXPECT_EQ(check.m_nCurImage, -1) << "the repaint found no disabled-checked image";
    EXPECT_EQ(PixelOf(&check, {3, 3}), QColor(Qt::red));
}

// Follows one press that is dragged out and one that is completed inside. Both announce down and
// up through flatCheckPress, but the inversion and the clicked signal belong to the second alone.
TEST_F(Controls, FlatCheckInvertsOnlyOnReleaseInside) {
    CFlatCheck check(&owner);
    // The identifier is the first argument of flatCheckPress, so a distinctive number shows that
    // it is passed through.
    check.SetControlId(1042);
    check.LoadBitmaps(Slot(0), Slot(1), Slot(2), Slot(3));
    check.m_bCheckMode = true;
    owner.show();
    QSignalSpy presses(&check, &CFlatCheck::flatCheckPress);
    QSignalSpy clicks(&check, &QAbstractButton::clicked);
    bool checkedSeenByOwner = false;
    // The flag is copied while clicked is being delivered. Reading it after the release would not
    // show whether the inversion came before the signal.
    QObject::connect(&check, &QAbstractButton::clicked,
                     [&] { checkedSeenByOwner = check.m_bChecked; });

    SendMouse(&check, QEvent::MouseButtonPress, {5, 5});
    EXPECT_TRUE(check.m_bMouseDown);
    EXPECT_EQ(check.m_nCurImage, CSkinButton::Pressed);
    // The loaded button is 30 x 20, so x = 200 is far outside it while the left button is still
    // held.
    SendMouse(&check, QEvent::MouseMove, {200, 5}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(check.m_nCurImage, CSkinButton::Normal) << "pointer left while pressed";
    SendMouse(&check, QEvent::MouseButtonRelease, {200, 5});
    EXPECT_FALSE(check.m_bChecked);
    EXPECT_FALSE(check.m_bMouseDown);
    EXPECT_EQ(clicks.count(), 0);
    ASSERT_EQ(presses.count(), 2);
    // The second argument is 1 for down and 0 for up, and the up is sent even when the release
    // falls outside.
    EXPECT_EQ(presses[0], (QList<QVariant>{1042, 1}));
    EXPECT_EQ(presses[1], (QList<QVariant>{1042, 0}));

    SendMouse(&check, QEvent::MouseButtonPress, {5, 5});
    SendMouse(&check, QEvent::MouseButtonRelease, {5, 5});
    EXPECT_TRUE(check.m_bChecked);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_TRUE(checkedSeenByOwner) << "the owner's handler sees the inverted state";
    EXPECT_EQ(check.m_nCurImage, CSkinButton::Pressed) << "checked look after the release";
}

TEST_F(Controls, PressedFlagIsSharedByAllFlatChecks) {
    CFlatCheck plain(&owner), checker(&owner);
    checker.m_bCheckMode = true;
    SendMouse(&plain, QEvent::MouseButtonPress, {1, 1});
    // A release reaching another check control after a press anywhere inverts it.
    SendMouse(&checker, QEvent::MouseButtonRelease, {1, 1});
    EXPECT_TRUE(checker.m_bChecked);
    // The flag is static and outlives both controls, so one left set here would carry over into
    // later tests.
    EXPECT_FALSE(CFlatCheck::s_bPressed);
    SendMouse(&checker, QEvent::MouseButtonRelease, {1, 1});
    EXPECT_TRUE(checker.m_bChecked) << "the flag was used up";
    SendMouse(&plain, QEvent::MouseButtonRelease, {1, 1});
}

TEST_F(Controls, DoubleClickGivesTwoClicks) {
    CBmpButton button(&owner);
    CFlatCheck check(&owner);
    check.m_bCheckMode = true;
    for (QAbstractButton* b :
         {static_cast<QAbstractButton*>(&button), static_cast<QAbstractButton*>(&check)}) {
        // Without images the buttons get no size from a bitmap, and the point (5, 5) has to lie
        // inside for the releases to count.
        b->resize(20, 20);
        QSignalSpy clicks(b, &QAbstractButton::clicked);
        SendMouse(b, QEvent::MouseButtonPress, {5, 5});
        SendMouse(b, QEvent::MouseButtonRelease, {5, 5});
        // Qt delivers the second press of a double click as a double-click event in place of an
        // ordinary press, so a control that handled presses alone would lose the second click.
        SendMouse(b, QEvent::MouseButtonDblClick, {5, 5});
        SendMouse(b, QEvent::MouseButtonRelease, {5, 5});
        EXPECT_EQ(clicks.count(), 2) << b->metaObject()->className();
    }
    EXPECT_FALSE(check.m_bChecked) << "two clicks, two inversions";
    QSignalSpy presses(&check, &CFlatCheck::flatCheckPress);
    SendMouse(&check, QEvent::MouseButtonDblClick, {5, 5});
    SendMouse(&check, QEvent::MouseButtonRelease, {5, 5});
    ASSERT_EQ(presses.count(), 1) << "the second press is not announced";
    EXPECT_EQ(presses[0][1].toInt(), 0);
}

TEST_F(Controls, FlatCheckDrawsItsCaptionOverTheImage) {
    CFlatCheck check(&owner);
    // All four slots get the same black image, so whatever is not black in the picture comes from
    // the caption.
    const QString big = WriteBmp(dir / "big.bmp", QSize(80, 30), Qt::black);
    check.LoadBitmaps(big, big, big, big);
    check.m_crText = QColor(255, 255, 0);
    check.SetCaption("Record");
    owner.show();
    // Pixels of the caption colour, also where the text is smoothed.
    const auto count = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Yellow smoothed over black keeps red equal to green and blue at zero: (128, 128,
                // 0) counts, while black and the faintest edges up to 60 do not.
                n += c.red() > 60 && c.red() == c.green() && c.blue() == 0;
            }
        return n;
    };
    const QImage pic = check.Picture();
    EXPECT_GT(count(pic), 20);
    // Centred: the text pixels lie away from the edges.
    EXPECT_EQ(count(pic.copy(0, 0, 10, 30)), 0);
    // The image is 80 wide, so the two strips cover columns 0 to 9 and 70 to 79.
    EXPECT_EQ(count(pic.copy(70, 0, 10, 30)), 0);
    check.SetCaption("");
    // Clearing the caption must draw the picture afresh from the image; drawing over the old
    // picture would leave the letters behind.
    EXPECT_EQ(count(check.Picture()), 0);
}

TEST_F(Controls, ColorStaticIsTransparentOnButtonFace) {
    owner.setAutoFillBackground(true);
    QPalette pal = owner.palette();
    pal.setColor(QPalette::Window, QColor(103, 114, 144));
    owner.setPalette(pal);
    owner.resize(100, 40);
    // The label has no text, so the pixel probed in its middle cannot be part of a letter.
    CColorStatic label("", &owner);
    label.setGeometry(0, 0, 100, 40);
    owner.show();
    EXPECT_EQ(owner.grab().toImage().pixelColor(50, 20), QColor(103, 114, 144));
    label.m_crBack = QColor(1, 2, 3);
    label.update();
    EXPECT_EQ(owner.grab().toImage().pixelColor(50, 20), QColor(1, 2, 3));
}

TEST_F(Controls, ToolTipsFollowTheControlIdentifiers) {
    CBmpButton close(&owner);
    // The identifier ties a tip to a control: the tip is registered by number and the control is
    // found among the owner's children.
    controls::SetControlId(&close, 1003);
    CWzdToolTipCtrl tips(&owner);
    EXPECT_TRUE(tips.AddWindowTool(1003, "Hide"));
    EXPECT_FALSE(tips.AddWindowTool(9999, "nobody"));
    EXPECT_EQ(tips.ToolText(&close), "Hide");
    EXPECT_EQ(controls::GetDlgItem(&owner, 1003), &close);

    owner.show();
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), close.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&close, &help);
    EXPECT_TRUE(QToolTip::text().isEmpty()) << "not active yet";
    tips.Activate(true);
    QApplication::sendEvent(&close, &help);
    EXPECT_EQ(QToolTip::text(), "Hide");
    // The tip belongs to the whole application, so it is taken down before another test can find
    // its text.
    QToolTip::hideText();
}

TEST(DialogUnits, RoundToTheNearestPixel) {
    EXPECT_EQ(controls::DialogRect(4, 3, 80, 60), QRect(6, 5, 120, 98));  // 4.875 and 97.5 round up
    // A horizontal unit is 1.5 pixels and a vertical one 1.625: 3 gives 4.5 and so 5, 65 gives
    // 105.625 and so 106, 11 gives 16.5 and 17.875, so 17 and 18.
    EXPECT_EQ(controls::DialogRect(3, 65, 11, 11), QRect(5, 106, 17, 18));
    // -4.5 becomes -5: halves are rounded away from zero, not upwards.
    EXPECT_EQ(controls::DluX(-3), -5);
    EXPECT_EQ(controls::DluY(0), 0);
}

}  // namespace

// --- the on-screen windows ---

namespace {

class OsdWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        owner.resize(120, 90);
        owner.move(200, 150);
        owner.show();
    }
    QWidget owner;
};

// The size is the given percentage of the height with the fraction dropped, then raised to the
// minimum and last cut to the maximum. For 13 percent, 99 gives 12.87 and so 12, while 30 gives 3
// and is raised to 4.
TEST_F(OsdWindows, FontHeightFollowsTheWindowWithinItsLimits) {
    struct Case {
        int percent, min, max, height, expected;
    } cases[] = {
        {13, 4, 13, 100, 13},  {13, 4, 13, 99, 12},   {13, 4, 13, 1000, 13}, {13, 4, 13, 30, 4},
        {13, 4, 13, 31, 4},    {13, 4, 13, 40, 5},    {8, 30, 55, 600, 48},  {8, 30, 55, 100, 30},
        {8, 30, 55, 1000, 55}, {10, 20, 10, 500, 10},  // crossed limits: the maximum wins
    };
    for (const Case& c : cases) {
        COsd osd;
        ASSERT_TRUE(osd.Create(&owner));
        // Bold is set beforehand so that the last check shows SetFontHeight putting the weight
        // back to normal.
        osd.m_logFont.setWeight(QFont::Bold);
        osd.m_nFontPercent = c.percent;
        osd.m_nMinFontHeight = c.min;
        osd.m_nMaxFontHeight = c.max;
        osd.SetFontHeight(c.height);
        EXPECT_EQ(osd.m_logFont.pixelSize(), c.expected) << c.height;
        EXPECT_EQ(osd.m_logFont.weight(), QFont::Normal);
    }
}

TEST_F(OsdWindows, TheTextWindowIsTheTextsBoxWithTheLettersCutOut) {
    COsd osd;
    EXPECT_FALSE(osd.Create(nullptr)) << "no owner, no window";
    osd.SetText("x");
    osd.Show(true);
    EXPECT_FALSE(osd.isVisible()) << "nothing happens to a window that does not exist";

    ASSERT_TRUE(osd.Create(&owner));
    osd.m_rcMargin = QMargins(10, 5, 10, 10);
    // Equal limits pin the letters to 20 pixels whatever the percentage and the owner's height
    // are.
    osd.m_nMinFontHeight = 20;
    osd.m_nMaxFontHeight = 20;
    osd.SetText("Pause");
    EXPECT_EQ(osd.geometry(), QRect(owner.mapToGlobal(QPoint(0, 0)), QSize(120, 90)));
    const QRegion shape = osd.mask();
    ASSERT_FALSE(shape.isEmpty());
    const QRect box = shape.boundingRect();
    EXPECT_GE(box.left(), 10);
    EXPECT_GE(box.top(), 5);
    EXPECT_LT(box.left(), 16) << "the text starts at the margin";
    // The owner is 120 wide with margins of 10 on both sides, which leaves 100 for the text.
    EXPECT_LT(box.width(), 100);
    // Some pixels inside the box are letters, that is holes.
    int holes = 0;
    // QRect's bottom() and right() are the last row and column inside the box, hence the inclusive
    // comparisons.
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) holes += !shape.contains(QPoint(x, y));
    EXPECT_GT(holes, 20);
    EXPECT_GT(shape.rectCount(), 1);
    // No letter touches the edge of its box, or its outer strokes would vanish.
    bool rim = true;
    for (int x = box.left(); x <= box.right(); ++x)
        rim =
            rim && shape.contains(QPoint(x, box.top())) && shape.contains(QPoint(x, box.bottom()));
    for (int y = box.top(); y <= box.bottom(); ++y)
        rim =
            rim && shape.contains(QPoint(box.left(), y)) && shape.contains(QPoint(box.right(), y));
    EXPECT_TRUE(rim) << "the box is a whole pixel around the letters";

    osd.SetText(QString());
    EXPECT_EQ(osd.mask(), shape) << "an empty text keeps the shape";
    EXPECT_TRUE(osd.Text().isEmpty());
    owner.showMinimized();
    // The text differs from "Pause", so an unchanged mask means that no new shape was worked out
    // for the minimised owner.
    osd.SetText("Record");
    EXPECT_EQ(osd.mask(), shape) << "the owner is minimised";
}

TEST_F(OsdWindows, AutoHideCountsFromTheLastShow) {
    COsd osd;
    ASSERT_TRUE(osd.Create(&owner));
    osd.SetText("Snap");
    osd.Show(true);
    EXPECT_TRUE(osd.isVisible());
    EXPECT_FALSE(osd.HideTimerActive()) << "no period: the text stays";
    // Setting the period starts nothing; the next Show(true) reads it and starts the timer.
    osd.m_nAutoHideMs = 1000;
    osd.Show(true);
    EXPECT_TRUE(osd.HideTimerActive());
    // The timer's handler is called directly, so the test need not wait out the second.
    osd.OnHideTimer();
    EXPECT_FALSE(osd.isVisible());
    EXPECT_FALSE(osd.HideTimerActive());
    osd.Show(true);
    osd.Show(false);
    EXPECT_FALSE(osd.HideTimerActive()) << "hiding stops the timer";
}

// The frame's right and bottom are exclusive: for 10, 10, 50, 40 the point (49, 39) is on the line
// and (50, 40) is off it. Parts beyond the 120 x 90 owner are cut off, and the line is then drawn
// along the owner's edge, as at (119, 45) for a right edge of 300.
TEST_F(OsdWindows, TheGridIsAHollowFrameClippedToItsAnchor) {
    struct Case {
        OsdRect frame;
        int border;
        std::vector<QPoint> in, out;
    } cases[] = {
        {{10, 10, 50, 40}, 1, {{10, 10}, {49, 39}, {49, 10}, {30, 10}}, {{11, 11}, {50, 40}, {9, 10}, {30, 20}}},
        {{-10, -10, 200, 200}, 1, {{0, 0}, {119, 89}, {0, 45}, {119, 45}}, {{1, 1}, {118, 88}, {60, 45}}},
        {{60, 30, 300, 60}, 1, {{119, 45}, {60, 45}, {90, 30}}, {{118, 45}, {90, 31}}},
        {{30, 30, 90, 90}, 2, {{30, 30}, {31, 31}, {89, 89}}, {{32, 32}, {60, 60}}},
        // A border wider than half the frame: the inner edges swap, a ring stays.
        {{10, 10, 14, 14}, 3, {{10, 10}, {13, 13}}, {{11, 11}, {12, 12}, {14, 14}}},
    };
    for (const Case& c : cases) {
        COsdGrid grid;
        ASSERT_TRUE(grid.Create(&owner));
        grid.m_rcFrame = c.frame;
        grid.m_nBorder = c.border;
        // The frame and the border are plain fields; the mask follows them when Layout is called.
        grid.Layout();
        EXPECT_EQ(grid.geometry(), QRect(owner.mapToGlobal(QPoint(0, 0)), QSize(120, 90)));
        const QRegion shape = grid.mask();
        for (QPoint p : c.in) EXPECT_TRUE(shape.contains(p)) << c.frame.left << ": " << p.x() << "," << p.y();
        for (QPoint p : c.out) EXPECT_FALSE(shape.contains(p)) << c.frame.left << ": " << p.x() << "," << p.y();
    }
    // A frame of no size leaves nothing to see, not everything.
    COsdGrid solid;
    ASSERT_TRUE(solid.Create(&owner));
    solid.m_rcFrame = {10, 10, 10, 10};
    solid.m_nBorder = 0;
    solid.Layout();
    // QWidget treats an empty mask as no mask and would show the whole window. The region must
    // therefore hold something, but lie outside the visible area.
    EXPECT_FALSE(solid.mask().isEmpty());
    EXPECT_FALSE(solid.mask().intersects(QRect(0, 0, 120, 90)));
}

}  // namespace

namespace {

TEST_F(OsdWindows, TheyHideWhileTheOwnersWindowIsMinimised) {
    COsd osd;
    COsdGrid grid;
    COsd hidden;
    // The third window is created and not shown, to prove that restoring the owner does not bring
    // up a window nobody asked for.
    ASSERT_TRUE(osd.Create(&owner) && grid.Create(&owner) && hidden.Create(&owner));
    osd.SetText("Record");
    osd.Show(true);
    grid.m_rcFrame = {0, 0, 60, 60};
    grid.Layout();
    grid.Present(true);
    owner.showMinimized();
    EXPECT_FALSE(osd.isVisible() || grid.isVisible());
    owner.showNormal();
    EXPECT_TRUE(osd.isVisible() && grid.isVisible());
    EXPECT_FALSE(hidden.isVisible()) << "what was hidden stays hidden";

    owner.showMinimized();
    osd.Show(false);  // hidden on purpose meanwhile
    // Show(false) during the minimised spell has to change what is remembered, or restoring the
    // owner would bring the text back.
    owner.showNormal();
    EXPECT_FALSE(osd.isVisible());
    EXPECT_TRUE(grid.isVisible());
}

}  // namespace
