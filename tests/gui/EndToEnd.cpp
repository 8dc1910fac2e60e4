// The whole program on a real display (run it under xvfb-run): the graph
// manager, the effect filter and the built-in test camera behind the real
// start-up. The device chooser is answered and the window clicked as a user
// would; the pictures that reach the preview's video host show that a still
// frame, an animated frame and Twirl were applied. On the Detect tab: a
// snapshot, recordings read back with libavformat, a full disk and a picture
// that cannot be written told in a message, and motion control on clips the
// ffmpeg program makes (a moving and a still one) played by the video-file
// camera. Screenshots, pictures and recordings go into <out dir>.
//   gui_end_to_end <out dir> <path of the Lumora program>
#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QTreeWidget>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "../graph/media_probe.h"
#include "TempDir.h"
#include "controls/FlatCheck.h"
#include "inspector/GraphInspector.h"
#include "panels/ChoseDevDlg.h"
#include "panels/DeviceList.h"
#include "panels/DetectSetDlg.h"
#include "panels/EffectSetDlg.h"
#include "settings/AnsiText.h"
#include "settings/AppSettings.h"
#include "shell/LumoraApp.h"
#include "shell/LumoraDlg.h"
#include "shell/LumoraUGraphApi.h"
#include "shell/VideoHost.h"
#include "platform/devices/builtin_cameras.h"

namespace {

namespace fs = std::filesystem;

int g_failures = 0;
QString g_out;
QString g_program;
GraphApi* g_graph = nullptr;
fs::path g_clips;        // the video-file cameras' clips
QStringList g_messages;  // the message boxes shown, answered at once

void Check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    if (!ok) ++g_failures;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (done()) return true;
        QTest::qWait(20);
    }
    return done();
}

// Answers every message box as soon as it shows, and keeps its text.
void AnswerMessages() {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            g_messages << box->text();
            box->accept();
        }
    });
    timer->start(50);
}

// A clip of 320 x 240 made by the ffmpeg program from one of its own sources.
fs::path MakeClip(const char* name, const char* source) {
    const fs::path clip = g_clips / name;
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", source, "-t", "2", "-c:v",
                            "mpeg4", "-q:v", "4", QString::fromStdString(clip.string())});
    const bool made = ffmpeg.waitForFinished(20000) && ffmpeg.exitCode() == 0;
    Check(made, std::string("the ffmpeg program made ") + name);
    return clip;
}

record_test::Probe ProbeOnly(const QString& folder, const char* pattern, QString* name = nullptr) {
    const QFileInfoList files = QDir(folder).entryInfoList({pattern}, QDir::Files);
    Check(files.size() == 1, "one file in " + folder.toStdString());
    if (files.isEmpty()) return {};
    if (name) *name = files.front().fileName();
    return record_test::ProbeFile(files.front().filePath().toStdString());
}

void Screenshot(const QString& name) {
    QApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(0).save(g_out + "/" + name);
}

// How much of the bars keeps the colour of the top row: the test pattern's
// bars are upright, so an untouched picture scores near 1 (the ball aside)
// and a twirled one much lower.
double Verticality(const QImage& f) {
    long same = 0, all = 0;
    for (int y = 8; y < 150 && y < f.height(); ++y)
        for (int x = 45; x < f.width() - 45; ++x, ++all) {
            const QColor a = f.pixelColor(x, 4), b = f.pixelColor(x, y);
            same += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                        std::abs(a.blue() - b.blue()) <
                    30;
        }
    return all ? static_cast<double>(same) / all : 0;
}

// The share of the bottom rows that is snow white.
double SnowyBottom(const QImage& f) {
    int white = 0, all = 0;
    for (int y = f.height() - 4; y < f.height(); ++y)
        for (int x = 0; x < f.width(); ++x, ++all) white += f.pixelColor(x, y).lightness() > 220;
    return all ? static_cast<double>(white) / all : 0;
}

bool Dark(QColor c) {
    return c.red() < 60 && c.green() < 60 && c.blue() < 60;
}

bool Bright(QColor c) {
    return c.red() > 120 || c.green() > 120 || c.blue() > 120;
}

class EndToEndApp : public CLumoraApp {
  public:
    using CLumoraApp::CLumoraApp;

  protected:
    int RunChooser(CChoseDevDlg& chooser) override {
        QTimer::singleShot(300, &chooser, [&chooser] {
            const int at = chooser.DeviceList()->findText("Lumora Test Pattern");
            Check(at >= 0, "the chooser offers the test camera");
            Check(chooser.DeviceList()->findText("Halvet Brivo Camera") < 0,
                  "the chooser never offers the virtual camera");
            chooser.DeviceList()->setCurrentIndex(std::max(at, 0));
            chooser.grab().save(g_out + "/chooser.png");
            QTest::mouseClick(chooser.OkButton(), Qt::LeftButton);
        });
        return CLumoraApp::RunChooser(chooser);
    }

    int RunMainWindow(CLumoraDlg& dlg) override {
        QTimer::singleShot(0, &dlg, [this, &dlg] { Script(dlg); });
        return CLumoraApp::RunMainWindow(dlg);
    }

  private:
    CVideoHost* Host(CLumoraDlg& dlg) {
        return dlg.Preview() ? CVideoHost::ForOwner(dlg.Preview()) : nullptr;
    }

    // A picture presented after the last change had time to take effect.
    QImage FreshFrame(CLumoraDlg& dlg) {
        CVideoHost* host = Host(dlg);
        const unsigned start = host->FramesPresented();
        WaitFor([&] { return host->FramesPresented() >= start + 5; }, 10000);
        QTest::qWait(100);
        return host->LastFrame();
    }

    void ClickClient(CLumoraDlg& dlg, QPoint p) {
        QTest::mouseClick(dlg.Client(), Qt::LeftButton, {}, p);
    }

    void Script(CLumoraDlg& dlg) {
        dlg.move(420, 40);
        Check(QTest::qWaitForWindowExposed(&dlg), "the main window shows");
        CVideoHost* host = Host(dlg);
        Check(host != nullptr, "the preview has a video host");
        if (!host) return ExitProgram(dlg);
        Check(WaitFor([&] { return host->FramesPresented() >= 10; }, 20000),
              "live pictures reach the preview");
        const QImage plain = FreshFrame(dlg);
        plain.save(g_out + "/frame-plain.png");
        Check(plain.size() == QSize(320, 240), "the pictures are 320 x 240");
        const double v0 = Verticality(plain);
        Check(v0 > 0.8, "the plain test pattern has upright bars (" + std::to_string(v0) + ")");
        Check(dlg.Preview()->isVisible() && host->isVisible(), "the preview is on screen");
        Screenshot("shot-plain.png");

        SecondCopy();

        // A still frame: FilmStrip.bmp is the first of the still strip.
        ClickClient(dlg, {100, 51 + 40});
        const QImage still = FreshFrame(dlg);
        still.save(g_out + "/frame-still.png");
        Check(Bright(plain.pixelColor(17, 100)) && Dark(still.pixelColor(17, 100)),
              "the film strip covers the left edge");
        Check(Bright(still.pixelColor(17, 11)), "its sprocket holes let the picture through");
        Check(std::abs(Verticality(still) - v0) < 0.2, "the middle stays the live picture");
        Screenshot("shot-still.png");

        // An animated frame: Snow.gif is the third of the animated strip.
        QTest::mouseClick(dlg.Control(CLumoraDlg::IDC_MAGICAL), Qt::LeftButton, {}, {10, 10});
        const QString thumb = dlg.ProgramFolder() + "/Frames/Temp/Snow.bmp";
        Check(QFileInfo(thumb).size() == 26934, "the GIF thumbnails are made");
        const QImage snowThumb(thumb);
        Check(!snowThumb.isNull() && snowThumb.pixelColor(56, 78).lightness() > 200,
              "the thumbnail shows the snow drift at its bottom");
        ClickClient(dlg, {100, 51 + 180 + 40});
        const QImage gif = FreshFrame(dlg);
        gif.save(g_out + "/frame-gif.png");
        Check(SnowyBottom(gif) > 0.7, "the snow drift lies along the bottom");
        Check(!Dark(gif.pixelColor(17, 100)), "the still frame is gone");
        Screenshot("shot-gif.png");

        // Twirl from the effects panel.
        QTest::mouseClick(dlg.Control(CLumoraDlg::IDC_EFFECT), Qt::LeftButton, {}, {10, 10});
        auto* panel = static_cast<EffectSetDlg*>(dlg.EffectsPanel());
        Check(panel && panel->isVisible(), "the effects panel shows");
        if (panel) QTest::mouseClick(panel->EffectButton(1022), Qt::LeftButton, {}, {6, 6});
        Check(dlg.SelectedPanel == 2 && dlg.SelectedIndex == 12, "Twirl is the selection");
        const QImage twirl = FreshFrame(dlg);
        twirl.save(g_out + "/frame-twirl.png");
        const double v1 = Verticality(twirl);
        Check(v1 < v0 - 0.2, "Twirl bends the bars (" + std::to_string(v1) + ")");
        Check(SnowyBottom(twirl) < 0.3, "the effect replaced the snow");
        Screenshot("shot-twirl.png");

        // ON switches it off again.
        QTest::mouseClick(dlg.Control(CLumoraDlg::IDC_ON), Qt::LeftButton, {}, {10, 10});
        const QImage off = FreshFrame(dlg);
        Check(!dlg.OverlayOn() && Verticality(off) > v0 - 0.1, "ON switches the effect off");

        Inspector(dlg, v0);
        Detection(dlg);
        ExitProgram(dlg);
    }

    // The graph inspector from the tray menu: the preview graph's filters and
    // connections, and the effect filter's own page changing the picture.
    void Inspector(CLumoraDlg& dlg, double v0) {
        const std::unique_ptr<QMenu> tray = dlg.MakeTrayMenu();
        QAction* item = nullptr;
        for (QAction* a : tray->actions())
            if (a->text() == QString::fromUtf8("Filter graph…")) item = a;
        Check(item != nullptr, "the tray menu has Filter graph…");
        if (!item) return;
        item->trigger();
        auto* window = dlg.findChild<inspector::CGraphInspector*>("graphInspector");
        Check(window && QTest::qWaitForWindowExposed(window), "the graph inspector shows");
        if (!window) return;
        window->setGeometry(0, 330, 530, 430);
        const auto& filters = window->View().filters;
        const auto find = [&](const char* name) -> const inspector::FilterView* {
            for (const auto& f : filters)
                if (f.name == name) return &f;
            return nullptr;
        };
        bool all = true;
        for (const char* name :
             {"Video Capture", "Motion Detect", "AVI Dec", "Effect Filter", "InfPin Filter",
              "Video Send Filter", "Snap", "VMR", "Null Render"})
            if (!find(name)) {
                std::printf("  missing: %s\n", name);
                all = false;
            }
        Check(all, "it lists the preview graph's filters");
        const inspector::FilterView* effect = find("Effect Filter");
        if (!effect || effect->pins.size() != 2)
            return Check(false, "the effect filter has its two pins");
        std::printf("  effect input: %s (%s)\n", qPrintable(effect->pins[0].peer),
                    qPrintable(effect->pins[0].mediaType));
        Check(effect->pins[0].mediaType.startsWith("Video, RGB24, 320 x 240"),
              "the effect filter's input is listed as 320 x 240 RGB24 video");
        Check(effect->pins[1].peer.startsWith("InfPin Filter / "),
              "its output is connected to the tee");
        const inspector::FilterView* tee = find("InfPin Filter");
        int connected = 0;
        for (const auto& pin : tee ? tee->pins : std::vector<inspector::PinView>{})
            connected += pin.output && !pin.peer.isEmpty();
        Check(connected == 3, "the tee feeds three filters");

        // The effect filter's pages, opened with the Properties button.
        QTreeWidget* tree = window->Tree();
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(0) == "Effect Filter")
                tree->setCurrentItem(tree->topLevelItem(i));
        QPushButton* properties = nullptr;
        for (auto* b : window->findChildren<QPushButton*>())
            if (b->text() == "Properties...") properties = b;
        Check(properties && properties->isEnabled(), "the effect filter offers its property pages");
        if (!properties) return;
        QTest::mouseClick(properties, Qt::LeftButton);
        inspector::CPropertyFrame* frame =
            window->Frames().empty() ? nullptr : window->Frames().back().data();
        Check(frame && QTest::qWaitForWindowExposed(frame) && frame->PageCount() == 2,
              "its frame shows the Effect and Zoom pages");
        if (!frame) return;
        frame->move(535, 262);
        auto* twirl = frame->findChild<QRadioButton*>("1014");
        auto* buttons = frame->findChild<QDialogButtonBox*>();
        QTest::mouseClick(twirl, Qt::LeftButton, {}, {8, 8});
        Check(twirl->isChecked() && buttons->button(QDialogButtonBox::Apply)->isEnabled(),
              "choosing Twirl enables Apply");
        QTest::mouseClick(buttons->button(QDialogButtonBox::Apply), Qt::LeftButton);
        const QImage twirled = FreshFrame(dlg);
        const double v = Verticality(twirled);
        Check(v < v0 - 0.2,
              "applying Twirl on the page bends the live picture (" + std::to_string(v) + ")");
        Screenshot("shot-inspector.png");
        QTest::mouseClick(frame->findChild<QRadioButton*>("1002"), Qt::LeftButton, {}, {8, 8});
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        const QImage plain = FreshFrame(dlg);
        Check(Verticality(plain) > v0 - 0.1, "OK with No Effect brings the plain picture back");
        window->close();
    }

    // The detection tab: its own preview gets the pictures, and Snap writes a
    // JPEG picture of them.
    void Detection(CLumoraDlg& dlg) {
        QTest::mouseClick(dlg.Control(CLumoraDlg::IDC_DETECT), Qt::LeftButton, {}, {10, 10});
        auto* panel = static_cast<CDetectSetDlg*>(dlg.DetectionPanel());
        Check(panel && panel->isVisible(), "the detection panel shows");
        if (!panel) return;
        CVideoHost* own = CVideoHost::ForOwner(panel);
        const unsigned start = own->FramesPresented();
        Check(WaitFor([&] { return own->FramesPresented() >= start + 5; }, 10000),
              "the panel's preview gets the pictures");
        Check(own->geometry() == panel->PreviewRect(), "the video fills the panel's preview");
        const QString pictures = g_out + "/pictures";
        QDir(pictures).removeRecursively();
        panel->m_strPicPath = pictures;  // as the folder browser would set it
        Screenshot("shot-detect.png");
        QTest::mouseClick(panel->Control(CDetectSetDlg::IDC_SNAP), Qt::LeftButton, {}, {8, 8});
        Check(panel->StatusText().isVisible() && panel->StatusText().Text() == "Snap",
              "Snap says so over the preview");
        QFileInfoList taken;
        WaitFor(
            [&] {
                taken = QDir(pictures).entryInfoList({"*.jpg"}, QDir::Files);
                return !taken.isEmpty() && taken.front().size() > 0;
            },
            10000);
        QTest::qWait(200);  // let the writer finish the file
        Check(taken.size() == 1 && taken.front().fileName().size() == 18,
              "one picture named by the time, yyyyMMddhhmmss.jpg");
        const QImage picture =
            taken.isEmpty() ? QImage() : QImage(taken.front().filePath(), "JPEG");
        Check(picture.size() == QSize(320, 240), "the picture decodes as a 320 x 240 JPEG");
        Check(!picture.isNull() && Verticality(picture.convertToFormat(QImage::Format_RGB32)) > 0.6,
              "it shows the test pattern");
        SnapshotFails(panel);
        Recording(panel);
        DiskFull(panel);
        MotionControlled(dlg, panel);
        // Left running: the close sequence ends it.
        panel->m_strVideoPath = g_out + "/closing";
        QDir(panel->m_strVideoPath).removeRecursively();
        Click(panel, CDetectSetDlg::IDC_RECORD);
        Check(panel->Mode() == ModeRecord, "a recording runs when the window is closed");

        QTest::mouseClick(dlg.Control(CLumoraDlg::IDC_PICTURE_FRAME), Qt::LeftButton, {}, {10, 10});
        CVideoHost* beside = Host(dlg);
        const unsigned back = beside->FramesPresented();
        Check(WaitFor([&] { return beside->FramesPresented() >= back + 5; }, 10000),
              "leaving the tab brings the pictures back beside the window");
    }

    void Click(CDetectSetDlg* panel, int id) {
        QTest::mouseClick(panel->Control(id), Qt::LeftButton, {}, {8, 8});
    }

    // A picture whose folder cannot be made: a file stands in its way.
    void SnapshotFails(CDetectSetDlg* panel) {
        const QString blocked = g_out + "/not-a-folder";
        QFile(blocked).open(QIODevice::WriteOnly);
        const QString before = panel->m_strPicPath;
        panel->m_strPicPath = blocked + "/pictures";
        g_messages.clear();
        Click(panel, CDetectSetDlg::IDC_SNAP);
        Check(WaitFor([] { return !g_messages.isEmpty(); }, 10000) &&
                  g_messages == QStringList{QString::fromUtf8("拍照失败：文件夹无法创建")},
              "a picture that cannot be written says so in one message");
        panel->m_strPicPath = before;
    }

    // Record, about two seconds, Record again: an MPEG-2 file of that length.
    void Recording(CDetectSetDlg* panel) {
        // Frames at a camera's pace, so that the file's times are the clock's.
        lumora::devices::SetTestPatternPaced(true);
        const QString videos = g_out + "/videos";
        QDir(videos).removeRecursively();
        panel->m_strVideoPath = videos;
        Click(panel, CDetectSetDlg::IDC_RECORD);
        QElapsedTimer recorded;
        recorded.start();
        Check(panel->Mode() == ModeRecord && panel->StatusText().isVisible() &&
                  panel->StatusText().Text() == "Record",
              "Record says so over the preview");
        QTest::qWait(1200);  // the length of the recording is the point here
        Screenshot("shot-detect-recording.png");
        QTest::qWait(1200);
        Click(panel, CDetectSetDlg::IDC_RECORD);
        const double seconds = recorded.elapsed() / 1000.0;
        Check(panel->Mode() == ModeIdle && !panel->StatusText().isVisible(),
              "Record again ends the recording and its text");
        QString name;
        const record_test::Probe probe = ProbeOnly(videos, "*.mpg", &name);
        Check(name.size() == 18, "the recording is named by the time, yyyyMMddhhmmss.mpg");
        const record_test::ProbedStream* video = probe.Find(AVMEDIA_TYPE_VIDEO);
        Check(video && video->codec == AV_CODEC_ID_MPEG2VIDEO && video->width == 320 &&
                  video->errors == 0,
              "the file holds 320 x 240 MPEG-2 video that decodes");
        const double length = video ? video->end - video->start : 0;
        // Never longer than the clicks apart; shorter by at most what a busy
        // machine takes to build the recording graph and deliver its first frame.
        Check(length < seconds + 0.3 && length > seconds - 1.0,
              "it plays " + std::to_string(length) + " s of the " + std::to_string(seconds) +
                  " s recorded");
        Check(video && video->decoded > 30,
              "at the camera's rate (" + std::to_string(video ? video->decoded : 0) + " pictures)");
    }

    // A disk that fills up ends the recording in the window too, with one message.
    void DiskFull(CDetectSetDlg* panel) {
        const QString videos = g_out + "/full";
        QDir(videos).removeRecursively();
        panel->m_strVideoPath = videos;
        struct rlimit old;
        getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit limited = old;
        limited.rlim_cur = 200 * 1024;
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
        setrlimit(RLIMIT_FSIZE, &limited);
        g_messages.clear();
        Click(panel, CDetectSetDlg::IDC_RECORD);
        const bool told = WaitFor([] { return !g_messages.isEmpty(); }, 20000);
        setrlimit(RLIMIT_FSIZE, &old);
        Check(told && g_messages == QStringList{QString::fromUtf8("录像已停止：磁盘已满")},
              "a full disk says so in one message");
        Check(panel->Mode() == ModeIdle && !panel->StatusText().isVisible() &&
                  !panel->Check(CDetectSetDlg::IDC_RECORD)->m_bChecked &&
                  panel->Control(CDetectSetDlg::IDC_DETECT_SWITCH)->isEnabled(),
              "and the panel is back at rest");
        const record_test::Probe probe = ProbeOnly(videos, "*.mpg");
        const record_test::ProbedStream* video = probe.Find(AVMEDIA_TYPE_VIDEO);
        Check(video && video->decoded > 5, "what was written plays");
        if (panel->Mode() == ModeRecord) Click(panel, CDetectSetDlg::IDC_RECORD);
    }

    // Adds the video-file camera for `clip` and makes it the one the graph shows.
    bool UseClip(CDetectSetDlg* panel, const fs::path& clip) {
        lumora::devices::SetVideoFilePath(clip);
        return UseCamera(panel,
                         std::u16string(lumora::devices::kVideoFileFriendlyPrefix) +
                             QString::fromStdString(clip.filename().string()).toStdU16String());
    }

    bool UseCamera(CDetectSetDlg* panel, const std::u16string& wanted) {
        std::uint16_t count = 0;
        std::array<char16_t, kDeviceListUnits> buffer{};
        g_graph->GetVideoCaptureDev(&count, buffer);
        const std::vector<std::u16string> names = SplitDeviceList(count, buffer);
        const auto at = std::find(names.begin(), names.end(), wanted);
        const bool ok = at != names.end() &&
                        g_graph->RenderDevice(static_cast<int>(at - names.begin())) &&
                        g_graph->SetVideoSize(320, 240);
        panel->SetVideoArea();
        CVideoHost* own = CVideoHost::ForOwner(panel);
        const unsigned start = own->FramesPresented();
        Check(ok && WaitFor([&] { return own->FramesPresented() >= start + 5; }, 10000),
              QString::fromStdU16String(wanted).toStdString() + " plays in the preview");
        return ok;
    }

    // With detection on: a series on a moving clip takes pictures; a recording
    // of a still clip stays paused.
    void MotionControlled(CLumoraDlg& dlg, CDetectSetDlg* panel) {
        const fs::path moving = MakeClip("moving.avi", "testsrc2=size=320x240:rate=30");
        const fs::path still = MakeClip("still.avi", "color=c=0x607080:size=320x240:rate=30");
        Click(panel, CDetectSetDlg::IDC_DETECT_SWITCH);
        // The whole picture is watched: from the first cell to the last.
        const QRect p = panel->PreviewRect();
        panel->OnLButtonDown(p.topLeft() + QPoint(2, 2));
        panel->OnMouseMove(p.bottomRight() - QPoint(2, 2), Qt::LeftButton, Qt::NoModifier);
        Click(panel, CDetectSetDlg::IDC_APPLY);
        Check(AppSettings.MotionDetect == 1 && panel->Grid().isVisible(),
              "detection is applied and the watched frame shows");

        if (UseClip(panel, moving)) {
            const QString series = g_out + "/series";
            QDir(series).removeRecursively();
            panel->m_strPicPath = series;
            Click(panel, CDetectSetDlg::IDC_SNAP);
            Check(panel->Mode() == ModeSnap, "Snap starts a series");
            QFileInfoList taken;
            WaitFor(
                [&] {
                    taken = QDir(series).entryInfoList({"*.jpg"}, QDir::Files);
                    return taken.size() >= 2;
                },
                10000);
            Screenshot("shot-detect-series.png");
            Click(panel, CDetectSetDlg::IDC_SNAP);
            Check(taken.size() >= 2, "motion takes pictures, one name a second (" +
                                         std::to_string(taken.size()) + ")");
            const QImage picture =
                taken.isEmpty() ? QImage() : QImage(taken.front().filePath(), "JPEG");
            Check(picture.size() == QSize(320, 240), "they decode as 320 x 240 JPEGs");
        }
        if (UseClip(panel, still)) {
            const QString videos = g_out + "/still";
            QDir(videos).removeRecursively();
            panel->m_strVideoPath = videos;
            Click(panel, CDetectSetDlg::IDC_RECORD);
            bool paused = true;
            // Past two motion polls and a clock tick.
            for (int i = 0; i < 12; ++i) {
                QTest::qWait(200);
                paused = paused && panel->StatusText().Text() == "Pause";
            }
            Screenshot("shot-detect-paused.png");
            Check(paused && panel->Mode() == ModeRecord,
                  "a still scene keeps the recording paused");
            const int left = panel->CountdownText().Text().toInt();
            Check(panel->CountdownText().isVisible() && left > 290 && left < 300,
                  "the countdown runs");
            Click(panel, CDetectSetDlg::IDC_RECORD);
            const record_test::Probe probe = ProbeOnly(videos, "*.mpg");
            const record_test::ProbedStream* video = probe.Find(AVMEDIA_TYPE_VIDEO);
            Check(!video || video->decoded <= 3, "and records next to nothing (" +
                                                     std::to_string(video ? video->decoded : 0) +
                                                     " pictures)");
        }
        // Back to the test pattern and no detection, as the rest expects.
        Click(panel, CDetectSetDlg::IDC_DETECT_SWITCH);
        Click(panel, CDetectSetDlg::IDC_APPLY);
        Check(panel->m_bDetect == 0, "detection is off again");
        lumora::devices::SetVideoFilePath(std::nullopt);
        UseCamera(panel, lumora::devices::kTestPatternFriendlyName);
        (void)dlg;
    }

    void SecondCopy() {
        QProcess p;
        p.setProgram(g_program);
        p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        p.start();
        const bool ended = p.waitForFinished(10000);
        Check(ended && p.exitCode() == 0 && p.readAllStandardError().isEmpty(),
              "a second copy ends at once, silently, with code 0");
        if (!ended) p.kill();

        QProcess blind;
        blind.setProgram(g_program);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        blind.setProcessEnvironment(env);
        blind.start();
        blind.waitForFinished(10000);
        Check(blind.exitCode() == 1 &&
                  QString::fromUtf8(blind.readAllStandardError()).contains("no display"),
              "without a display it says so");
    }

    void ExitProgram(CLumoraDlg& dlg) {
        std::unique_ptr<QMenu> menu = dlg.MakeTrayMenu();
        for (QAction* a : menu->actions())
            if (a->data().toInt() == CLumoraDlg::ID_TRAY_EXIT) a->trigger();
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <out dir> <Lumora>\n", argv[0]);
        return 2;
    }
    // The lock of this run, away from a copy the user may run.
    TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    g_out = QString::fromLocal8Bit(argv[1]);
    g_program = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(g_out);

    // A program folder of its own: thumbnails and config.ini are written there.
    TempDir program;
    fs::copy(LUMORA_TEST_DATA_DIR, program.path(), fs::copy_options::recursive);
    fs::remove_all(program / "Frames" / "Temp");
    LoadSettingsFrom(AnsiToWide(program.path().string()));
    // The build tree's config.ini is whatever the last run there left: the
    // runs below start without motion detection and without sound.
    AppSettings.MotionDetect = 0;
    AppSettings.RecordAudio = 0;

    LumoraUGraphApi graph([](QWidget* owner) -> void* {
        return static_cast<IVideoHost*>(CVideoHost::ForOwner(owner));
    });
    g_graph = &graph;
    TempDir clips;
    g_clips = clips.path();
    AnswerMessages();
    EndToEndApp lumora(graph);
    lumora.InitInstance();
    Check(program.Read("config.ini").find("respathtype=") != std::string::npos,
          "the close sequence wrote config.ini");
    {
        const record_test::Probe probe = ProbeOnly(g_out + "/closing", "*.mpg");
        const record_test::ProbedStream* video = probe.Find(AVMEDIA_TYPE_VIDEO);
        Check(video && video->decoded > 0 && video->errors == 0,
              "a recording running when the window closed is a file that plays");
    }
    for (const QString& m : g_messages) std::printf("message: %s\n", m.toUtf8().constData());
    std::printf("%d failure(s)\n", g_failures);
    return g_failures ? 1 : 0;
}
