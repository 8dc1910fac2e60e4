// Start-up and shutdown, the single-instance lock, the tray menu, help and
// about, the preview beside the main window and the video host.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QKeyEvent>
#include <QMenu>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <thread>

#include "FakePrompts.h"
#include "QtTestUtil.h"
#include "RecordingGraph.h"
#include "TempDir.h"
#include "panels/ChoseDevDlg.h"
#include "inspector/GraphInspector.h"
#include "shell/AboutDlg.h"
#include "shell/UserPrompts.h"
#include "settings/AnsiText.h"
#include "settings/AppSettings.h"
#include "shell/LumoraApp.h"
#include "shell/LumoraDlg.h"
#include "shell/PreviewWnd.h"
#include "shell/VideoHost.h"

namespace {

namespace fs = std::filesystem;

QString Q(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// Finds an entry by the command id stored in its data, so tests do not depend on its position or
// text. Gives null when the menu has no such command.
QAction* Action(QMenu& menu, int id) {
    for (QAction* a : menu.actions())
        if (a->data().toInt() == id) return a;
    return nullptr;
}

// --- the lock ---

TEST(InstanceLock, OneHolderAtATimeAndADeadHoldersLockIsTakenOver) {
    TempDir runtime;
    // The lock lives as long as the returned object; null means that another holder has it. This
    // holds within one process too, which lets the tests play both copies.
    auto first = TakeInstanceLock(Q(runtime.path()));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(fs::exists(runtime / "Lumora"));
    EXPECT_EQ(TakeInstanceLock(Q(runtime.path())), nullptr) << "a second copy";
    first.reset();
    auto again = TakeInstanceLock(Q(runtime.path()));
    ASSERT_NE(again, nullptr);
    again.reset();

    // A copy that died holding the lock leaves its file behind.
    const pid_t child = ::fork();
    if (child == 0) {
        auto held = TakeInstanceLock(Q(runtime.path()));
        ::_exit(held ? 0 : 1);  // no unlocking on the way out
    }
    int status = 0;
    // Waiting makes sure the child has ended before the lock is tried again. Its exit code 0 tells
    // that it really held the lock, without which the last check would prove nothing.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(fs::exists(runtime / "Lumora"));
    EXPECT_NE(TakeInstanceLock(Q(runtime.path())), nullptr);
}

TEST(InstanceLock, AFolderWithoutRoomForTheLockDoesNotStopTheProgram) {
    TempDir runtime;
    auto lock = TakeInstanceLock(Q(runtime / "missing" / "folder"));
    // Null is kept for "already running". A lock file that cannot be created must give a non-null
    // result, or the program would take itself for a second copy and end.
    EXPECT_NE(lock, nullptr);
}

// --- start-up ---

struct TestApp : CLumoraApp {
    TestApp(GraphApi& graph, QString lock) : CLumoraApp(graph, std::move(lock)) {}
    // Optional hooks: a test that sets no chooser gets the dialog accepted as it stands, with its
    // preselected row.
    std::function<int(CChoseDevDlg&)> chooser;
    std::function<void(CLumoraDlg&)> whileRunning;
    FakePrompts prompts;
    int busyMessages = 0;
    int noCameraMessages = 0;
    int secondCopies = 0;
    std::vector<int> ended;
    bool mainWindowRan = false;

    int RunChooser(CChoseDevDlg& c) override {
        return chooser ? chooser(c) : int(QDialog::Accepted);
    }
    void PrepareMainWindow(CLumoraDlg& dlg) override {
        // The fake prompts go in before the base class prepares the window, so a prompt raised
        // from there on is recorded and does not wait for a user.
        dlg.SetPrompts(prompts);
        CLumoraApp::PrepareMainWindow(dlg);
    }
    int RunMainWindow(CLumoraDlg& dlg) override {
        mainWindowRan = true;
        // Queued before the modal loop starts, so it runs inside that loop with the window up. It
        // closes a window that is still visible afterwards; otherwise the loop would go on and the
        // test would hang.
        QTimer::singleShot(0, &dlg, [&] {
            if (whileRunning) whileRunning(dlg);
            if (dlg.isVisible()) dlg.close();
        });
        return CLumoraApp::RunMainWindow(dlg);
    }
    void ShowBusyMessage() override { ++busyMessages; }
    void ShowNoCameraMessage() override { ++noCameraMessages; }
    void OnSecondCopy() override { ++secondCopies; }
    // The real call would end the test program. Here it returns, so InitInstance runs on to its
    // own end and the code can be checked.
    void EndProcess(int code) override { ended.push_back(code); }
};

class Startup : public ::testing::Test {
  protected:
    void SetUp() override {
        AppSettings = AppSettingsRecord{};
        AppSettings.ProgramFolder = AnsiToWide(program.path().string());
        // Count and list describe the same three devices. The first is the program's own virtual
        // camera, which the chooser leaves out but which still takes up an index.
        graph.deviceCount = 3;
        graph.deviceList = u"Halvet Brivo Camera\nWebcam\nLumora Test Pattern\n";
    }
    void TearDown() override { AppSettings = AppSettingsRecord{}; }
    std::vector<std::string> Names() const {
        std::vector<std::string> n;
        for (const auto& c : graph.calls) n.push_back(c.name);
        return n;
    }
    TempDir program;
    TempDir runtime;
    RecordingGraph graph;
    // Declared last because it uses the graph and the lock folder; it is thus destroyed before
    // them.
    TestApp app{graph, Q(runtime.path())};
};

TEST_F(Startup, StartsTheChosenCameraAndEndsAfterTheCloseSequence) {
    app.chooser = [](CChoseDevDlg& c) {
        // Three devices give two rows. Row 1 therefore stands for device 2, which the RenderDevice
        // check further down expects.
        EXPECT_EQ(c.DeviceList()->count(), 2);
        c.DeviceList()->setCurrentIndex(1);  // the test pattern, device 2
        return int(QDialog::Accepted);
    };
    bool checked = false;
    app.whileRunning = [&](CLumoraDlg& dlg) {
        checked = true;
        EXPECT_EQ(app.MainWindow(), &dlg);
        EXPECT_TRUE(dlg.isVisible());
        // In a lambda an ASSERT leaves just the lambda. The window is then closed by RunMainWindow
        // and the test carries on.
        ASSERT_NE(dlg.Preview(), nullptr);
        EXPECT_TRUE(dlg.Preview()->isVisible());
        EXPECT_FALSE(dlg.TrayAvailable()) << "the offscreen desktop has no tray";
        // Hiding the window (to the tray) does not end its modal loop.
        int finished = 0;
        // The slot refers to a local counter, so it is disconnected at the end of this lambda; the
        // dialog outlives it.
        const auto counter = QObject::connect(&dlg, &QDialog::finished, [&] { ++finished; });
        dlg.hide();
        QApplication::processEvents();
        EXPECT_EQ(finished, 0);
        dlg.OnTrayShow();
        // Changes one setting, so that the config.ini read below shows a value that differs from
        // the default of 0.
        static_cast<QAbstractButton*>(dlg.Control(1007))->click();  // skin 1
        std::unique_ptr<QMenu> menu = dlg.MakeTrayMenu();
        Action(*menu, CLumoraDlg::ID_TRAY_EXIT)->trigger();
        // config.ini is written before the graph manager shuts down.
        EXPECT_NE(program.Read("config.ini").find("respathtype=1"), std::string::npos);
        const auto names = Names();
        // Still inside the modal loop: exit has saved the settings and finished the dialog, but
        // the graph may be shut down only after the loop has returned.
        EXPECT_EQ(std::count(names.begin(), names.end(), "Unintialize_Lumora"), 0);
        EXPECT_EQ(finished, 1);
        QObject::disconnect(counter);
    };
    // The result is false after a normal run as well, so it cannot tell success from failure; the
    // checked flag and the recorded calls do that.
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(checked);
    EXPECT_EQ(app.MainWindow(), nullptr);
    EXPECT_TRUE(app.ended.empty());
    const auto names = Names();
    // Guards the fixed indexes below: six calls are looked at by position, and the shutdown has to
    // be one more at the end.
    ASSERT_GE(names.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"Initialize_Lumora", "GetVideoCaptureDev", "RenderDevice",
                                        "SetVideoSize"}));
    EXPECT_EQ(graph.calls[2].value, 2) << "the graph's index, the virtual camera counted";
    // The size travels as one number, width times 10000 plus height: 320 by 240 is 3200240.
    EXPECT_EQ(graph.calls[3].value, 320 * 10000 + 240);
    EXPECT_EQ(graph.calls[4].name, "SetVideoWindow");
    EXPECT_EQ(graph.calls[4].rect, VideoRect{}) << "the main window's own, empty";
    EXPECT_EQ(graph.calls[5].name, "SetVideoWindow");
    // Right and bottom are exclusive, so 2 to 322 and 2 to 242 give a 320 by 240 picture inside a
    // border of two pixels.
    EXPECT_EQ(graph.calls[5].rect, (VideoRect{2, 2, 322, 242})) << "the preview's";
    EXPECT_EQ(names.back(), "Unintialize_Lumora");
    EXPECT_EQ(AppSettings.respathtype, 1);
}

// What the main window's pump hears of the camera reaches the video hosts.
TEST_F(Startup, WhileTheCameraIsAwayThePreviewSaysSo) {
    bool checked = false;
    app.whileRunning = [&](CLumoraDlg&) {
        checked = true;
        const auto waitFor = [](bool away) {
            const QDeadlineTimer patience(10000);
            // The event is picked up while Qt's events run, so the wait has to keep processing
            // them. Ten seconds is the upper limit for a slow machine; normally the loop ends as
            // soon as the state changes.
            while (CVideoHost::CameraAway() != away && !patience.hasExpired())
                QApplication::processEvents(QEventLoop::AllEvents, 50);
            return CVideoHost::CameraAway() == away;
        };
        graph.events = {{GraphEvent::CameraLost, 0}};
        EXPECT_TRUE(waitFor(true));
        // Value 0 reports the camera gone and 1 reports it back. The state is shared by all video
        // hosts, so this second half also clears it for later tests.
        graph.events = {{GraphEvent::CameraLost, 1}};
        EXPECT_TRUE(waitFor(false));
    };
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(checked);
}

TEST_F(Startup, ASecondCopyBringsTheFirstForwardAndEnds) {
    // Holds the lock as the first copy would, on the same folder the app was given.
    auto running = TakeInstanceLock(Q(runtime.path()));
    ASSERT_NE(running, nullptr);
    bool chooserShown = false;
    app.chooser = [&](CChoseDevDlg&) {
        chooserShown = true;
        return int(QDialog::Accepted);
    };
    EXPECT_FALSE(app.InitInstance());
    EXPECT_FALSE(chooserShown);
    // No graph call at all: the lock is tried before the graph is initialised, so a second copy
    // does not touch the camera.
    EXPECT_TRUE(graph.calls.empty());
    EXPECT_EQ(app.busyMessages, 0);
    EXPECT_FALSE(app.mainWindowRan);
    EXPECT_EQ(app.secondCopies, 1);
}

TEST_F(Startup, ABusyOrMissingDeviceShowsItsMessageAndEndsWithCodeZero) {
    const struct {
        std::uint16_t count;
        std::u16string list;
        bool busy;  // else: no camera at all
    } cases[] = {{3, u"Webcam\nOther\nThird\n", true},
                 {0, u"", false},
                 {1, u"Halvet Brivo Camera\n", false}};  // only our own, never listed
    for (const auto& [count, list, busy] : cases) {
        RecordingGraph g;
        g.deviceCount = count;
        g.deviceList = list;
        // A result of 0 makes RenderDevice report failure, which is the point where start-up
        // splits into its two messages.
        g.renderResult = 0;
        // A lock folder for each round, so the rounds cannot meet each other's lock.
        TempDir lock;
        TestApp a(g, Q(lock.path()));
        EXPECT_FALSE(a.InitInstance());
        EXPECT_EQ(a.busyMessages, busy ? 1 : 0) << count;
        EXPECT_EQ(a.noCameraMessages, busy ? 0 : 1) << count;
        EXPECT_EQ(a.ended, std::vector<int>{0});
        EXPECT_FALSE(a.mainWindowRan);
        std::vector<std::string> names;
        for (const auto& c : g.calls) names.push_back(c.name);
        // The device is tried even when nothing is listed, and its failure leads to the message.
        // With no rows the index is the device count: 0 for an empty list, 1 when the own camera
        // is the sole device.
        EXPECT_EQ(names, (std::vector<std::string>{"Initialize_Lumora", "GetVideoCaptureDev",
                                                   "RenderDevice"}))
            << "no video size, no shutdown";
        EXPECT_EQ(g.calls[2].value, busy ? 0 : count) << "the first row, or one past the last";
    }
}

TEST_F(Startup, EscapeInTheChooserEndsWithoutStartingAnything) {
    app.chooser = [](CChoseDevDlg&) { return int(QDialog::Rejected); };
    EXPECT_FALSE(app.InitInstance());
    // Unlike a failed device, a cancelled chooser shuts the graph down in the normal way and does
    // not go through EndProcess.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Initialize_Lumora", "GetVideoCaptureDev",
                                                 "Unintialize_Lumora"}));
    EXPECT_TRUE(app.ended.empty());
    EXPECT_EQ(app.busyMessages, 0);
}

// --- tray menu, help, about ---

class Shell2 : public ::testing::Test {
  protected:
    void SetUp() override {
        AppSettings = AppSettingsRecord{};
        AppSettings.ProgramFolder = AnsiToWide(program.path().string());
        dlg = std::make_unique<CLumoraDlg>(graph);
        dlg->SetPrompts(prompts);
        // Far enough from the left edge for a preview of 324 pixels to fit there; the preview test
        // relies on this position.
        dlg->move(600, 100);
        dlg->show();
    }
    void TearDown() override {
        // The window goes before the record is reset, so closing it cannot meet settings that have
        // already changed underneath it.
        dlg.reset();
        AppSettings = AppSettingsRecord{};
    }
    TempDir program;
    RecordingGraph graph;
    FakePrompts prompts;
    std::unique_ptr<CLumoraDlg> dlg;
};

TEST_F(Shell2, TrayMenuHasItsCommandsAndGreysShowWhileVisible) {
    std::unique_ptr<QMenu> menu = dlg->MakeTrayMenu();
    EXPECT_EQ(menu->title(), QString::fromUtf8("托盘菜单"));
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text();
    // Compares the whole list, so an added, missing or reordered entry fails here. The position
    // used for the filter graph entry below depends on this order.
    EXPECT_EQ(texts, (QStringList{QString::fromUtf8("显示"), QString::fromUtf8("关于"),
                                  QString::fromUtf8("帮助(F1)"), QString::fromUtf8("Filter graph…"),
                                  QString::fromUtf8("退出")}));
    menu->actions()[3]->trigger();
    auto* inspector = dlg->findChild<inspector::CGraphInspector*>("graphInspector");
    ASSERT_NE(inspector, nullptr) << "Filter graph… opens the graph inspector";
    EXPECT_TRUE(inspector->isVisible());
    menu->actions()[3]->trigger();
    // The second trigger must bring up the existing inspector again, not create another child
    // window.
    EXPECT_EQ(dlg->findChildren<inspector::CGraphInspector*>().size(), 1) << "one inspector";
    inspector->close();
    QAction* show = Action(*menu, CLumoraDlg::ID_TRAY_SHOW);
    ASSERT_NE(show, nullptr);
    EXPECT_FALSE(show->isEnabled());
    dlg->OnClose();  // hidden
    // The entry is refreshed when the menu is about to open. The test emits that signal itself,
    // since the menu is not really shown; until then the entry keeps its old state.
    emit menu->aboutToShow();
    EXPECT_TRUE(show->isEnabled());
    show->trigger();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->Shown());
    emit menu->aboutToShow();
    EXPECT_FALSE(show->isEnabled());
    dlg->showMinimized();
    emit menu->aboutToShow();
    EXPECT_TRUE(show->isEnabled()) << "minimised";

    Action(*menu, CLumoraDlg::ID_TRAY_ABOUT)->trigger();
    EXPECT_EQ(prompts.abouts, 1);
}

TEST_F(Shell2, HelpFromTheMenuAndF1OpensOneFileAndBeepsWhenItCannot) {
    const QString help = Q(program.path()) + QString::fromUtf8("/Help/HalvetBrivo功能介绍.htm");
    EXPECT_EQ(dlg->HelpFile(), help);
    std::unique_ptr<QMenu> menu = dlg->MakeTrayMenu();
    Action(*menu, CLumoraDlg::ID_TRAY_HELP)->trigger();
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    // Delivered directly to the window, so the key has been handled when the call returns and no
    // focus is needed.
    QApplication::sendEvent(dlg.get(), &f1);
    EXPECT_EQ(prompts.documents, (QStringList{help, help}));
    EXPECT_EQ(prompts.beeps, 0);
    // Makes the fake report that the document did not open, the one case in which the beep is
    // expected.
    prompts.documentOpens = false;
    dlg->OnHelp();
    EXPECT_EQ(prompts.beeps, 1);
    EXPECT_TRUE(prompts.messages.isEmpty()) << "a beep, no message";
}

TEST(HelpPage, WithoutAProgramForPagesTheBuiltInViewerShowsIt) {
    const QString page = QString::fromUtf8(LUMORA_TEST_DATA_DIR "/Help/HalvetBrivo功能介绍.htm");
    TempDir bin;
    const QByteArray path = qgetenv("PATH");
    // Counts by what a window contains, a text browser, since the viewer is not handed out by
    // OpenDocument.
    const auto viewers = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->findChild<QTextBrowser*>()) ++n;
        return n;
    };
    const auto closeViewers = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->findChild<QTextBrowser*>()) w->close();
        // Deferred deletes are not carried out by ordinary event processing outside an event loop.
        // Sending them here removes viewers that delete themselves on closing, before the next
        // count.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // An opener that finds no program for the page.
    bin.Write("xdg-open", "#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // The folder with the fake opener becomes the whole search path, so a real xdg-open cannot be
    // found. The variable belongs to the process, hence the restore further down.
    qputenv("PATH", bin.path().c_str());
    EXPECT_TRUE(DesktopPrompts().OpenDocument(page));
    // OpenDocument has already answered true; the viewer comes later, once the opener has ended
    // with its failure code, so the test must wait for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewers() == 1; }, 10000));
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = w->findChild<QTextBrowser*>(); b && w->isVisible()) {
            EXPECT_EQ(w->windowTitle(), QString::fromUtf8("HalvetBrivo 功能介绍"));
            EXPECT_TRUE(b->toPlainText().contains(QString::fromUtf8("HalvetBrivo")));
        }
    // A second F1 reuses the window.
    QWidget* first = ShowHelpViewer(page);
    // The same page gives back the same window, so pressing F1 repeatedly does not pile up
    // viewers.
    EXPECT_EQ(ShowHelpViewer(page), first);
    EXPECT_EQ(viewers(), 1);
    closeViewers();
    qputenv("PATH", path);
    EXPECT_FALSE(DesktopPrompts().OpenDocument(page + ".missing"));
    EXPECT_EQ(viewers(), 0);
}

TEST(AboutBox, EndsWithItsOkButton) {
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), "About Lumora");
    auto* buttons = about.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    // exec() blocks, so the click is queued first and arrives once the dialog's own loop is
    // running.
    QTimer::singleShot(0, &about, [&] { buttons->button(QDialogButtonBox::Ok)->click(); });
    EXPECT_EQ(about.exec(), QDialog::Accepted);
}

TEST(HelpPage, AMissingPageIsAFailureToOpen) {
    TempDir empty;
    EXPECT_FALSE(DesktopPrompts().OpenDocument(Q(empty / "Help" / "nothing.htm")));
}

TEST(HelpPage, ShipsInTheProgramFolder) {
    const fs::path page = fs::path(LUMORA_TEST_DATA_DIR) / "Help" / "HalvetBrivo功能介绍.htm";
    const std::string html = TempDir::ReadFile(page);
    // The page must tell users to create the loopback device under exactly this name. The start-up
    // tests show the chooser leaving out a camera so named.
    EXPECT_NE(html.find("card_label=\"Halvet Brivo Camera\""), std::string::npos);
    EXPECT_NE(html.find("exclusive_caps=1"), std::string::npos);
}

TEST_F(Shell2, WithoutATrayTheCloseButtonMinimisesAndTheWindowHasTheMenu) {
    // Without a tray icon a hidden window could not be brought back, so the close button has to
    // minimise it and its own menu has to carry the tray's commands.
    dlg->SetTrayAvailable(false);
    static_cast<QAbstractButton*>(dlg->Control(1003))->click();
    EXPECT_TRUE(dlg->isMinimized());
    EXPECT_FALSE(dlg->Shown());
    std::unique_ptr<QMenu> menu = dlg->MakeWindowMenu();
    for (int id : {CLumoraDlg::ID_TRAY_SHOW, CLumoraDlg::ID_TRAY_ABOUT, CLumoraDlg::ID_TRAY_HELP,
                   CLumoraDlg::ID_TRAY_EXIT, CLumoraDlg::IDM_ABOUTBOX})
        EXPECT_NE(Action(*menu, id), nullptr) << id;
    EXPECT_EQ(Action(*menu, CLumoraDlg::IDM_ABOUTBOX)->text(), "&About Lumora...");
    Action(*menu, CLumoraDlg::IDM_ABOUTBOX)->trigger();
    EXPECT_EQ(prompts.abouts, 1);
    Action(*menu, CLumoraDlg::ID_TRAY_SHOW)->trigger();
    EXPECT_FALSE(dlg->isMinimized());
    EXPECT_TRUE(dlg->Shown());

    bool closing = false;
    QObject::connect(dlg.get(), &CLumoraDlg::closing, [&] { closing = true; });
    Action(*menu, CLumoraDlg::ID_TRAY_EXIT)->trigger();
    EXPECT_TRUE(closing);
    // Leaving through the window's menu saves the settings just as the tray's exit does.
    EXPECT_TRUE(fs::exists(program / "config.ini"));
}

// --- the preview ---

TEST_F(Shell2, PreviewStaysBesideTheWindowAndShowsAndHidesWithIt) {
    // Drops the calls made while the fixture set up the window, so that the single call counted
    // below is the preview's.
    graph.calls.clear();
    auto preview = std::make_unique<CPreviewWnd>(dlg.get());
    // Ownership moves to the main window on the next line; this plain pointer is kept for looking
    // at the preview and stays valid while the window owns it.
    QWidget* p = preview.get();
    dlg->AttachPreview(std::move(preview), CPreviewWnd::VideoArea());
    ASSERT_EQ(graph.calls.size(), 1u);
    EXPECT_EQ(graph.calls[0].owner, p);
    EXPECT_EQ(graph.calls[0].rect, (VideoRect{2, 2, 322, 242}));
    EXPECT_TRUE(p->isVisible());
    EXPECT_EQ(p->size(), QSize(324, 244));
    // The preview's right edge keeps a gap of two pixels to the window: x is 600 - 2 - 324 = 274
    // and y is 100 + 2 + 41 = 143.
    EXPECT_EQ(p->pos(), QPoint(600 - 2 - 324, 100 + 2 + 41)) << "left of the window";
    dlg->move(650, 80);
    EXPECT_EQ(p->pos(), QPoint(650 - 2 - 324, 80 + 2 + 41));
    // On the left x would be 100 - 326 = -226, off the screen. The preview therefore goes to the
    // other side, past the window's 190 pixels and the gap: 100 + 190 + 2 = 292.
    dlg->move(100, 80);  // no room on the left: the right side
    EXPECT_EQ(p->pos(), QPoint(100 + 190 + 2, 80 + 2 + 41));

    dlg->OnClose();
    EXPECT_FALSE(p->isVisible());
    dlg->OnTrayShow();
    EXPECT_TRUE(p->isVisible());
    // Minimising goes through another path than OnClose, so both ways of hiding and coming back
    // are checked.
    dlg->showMinimized();
    EXPECT_FALSE(p->isVisible());
    dlg->showNormal();
    EXPECT_TRUE(p->isVisible());
    dlg->close();
    EXPECT_FALSE(p->isVisible());
}

// --- the video host ---

// A bottom-up 24-bit picture whose row y from the top has blue y, green x and red 7.
std::vector<std::uint8_t> Picture(int w, int h, BITMAPINFOHEADER& format) {
    format.biSize = 40;
    format.biWidth = w;
    format.biHeight = h;
    format.biPlanes = 1;
    format.biBitCount = 24;
    format.biCompression = BI_RGB;
    const std::size_t stride = DibRowBytes(w, 24);
    // Rows are padded to a multiple of four bytes: 101 pixels take 303 bytes and a stride of 304.
    // The padding keeps 0xEE, so a reader that took it for picture data would show wrong colours.
    std::vector<std::uint8_t> bits(stride * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The last row of the picture comes first in memory, and a pixel's bytes run blue,
            // green, red. For h = 61 the top row, y = 0, starts at 60 strides.
            std::uint8_t* px = bits.data() + (h - 1 - y) * stride + x * 3;
            px[0] = static_cast<std::uint8_t>(y);
            px[1] = static_cast<std::uint8_t>(x);
            px[2] = 7;
        }
    return bits;
}

TEST(VideoHost, CopiesFramesFromAnotherThreadAndPaintsThemOnItsOwn) {
    QWidget owner;
    owner.resize(400, 300);
    CVideoHost* host = CVideoHost::ForOwner(&owner);
    ASSERT_NE(host, nullptr);
    // One host for an owner: asking again must return the same object, or frames and position
    // would go to different widgets.
    EXPECT_EQ(CVideoHost::ForOwner(&owner), host);
    owner.show();
    std::thread([&] {
        // The renderer's calls come on its own thread.
        host->SetVideoRect(RECT{10, 20, 10 + 101, 20 + 61});
        host->SetVideoVisible(true);
        BITMAPINFOHEADER format;
        std::vector<std::uint8_t> bits = Picture(101, 61, format);
        host->PresentFrame(format, bits.data(), bits.size());
        std::fill(bits.begin(), bits.end(), 0);  // the host has its own copy
    }).join();
    // The frame is counted as soon as the thread has handed it over. Position and visibility
    // belong to the GUI thread and are checked after its events have run.
    EXPECT_EQ(host->FramesPresented(), 1u);
    QApplication::processEvents();
    EXPECT_EQ(host->geometry(), QRect(10, 20, 101, 61));
    EXPECT_TRUE(host->isVisible());
    const QImage frame = host->LastFrame();
    ASSERT_EQ(frame.size(), QSize(101, 61));
    EXPECT_EQ(frame.pixelColor(0, 0), QColor(7, 0, 0)) << "top row first";
    // The corner opposite to the first check. Together they would expose a picture that is upside
    // down, mirrored or skewed by the row padding.
    EXPECT_EQ(frame.pixelColor(100, 60), QColor(7, 100, 60));
    const QImage shown = host->grab().toImage();
    // The host has the picture's own size, so pixels map one to one and the painted colour can be
    // compared exactly.
    EXPECT_EQ(shown.pixelColor(50, 30), QColor(7, 50, 30));
}

// While the camera is away every host says so over its last picture, and
// shows the picture as it was once the camera is back.
TEST(VideoHost, SaysSoWhileTheCameraIsAway) {
    QWidget owner;
    owner.resize(200, 150);
    CVideoHost* host = CVideoHost::ForOwner(&owner);
    host->SetVideoRect(RECT{0, 0, 160, 120});
    host->SetVideoVisible(true);
    owner.show();
    BITMAPINFOHEADER format;
    std::vector<std::uint8_t> bits = Picture(160, 120, format);
    host->PresentFrame(format, bits.data(), bits.size());
    QApplication::processEvents();
    // A point near the lower left corner, away from the words painted over the picture, so it
    // shows the dimming alone.
    const QColor corner = host->grab().toImage().pixelColor(2, 118);
    const auto whites = [&] {
        const QImage shown = host->grab().toImage();
        int n = 0;
        // The picture has no near-white pixels of its own: its brightest colour has green 159 and
        // a lightness of about 83. Pixels above 240 can thus be counted as lettering.
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) n += shown.pixelColor(x, y).lightness() > 240;
        return n;
    };
    EXPECT_EQ(whites(), 0);

    // Set on the class and not on this host; it reaches the hosts of all owners. grab() paints at
    // once, so no events need to run in between.
    CVideoHost::SetCameraAway(true);
    EXPECT_LT(host->grab().toImage().pixelColor(2, 118).lightness(), corner.lightness())
        << "the frozen picture is dimmed";
    EXPECT_GT(whites(), 20) << "and the words are over it";

    // Also needed for later tests, since the state outlives this host.
    CVideoHost::SetCameraAway(false);
    EXPECT_EQ(host->grab().toImage().pixelColor(2, 118), corner);
    EXPECT_EQ(whites(), 0);
}

TEST(VideoHost, RefusesPicturesItCannotReadSafely) {
    QWidget owner;
    CVideoHost* host = CVideoHost::ForOwner(&owner);
    BITMAPINFOHEADER format;
    std::vector<std::uint8_t> bits = Picture(16, 8, format);
    struct Case {
        const char* what;
        std::function<void(BITMAPINFOHEADER&)> change;
        std::size_t size;
    };
    // Each case departs from a good picture in a single point, so a refusal can be traced to it.
    // The good buffer is 8 rows of 48 bytes, 384 in all; the short one claims 383.
    const Case cases[] = {
        {"32 bits", [](BITMAPINFOHEADER& f) { f.biBitCount = 32; }, bits.size()},
        {"top-down", [](BITMAPINFOHEADER& f) { f.biHeight = -8; }, bits.size()},
        {"compressed", [](BITMAPINFOHEADER& f) { f.biCompression = 0x47504A4D; }, bits.size()},
        {"short buffer", [](BITMAPINFOHEADER&) {}, bits.size() - 1},
        {"zero width", [](BITMAPINFOHEADER& f) { f.biWidth = 0; }, bits.size()},
    };
    for (const Case& c : cases) {
        BITMAPINFOHEADER f = format;
        c.change(f);
        host->PresentFrame(f, bits.data(), c.size);
        // All cases share one host, so its count must still be 0 after each of them.
        EXPECT_EQ(host->FramesPresented(), 0u) << c.what;
    }
    // Here the header and the size are good and the missing data alone must stop the frame. No
    // picture has been accepted by then, so the last frame is still null.
    host->PresentFrame(format, nullptr, bits.size());
    EXPECT_TRUE(host->LastFrame().isNull());
}

}  // namespace
