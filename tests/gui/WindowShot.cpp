// Shows the main window in each of the three skins side by side on a real
// display (run it under xvfb-run), photographs the screen, and with --check
// verifies that the skin is drawn and the window mask cuts the corners. The
// language follows the locale (LANG, LC_ALL); with --check <en|zh> the texts
// and the tabs' captions must be in that one.
//   gui_window_shot <out.png> [--check <en|zh>]
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "FakePrompts.h"
#include "QtTestUtil.h"
#include "RecordingGraph.h"
#include "TempDir.h"
#include "controls/FlatCheck.h"
#include "panels/DetectSetDlg.h"
#include "panels/EffectSetDlg.h"
#include "settings/AnsiText.h"
#include "settings/AppSettings.h"
#include "shell/LumoraDlg.h"
#include "shell/SkinFiles.h"
#include "shell/Translations.h"

namespace {

int g_failures = 0;
int g_checks = 0;

// A failed check is counted and the run goes on, so the later pictures are still saved for looking
// at. The count decides the exit code at the end.
void Check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    ++g_checks;
    if (!ok) ++g_failures;
}

// Near white in all three channels. The corner checks rely on the bare screen behind the windows
// being this bright.
bool IsBackground(QColor c) {
    return c.red() > 245 && c.green() > 245 && c.blue() > 245;
}

}  // namespace

// Returns 2 for a wrong number of arguments and 1 when a window never appears, the first picture
// can't be saved or a check failed. The pictures are taken in stages, and the checks read the
// stored images, so the windows may change state in between.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s <out.png> [--check <en|zh>]\n", argv[0]);
        return 2;
    }
    const bool check = argc == 4 && QString(argv[2]) == "--check";
    const bool english = check && QString(argv[3]) == "en";
    // A copy of the program folder: Apply writes config.ini into it.
    TempDir folder;
    std::filesystem::copy(LUMORA_TEST_DATA_DIR, folder.path(),
                          std::filesystem::copy_options::recursive);
    AppSettings.ProgramFolder = AnsiToWide(folder.path().string());
    CTranslations translations;
    // The default QLocale follows the environment. A missing translation is counted as a failure
    // even without --check, but the pictures are still taken.
    if (!translations.Install(
            u"auto", QLocale(),
            TranslationFolders(QString::fromStdU16String(AppSettings.ProgramFolder))))
        Check(false, "the English texts are there");

    RecordingGraph graph;
    graph.audioList = u"Built-in Microphone\nUSB Headset\n";
    graph.audioCount = 2;
    FakePrompts prompts;
    std::vector<std::unique_ptr<CLumoraDlg>> windows;
    // The fourth window repeats the first skin (3 % 3 = 0) at a height of 420 instead of 617, so
    // the checks on the bottom edge cover two heights.
    const int heights[] = {617, 617, 617, 420};
    for (int i = 0; i < 4; ++i) {
        // Set before the window is built, since the record is shared by all windows and the next
        // pass changes it.
        AppSettings.respathtype = i % 3;
        auto w = std::make_unique<CLumoraDlg>(graph);
        w->SetPrompts(prompts);
        w->SetPanelFactories({}, [&graph](CLumoraDlg& main) -> std::unique_ptr<DetectPanel> {
            return std::make_unique<CDetectSetDlg>(graph, main);
        });
        // Windows 190 wide stand 210 apart, at x 20, 230, 440 and 650, which leaves gaps of 20
        // where the bare screen shows.
        w->move(20 + 210 * i, 20);
        w->show();
        w->resize(190, heights[i]);
        if (!QTest::qWaitForWindowExposed(w.get())) return 1;
        windows.push_back(std::move(w));
    }
    // Different states in each: thumb moved, a tab chosen, on top, overlay on.
    const auto click = [&](int window, int id) {
        QTest::mouseClick(windows[window]->Control(id), Qt::LeftButton, {}, QPoint(8, 8));
    };
    click(0, CLumoraDlg::IDC_MAGICAL);
    click(1, CLumoraDlg::IDC_ON);
    click(1, CLumoraDlg::IDC_TOPMOST);
    click(2, CLumoraDlg::IDC_DETECT);
    click(3, CLumoraDlg::IDC_EFFECT);
    for (auto& w : windows) {
        QWidget* c = w->Client();
        QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(177, 200));
        // ThumbTop is asked for after the click, because the click can move the thumb. Adding 8
        // puts the pointer halfway down its 16 pixels.
        QTest::mouseMove(c, QPoint(177, w->ThumbTop() + 8));
        w->Client()->repaint();
    }
    QTest::qWait(200);  // let the server draw before the photograph
    QApplication::processEvents();

    // The grab starts at the screen's 0,0, so a pixel of the picture has the same coordinates as
    // on the screen. 860 by 660 takes in the last window, which ends at x 840, and the tall ones,
    // which end at y 637.
    const QImage shot =
        QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 20 + 210 * 4, 660).toImage();
    const QString out = QString::fromLocal8Bit(argv[1]);
    if (!shot.save(out)) return 1;
    // An enlarged view of the top and the bottom of the first two windows.
    const QImage top = shot.copy(20, 20, 400, 260).scaled(1200, 780);
    const QImage bottom = shot.copy(20, 560, 400, 80).scaled(1200, 240);
    QImage zoom(1200, 1030, QImage::Format_RGB32);
    zoom.fill(Qt::white);
    {
        // The block ends the painter before the image is saved.
        QPainter p(&zoom);
        p.drawImage(0, 0, top);
        p.drawImage(0, 790, bottom);
    }
    zoom.save(QString(out).replace(".png", "-zoom.png"));

    // The detection panel's buttons of every skin, in all their states, enlarged.
    QImage detect(3 * 300, 6 * 28, QImage::Format_RGB32);
    detect.fill(Qt::white);
    {
        QPainter p(&detect);
        for (int skinIndex = 0; skinIndex < 3; ++skinIndex) {
            const QString folder =
                CLumoraDlg::SkinFolderFor(QString::fromStdU16String(AppSettings.ProgramFolder),
                                          skinIndex) +
                "/Detect/";
            int row = 0;
            for (const auto& d : skin::kDetectImages) {
                int x = skinIndex * 300;
                for (const char* suffix : {"H", "U", "D", "X", "DS"}) {
                    const QImage image(folder + QString::fromLatin1(d.name.data(), d.name.size()) +
                                       suffix + ".bmp");
                    // Not every entry has every state, DS above all. A picture that doesn't load
                    // is left out and x stays where it is, so the row has no hole.
                    if (image.isNull()) continue;
                    p.drawImage(x, row * 28, image);
                    x += image.width() + 2;
                }
                ++row;
            }
        }
    }
    detect.scaled(detect.size() * 2).save(QString(out).replace(".png", "-detect.png"));

    // The detection panel in the three skins: a watched rectangle and a
    // snapshot; motion detection on and a recording waiting for motion; at rest.
    for (int i = 0; i < 3; ++i) click(i, CLumoraDlg::IDC_DETECT);
    const auto panel = [&](int i) {
        return static_cast<CDetectSetDlg*>(windows[i]->DetectionPanel());
    };
    // Saves the whole view and a doubled cut under names made from the output's: "panel" turns
    // a.png into a-panel.png and a-panel-zoom.png. It returns the view unscaled, so that its
    // pixels can be looked up by screen position.
    const auto photograph = [&](const char* name) {
        QTest::qWait(200);
        QApplication::processEvents();
        const QImage image =
            QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 20 + 210 * 3, 660).toImage();
        image.save(QString(out).replace(".png", QString("-%1.png").arg(name)));
        image.copy(20, 40, 610, 420)
            .scaled(1220, 840)
            .save(QString(out).replace(".png", QString("-%1-zoom.png").arg(name)));
        return image;
    };
    photograph("panel-idle");
    {
        CDetectSetDlg* p = panel(0);
        const QPoint from = p->PreviewRect().topLeft() + QPoint(35, 35);
        QTest::mousePress(p, Qt::LeftButton, {}, from);
        QTest::mouseMove(p, from + QPoint(40, 30));
        // A drag needs the left button held during the move. This event says so outright, whatever
        // buttons the mouseMove before it reports.
        SendMouse(p, QEvent::MouseMove, from + QPoint(40, 30), Qt::NoButton, Qt::LeftButton);
        QTest::mouseRelease(p, Qt::LeftButton, {}, from + QPoint(40, 30));
        // The snapshot and recording paths are set to the system's temporary folder before the
        // buttons that use them are clicked.
        p->m_strPicPath = QDir::tempPath();
        QTest::mouseClick(p->Control(CDetectSetDlg::IDC_SNAP), Qt::LeftButton, {}, QPoint(8, 8));
        CDetectSetDlg* q = panel(1);
        QTest::mouseClick(q->Control(CDetectSetDlg::IDC_DETECT_SWITCH), Qt::LeftButton, {},
                          QPoint(6, 6));
        // Motion detection is switched on and applied before the record button is clicked, so that
        // the recording starts out waiting for motion. The clock tick is then called by hand, not
        // left to a timer.
        q->ApplySettings();
        q->m_strVideoPath = QDir::tempPath();
        QTest::mouseClick(q->Control(CDetectSetDlg::IDC_RECORD), Qt::LeftButton, {}, QPoint(8, 8));
        q->OnClockTick();
    }
    // Kept for the checks below. They need this state: the first panel with its rectangle and the
    // second waiting for motion, before the next block starts more recordings.
    const QImage panels = photograph("panel");
    // Every skin recording: a plain recording, and two with the watched
    // rectangle and the countdown.
    {
        CDetectSetDlg* p = panel(0);
        p->m_strVideoPath = QDir::tempPath();
        QTest::mouseClick(p->Control(CDetectSetDlg::IDC_RECORD), Qt::LeftButton, {}, QPoint(8, 8));
        CDetectSetDlg* q = panel(2);
        QTest::mouseClick(q->Control(CDetectSetDlg::IDC_DETECT_SWITCH), Qt::LeftButton, {},
                          QPoint(6, 6));
        // The handlers are called directly, with points relative to the panel. The rectangle runs
        // from 5,5 to 70,50 inside the preview, 65 by 45 pixels.
        q->OnLButtonDown(q->PreviewRect().topLeft() + QPoint(5, 5));
        q->OnMouseMove(q->PreviewRect().topLeft() + QPoint(70, 50), Qt::LeftButton, Qt::NoModifier);
        q->ApplySettings();
        q->m_strVideoPath = QDir::tempPath();
        QTest::mouseClick(q->Control(CDetectSetDlg::IDC_RECORD), Qt::LeftButton, {}, QPoint(8, 8));
        q->OnClockTick();
        q->OnClockTick();
    }
    photograph("panel-recording");

    if (check) {
        Check(CurrentUiLanguage() == (english ? UiLanguage::English : UiLanguage::Chinese),
              "the locale chooses the language");
        const auto* label = static_cast<QLabel*>(panel(0)->Control(1056));
        Check(label->text() == QString::fromUtf8(english ? "Motion" : "动态检测"),
              "the panel's captions are in the locale's language");
        // The tabs show the captions of the language: the skin's English
        // pictures or its own, which differ.
        const QString skinFolder = windows[3]->SkinFolder();
        // This window had its effects tab clicked, so the picture frame tab is expected to show
        // its U picture, the one loaded from both folders for comparison.
        const QImage tab = windows[3]->Control(CLumoraDlg::IDC_PICTURE_FRAME)->grab().toImage();
        const QImage englishTab(skinFolder + "/en/PictureFrameU.BMP");
        const QImage chineseTab(skinFolder + "/PictureFrameU.BMP");
        // Checked first because, if the two pictures were the same, the comparison after it would
        // pass in either language. All are converted to RGB32, since images of different formats
        // can compare unequal even with the same colours.
        Check(englishTab.convertToFormat(QImage::Format_RGB32) !=
                  chineseTab.convertToFormat(QImage::Format_RGB32),
              "the English tab differs from the Chinese one");
        Check(tab.convertToFormat(QImage::Format_RGB32) ==
                  (english ? englishTab : chineseTab).convertToFormat(QImage::Format_RGB32),
              "the tab's caption is in the locale's language");
        const auto screenOf = [&](const QWidget* w, QPoint local) {
            return panels.pixelColor(w->mapToGlobal(local));
        };
        // The status text is red around its letters, the grid a red line.
        CDetectSetDlg* p = panel(0);
        const QRect grid = p->Grid().geometry();
        const OsdRect f = p->Grid().m_rcFrame;
        // The frame is relative to the grid widget, so the grid's position is added before the
        // lookup. Five pixels in from the left is on the top line but clear of the corner, and
        // three pixels lower is already inside.
        const QPoint onLine(f.left + 5, f.top);
        Check(panels.pixelColor(grid.topLeft() + onLine) == QColor(255, 0, 0),
              "the watched rectangle is framed in red");
        Check(panels.pixelColor(grid.topLeft() + onLine + QPoint(0, 3)) != QColor(255, 0, 0),
              "the frame is hollow");
        // Which pixels the letters touch depends on the font, so red pixels are counted in a strip
        // 40 wide at the left of the preview, and more than 20 count as text.
        int red = 0;
        const QRect status = panel(1)->PreviewRect().adjusted(4, 14, 0, -40);
        for (int y = status.top(); y < status.bottom(); ++y)
            for (int x = status.left(); x < status.left() + 40; ++x)
                red += screenOf(panel(1), QPoint(x, y)) == QColor(255, 0, 0);
        Check(red > 20, "the status text shows over the preview");
        for (std::size_t i = 0; i < windows.size(); ++i) {
            const QPoint o = windows[i]->geometry().topLeft();
            const int h = windows[i]->height();
            // Takes window coordinates and reads the first photograph, from before the panels were
            // opened for the later ones.
            const auto px = [&](int x, int y) { return shot.pixelColor(o.x() + x, o.y() + y); };
            Check(IsBackground(px(0, 0)) && IsBackground(px(189, h - 1)),
                  "the mask hides the corners and the frame");
            Check(!IsBackground(px(95, 300)) && px(95, 20) != px(95, 300),
                  "the skin is drawn: header and panel differ");
            // Counts changes from one sample to the next, not different colours. The 59 samples
            // run from x 4 to 178, and the first always counts because last starts as an invalid
            // colour, so passing takes at least five real changes.
            int distinct = 0;
            QColor last;
            for (int x = 4; x < 180; x += 3)
                if (px(x, 18) != last) ++distinct, last = px(x, 18);
            Check(distinct > 5, "the header carries a picture, not one colour");
            // Measured from the bottom edge: y is 587 in a window 617 high and 390 in the one of
            // 420.
            Check(!IsBackground(px(10, h - 30)) && px(10, h - 30) != QColor(Qt::black),
                  "the bottom area follows the bottom edge");
        }
    }
    {
        // The effects panel in the three skins, with the shipped captions.
        windows.clear();
        // Has to come before the loop: loading afterwards could overwrite the respathtype that
        // each pass sets.
        LoadSettingsFrom(AppSettings.ProgramFolder);
        for (int i = 0; i < 3; ++i) {
            AppSettings.respathtype = i;
            auto w = std::make_unique<CLumoraDlg>(graph);
            w->SetPrompts(prompts);
            w->SetPanelFactories(
                [&graph](CLumoraDlg& main) -> std::unique_ptr<QWidget> {
                    return std::make_unique<EffectSetDlg>(graph, main);
                },
                {});
            w->move(20 + 210 * i, 20);
            w->show();
            if (!QTest::qWaitForWindowExposed(w.get())) return 1;
            // The window must be in the vector before the click, which finds it by index.
            windows.push_back(std::move(w));
            click(i, CLumoraDlg::IDC_EFFECT);
        }
        QTest::qWait(200);
        QApplication::processEvents();
        const QImage effects =
            QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 20 + 210 * 3, 660).toImage();
        effects.save(QString(out).replace(".png", "-effects.png"));
        effects.copy(20, 40, 610, 420)
            .scaled(1220, 840)
            .save(QString(out).replace(".png", "-effects-zoom.png"));
        if (check) {
            for (int i = 0; i < 3; ++i) {
                auto* p = static_cast<EffectSetDlg*>(windows[i]->EffectsPanel());
                // The colour table is indexed by the same number as respathtype. The sample lies 4
                // pixels in from the panel's top right corner.
                const skin::Rgb c = skin::kPanelBackground[i];
                Check(effects.pixelColor(p->mapToGlobal(QPoint(p->width() - 4, 4))) ==
                          QColor(c.r, c.g, c.b),
                      "the effects panel has the skin's colour");
                QRadioButton* mirror = p->EffectButton(1016);
                const QRect box(mirror->mapToGlobal(QPoint(0, 0)), mirror->size());
                // The caption's last letter is drawn inside its box: a column of
                // caption-coloured pixels left of the box's right edge, none beyond it.
                const QColor text = mirror->palette().color(QPalette::WindowText);
                // A column counts as inked if one of its pixels comes within 60 of the caption's
                // lightness on the scale of 0 to 255. The tolerance lets smoothed letter edges
                // count too.
                const auto inked = [&](int x) {
                    for (int y = box.top(); y <= box.bottom(); ++y) {
                        const QColor px = effects.pixelColor(x, y);
                        if (std::abs(px.lightness() - text.lightness()) < 60) return true;
                    }
                    return false;
                };
                // The search starts 20 pixels in, past the round button mark. Without any ink
                // lastInk stays -1 and the check fails. With the box's right edge at 119, the last
                // ink may be at 117 at most, because a caption cut off by the box would run up to
                // the edge.
                int lastInk = -1;
                for (int x = box.left() + 20; x <= box.right(); ++x)
                    if (inked(x)) lastInk = x;
                Check(lastInk > box.left() + 20 && lastInk < box.right() - 1,
                      "\"Magical Mirror\" is drawn whole inside its box");
            }
        }
    }
    if (check) {
        // Without a window manager (as here) minimising takes nothing off the
        // screen: the close button of a desk without a tray leaves the window,
        // and the preview beside it stays too.
        windows.clear();
        AppSettings.respathtype = 0;
        CLumoraDlg w(graph);
        w.SetPrompts(prompts);
        w.SetTrayAvailable(false);
        w.move(400, 40);
        w.show();
        auto preview = std::make_unique<QWidget>(&w, Qt::Tool | Qt::FramelessWindowHint);
        // A plain green window stands in for the video, so a single pixel of the photograph tells
        // whether it is still there.
        preview->resize(324, 244);
        QPalette green = preview->palette();
        green.setColor(QPalette::Window, QColor(0, 200, 0));
        preview->setPalette(green);
        preview->setAutoFillBackground(true);
        // Taken before the unique_ptr is moved into AttachPreview. The checks below reach the
        // preview through it.
        QWidget* p = preview.get();
        w.AttachPreview(std::move(preview), VideoRect{2, 2, 322, 242});
        if (!QTest::qWaitForWindowExposed(&w) || !QTest::qWaitForWindowExposed(p)) return 1;
        QTest::mouseClick(w.Control(CLumoraDlg::IDC_CLOSE), Qt::LeftButton, {}, QPoint(6, 6));
        QTest::qWait(200);
        QApplication::processEvents();
        const QImage desk = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        // The preview is a top-level window, so its geometry is in screen coordinates and its
        // centre can be looked up in the photograph directly.
        const QPoint mid = p->geometry().center();
        Check(w.windowHandle()->isExposed(), "no window manager: the window stays on screen");
        Check(p->isVisible() && desk.pixelColor(mid) == QColor(0, 200, 0),
              "the preview stays beside it");
    }
    if (check) std::printf("%d passed, %d failed\n", g_checks - g_failures, g_failures);
    return g_failures == 0 ? 0 : 1;
}
