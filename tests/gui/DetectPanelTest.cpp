// The detection panel: its settings, the watched rectangle, and the runs
// behind Record and Snap, against the recording graph. Timers are driven by
// calling their ticks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QStandardPaths>
#include <filesystem>

#include "FakePrompts.h"
#include "QtTestUtil.h"
#include "RecordingGraph.h"
#include "TempDir.h"
#include "controls/FlatCheck.h"
#include "panels/DetectSetDlg.h"
#include "settings/AnsiText.h"
#include "settings/AppSettings.h"
#include "shell/LumoraDlg.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using D = CDetectSetDlg;

// Builds the real main window and panel on a recording graph, with fake prompts and a fixed clock,
// so a test can compare the exact list of graph calls. AppSettings is global to the program, so it
// is reset before and after each test.
class Detect : public ::testing::Test {
  public:  // the tables of cases act through it
    void SetUp() override {
        AppSettings = AppSettingsRecord{};
        // The program folder points into the temporary folder, which is where the tests later read
        // config.ini.
        AppSettings.ProgramFolder = AnsiToWide(dir.path().string());
        AppSettings.PicPath = Wide(dir / "pics");
        AppSettings.VideoPath = Wide(dir / "videos");
        AppSettings.DetectLenIndex = 5;
        // The graph hands out device names as one string with a newline after each, and the number
        // of devices separately; the two have to agree.
        graph.audioList = u"Mic\nHeadset\n";
        graph.audioCount = 2;
    }
    void TearDown() override {
        // The window goes while the settings it worked with are still in place, and only then is
        // the global record cleared.
        dlg.reset();
        AppSettings = AppSettingsRecord{};
    }
    static std::u16string Wide(const fs::path& p) { return AnsiToWide(p.string()); }
    // The main window with the detection tab on show.
    D& Make() {
        // When a window already exists, the assignment builds the new one before it destroys the
        // old, so both live for a moment unless the test has reset dlg first.
        dlg = std::make_unique<CLumoraDlg>(graph);
        dlg->SetPrompts(prompts);
        dlg->SetPanelFactories({}, [this](CLumoraDlg& main) -> std::unique_ptr<DetectPanel> {
            auto panel = std::make_unique<D>(graph, main);
            // The fixed time makes file names predictable: 15 August 2007, 14:30:05 becomes
            // 20070815143005, the name Stamp() expects.
            panel->SetClock([] { return QDateTime(QDate(2007, 8, 15), QTime(14, 30, 5)); });
            return panel;
        });
        dlg->move(300, 100);
        dlg->show();
        // The click on the tab makes the main window create the panel through the factory above,
        // so Panel() can be used from here on.
        static_cast<QAbstractButton*>(dlg->Control(CLumoraDlg::IDC_DETECT))->click();
        // Start-up makes graph calls of its own; dropping them lets a test list just the calls its
        // own actions cause.
        graph.calls.clear();
        return Panel();
    }
    // The cast relies on the factories in this fixture and its tests, which all make a
    // CDetectSetDlg. It must not be called before the tab was opened or after the window was
    // closed.
    D& Panel() { return *static_cast<D*>(dlg->DetectionPanel()); }
    bool Enabled(int id) { return Panel().Control(id)->isEnabled(); }
    // A click as the user makes it: check buttons invert on the release.
    void UserClick(int id) {
        QWidget* w = Panel().Control(id);
        // Press and release are sent as separate events because the check mark is inverted in the
        // release handling, not by a bare clicked signal.
        SendMouse(w, QEvent::MouseButtonPress, {3, 3});
        SendMouse(w, QEvent::MouseButtonRelease, {3, 3});
    }
    // A fresh panel with motion detection switched on and applied.
    D& MakeDetecting() {
        Make();
        // AppSettings survives from round to round in tests that loop, so the switch may be on
        // already, and a blind click would turn it off.
        if (!Panel().Check(D::IDC_DETECT_SWITCH)->m_bChecked) UserClick(D::IDC_DETECT_SWITCH);
        // Runs go by the applied settings, not by the look of the switch, so the click alone would
        // leave detection off.
        Panel().ApplySettings();
        graph.calls.clear();
        return Panel();
    }
    QPoint CellCentre(int column, int row) {
        // The 120 x 90 preview holds 4 x 3 cells of 30 pixels. The centre of cell (1, 0) is thus
        // 45 pixels right of and 15 below the preview's corner.
        return Panel().PreviewRect().topLeft() + QPoint(30 * column + 15, 30 * row + 15);
    }
    void Drag(QPoint from, QPoint to) {
        // Calls the panel's handlers directly and sends no release; the next OnLButtonDown simply
        // sets a new anchor.
        Panel().OnLButtonDown(from);
        Panel().OnMouseMove(to, Qt::LeftButton, Qt::NoModifier);
    }
    std::string Stamp() { return (dir / "videos" / "20070815143005.mpg").string(); }

    TempDir dir;
    RecordingGraph graph;
    FakePrompts prompts;
    // Declared last, so the window is destroyed before the graph and the prompts it refers to.
    std::unique_ptr<CLumoraDlg> dlg;
};

TEST_F(Detect, InitialisationListsDevicesAndPlacesAFourByThreePreview) {
    // Make() is not used because it clears the list of calls after opening the tab, and those
    // calls are what is checked here.
    dlg = std::make_unique<CLumoraDlg>(graph);
    dlg->SetPanelFactories({}, [this](CLumoraDlg& main) -> std::unique_ptr<DetectPanel> {
        return std::make_unique<D>(graph, main);
    });
    dlg->show();
    graph.calls.clear();
    static_cast<QAbstractButton*>(dlg->Control(CLumoraDlg::IDC_DETECT))->click();
    D& p = Panel();
    EXPECT_EQ(graph.Names(), (Names{"GetAudioCaptureDev", "SetVideoWindow"}));
    // The corner at (4, 3) dialog units rounds to (6, 5). The width of 80 units is 120 pixels, and
    // three quarters of that give the height of 90.
    EXPECT_EQ(p.PreviewRect(), QRect(6, 5, 120, 90)) << "80 dialog units wide, 4 : 3";
    EXPECT_EQ(graph.calls[1].owner, &p);
    // VideoRect holds edges, not a size: 6 + 120 gives 126 and 5 + 90 gives 95.
    EXPECT_EQ(graph.calls[1].rect, (VideoRect{6, 5, 126, 95}));
    EXPECT_EQ(p.AudioList()->count(), 2);
    EXPECT_EQ(p.AudioList()->itemText(1), "Headset");
    EXPECT_FALSE(p.Control(D::IDC_APPLY)->isEnabled());
    EXPECT_TRUE(p.Control(D::IDC_RESTORE)->isEnabled());
    EXPECT_EQ(p.m_ptCountdownOrigin, QPoint(10, 5));
    EXPECT_EQ(p.m_ptStatusOrigin, QPoint(10, 19));
    EXPECT_EQ(p.Background(), QColor(103, 114, 144));
    for (int id : {D::IDC_DETECT_SWITCH, D::IDC_AUDIO_SWITCH, D::IDC_RECORD, D::IDC_SNAP}) {
        EXPECT_TRUE(p.Check(id)->m_bCheckMode) << id;
        EXPECT_TRUE(p.Check(id)->text().isEmpty()) << id;
    }
}

// The stored minutes are matched against the beginning of the list's entries: 1 selects "15", 12
// selects "120", and 7 selects nothing. A stored 0 is replaced by 5, in the settings as well;
// other values stay stored as they were, even with no match.
TEST_F(Detect, TheRunLengthIsFoundByItsLeadingDigits) {
    struct Case {
        int minutes;
        QString selected;  // empty: none
        int stored;        // AppSettings afterwards
    } cases[] = {
        {0, "5", 5},     {5, "5", 5},   {1, "15", 1},  {12, "120", 12}, {7, "", 7},
        {3, "30", 3},    {6, "60", 6},  {120, "120", 120}, {-5, "", -5}, {2147483647, "", 2147483647},
    };
    for (const Case& c : cases) {
        AppSettings.DetectLenIndex = c.minutes;
        D& p = Make();
        const QComboBox* list = p.RunLengthList();
        // A list without a selection has index -1; it is turned into an empty text so that the
        // table can express it.
        EXPECT_EQ(list->currentIndex() >= 0 ? list->currentText() : QString(), c.selected)
            << c.minutes;
        EXPECT_EQ(AppSettings.DetectLenIndex, c.stored) << c.minutes;
        dlg.reset();
    }
}

// The stored position is cut to the last device: 5 with two devices selects 1. With no device the
// limit itself is -1, so 3 selects nothing, and a stored -1 stays unselected.
TEST_F(Detect, TheAudioDeviceIsTheStoredPositionWithinTheList) {
    struct Case {
        int stored;
        std::uint16_t count;
        int selected;
    } cases[] = {{1, 2, 1}, {5, 2, 1}, {-1, 2, -1}, {0, 0, -1}, {3, 0, -1}};
    for (const Case& c : cases) {
        AppSettings.AudioIndex = c.stored;
        graph.audioCount = c.count;
        graph.audioList = c.count ? u"Mic\nHeadset\n" : u"";
        EXPECT_EQ(Make().AudioList()->currentIndex(), c.selected) << c.stored;
        dlg.reset();
    }
}

TEST_F(Detect, DefaultFoldersAreTheDesktopsPicturesAndVideos) {
    AppSettings.PicPath.clear();
    AppSettings.VideoPath.clear();
    D& p = Make();
    EXPECT_EQ(p.m_strPicPath, QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    EXPECT_EQ(p.m_strVideoPath, QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
    // The default is also written back to the settings, so a run started without Apply finds a
    // folder there too.
    EXPECT_EQ(QString::fromStdU16String(AppSettings.VideoPath), p.m_strVideoPath);
    EXPECT_EQ(static_cast<QLineEdit*>(p.Control(D::IDC_PIC_PATH))->text(), p.m_strPicPath);
}

// Walks through one cycle: change everything, Apply, change again, Restore. The second round of
// changes is not applied and so has to vanish.
TEST_F(Detect, ApplyStoresTheSettingsAndRestoreTakesThemBack) {
    AppSettings.DetectLenIndex = 7;  // selects no run length
    D& p = Make();
    UserClick(D::IDC_DETECT_SWITCH);
    UserClick(D::IDC_AUDIO_SWITCH);
    p.AudioList()->setCurrentIndex(1);
    // The fake folder browser hands out the folders listed here, so this has to be set before
    // OnBrowse asks.
    prompts.folders = {QString::fromStdString((dir / "chosen").string())};
    // True chooses the folder for recordings, false the one for pictures.
    p.OnBrowse(true);
    p.ApplySettings();
    EXPECT_EQ(AppSettings.MotionDetect, 1);
    EXPECT_EQ(AppSettings.RecordAudio, 1);
    EXPECT_EQ(AppSettings.DetectLenIndex, 0) << "no run length selected";
    EXPECT_EQ(AppSettings.AudioIndex, 1);
    // A chosen folder is stored with a closing slash, although the browser returned it without
    // one.
    EXPECT_EQ(AppSettings.VideoPath, Wide(dir / "chosen") + u"/");
    EXPECT_EQ(prompts.folderTitles, QStringList{QString::fromUtf8("录像文件保存路径选择")});
    // Detection on, no rectangle drawn yet.
    ASSERT_EQ(graph.Names(), Names{"SetMotionDetectRect"});
    // The rectangle is the cell numbers times 80, so the -1 that marks "no cells" arrives as -80.
    EXPECT_EQ(graph.calls[0].rect, (VideoRect{-80, -80, -80, -80}));
    EXPECT_EQ(graph.calls[0].value, 1);
    // Apply also writes the file at once; the settings do not wait for the window to close.
    const std::string config = dir.Read("config.ini");
    EXPECT_NE(config.find("MotionDetect=1"), std::string::npos) << config;
    EXPECT_NE(config.find("DetectLenIndex=0"), std::string::npos);

    // Change the look, then Restore: back to what Apply stored; 0 minutes become 5.
    UserClick(D::IDC_DETECT_SWITCH);
    Drag(CellCentre(0, 0), CellCentre(1, 1));
    static_cast<QAbstractButton*>(p.Control(D::IDC_RESTORE))->click();
    EXPECT_TRUE(p.Check(D::IDC_DETECT_SWITCH)->m_bChecked);
    // Apply had stored 0 because nothing was selected. Restore reads that 0 and treats it as at
    // start-up, which gives 5.
    EXPECT_EQ(p.RunLengthList()->currentText(), "5");
    EXPECT_EQ(AppSettings.DetectLenIndex, 5);
    EXPECT_EQ(p.m_rcCells, (OsdRect{-1, -1, -1, -1})) << "the rectangle as last applied";
    EXPECT_FALSE(Enabled(D::IDC_APPLY));
}

TEST_F(Detect, WhatEnablesApply) {
    struct Case {
        const char* what;
        std::function<void(Detect&)> act;
        bool enables;
    } cases[] = {
        {"the detection switch", [](Detect& t) { t.UserClick(D::IDC_DETECT_SWITCH); }, true},
        {"the switch twice", [](Detect& t) {
             // The switch ends where it began and Apply is enabled all the same: a click counts as
             // a change without a comparison with the stored value.
             t.UserClick(D::IDC_AUDIO_SWITCH);
             t.UserClick(D::IDC_AUDIO_SWITCH);
         }, true},
        {"another run length", [](Detect& t) {
             t.Panel().RunLengthList()->setCurrentIndex(2);
             // QComboBox emits activated for a choice by the user and not for setCurrentIndex, so
             // the signal is sent by hand.
             emit t.Panel().RunLengthList()->activated(2);
         }, true},
        {"the same run length", [](Detect& t) {
             // Entry 0 is "5", which the stored 5 minutes already selected, so this stands for a
             // user picking the current entry again.
             emit t.Panel().RunLengthList()->activated(0);
         }, false},
        {"another audio device", [](Detect& t) {
             t.Panel().AudioList()->setCurrentIndex(1);
             emit t.Panel().AudioList()->activated(1);
         }, true},
        {"the same audio device", [](Detect& t) { emit t.Panel().AudioList()->activated(0); }, false},
        {"a new folder", [](Detect& t) {
             t.prompts.folders = {"/somewhere/else"};
             t.Panel().OnBrowse(false);
         }, true},
        {"the same folder", [](Detect& t) {
             t.prompts.folders = {t.Panel().m_strPicPath};
             // The panel's path now ends with a slash and the browser's answer does not. The two
             // have to compare as the same folder.
             t.Panel().m_strPicPath += "/";
             t.Panel().OnBrowse(false);
         }, false},
        {"a cancelled browser", [](Detect& t) { t.Panel().OnBrowse(false); }, false},
        {"a drawn rectangle", [](Detect& t) { t.Panel().OnLButtonDown(t.CellCentre(2, 1)); }, true},
        {"a click beside the preview", [](Detect& t) { t.Panel().OnLButtonDown({3, 200}); }, false},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh panel, since Apply stays enabled once a change was made and would
        // hide the result of the next case.
        Make();
        ASSERT_FALSE(Enabled(D::IDC_APPLY));
        c.act(*this);
        EXPECT_EQ(Enabled(D::IDC_APPLY), c.enables) << c.what;
        dlg.reset();
    }
}

TEST_F(Detect, WhileARunGoesOnOnlyItsOwnButtonWorks) {
    const std::vector<int> all{D::IDC_DETECT_SWITCH, D::IDC_AUDIO_SWITCH, D::IDC_AUDIO_DEVICE,
                               D::IDC_RUN_LENGTH,    D::IDC_VIDEO_PATH,   D::IDC_PIC_PATH,
                               D::IDC_RECORD,        D::IDC_SNAP,         D::IDC_BROWSE_VIDEO,
                               D::IDC_BROWSE_PIC,    D::IDC_APPLY,        D::IDC_RESTORE};
    for (DetectMode mode : {ModeIdle, ModeRecord, ModeSnap}) {
        D& p = Make();
        // The mode is set by hand, without starting a run, so the test covers the rule for the
        // controls and nothing else.
        p.m_nMode = mode;
        p.UpdateControlStates();
        for (int id : all) {
            // Idle enables the whole list. During a run the one button left is the one that stops
            // it.
            const bool want = mode == ModeIdle || (mode == ModeRecord && id == D::IDC_RECORD) ||
                              (mode == ModeSnap && id == D::IDC_SNAP);
            EXPECT_EQ(Enabled(id), want) << "mode " << mode << " control " << id;
        }
        dlg.reset();
    }
}

TEST_F(Detect, HitTestCellCountsWholeCellsFromThePreviewsCorner) {
    D& p = Make();
    struct Case {
        QPoint at;
        QPoint cell;
    } cases[] = {
        {{6, 5}, {0, 0}},     {{35, 34}, {0, 0}},  {{36, 35}, {1, 1}},  {{125, 94}, {3, 2}},
        {{126, 50}, {-1, -1}}, {{5, 50}, {-1, -1}}, {{50, 95}, {-1, -1}}, {{50, 4}, {-1, -1}},
    };
    // The preview covers x 6 to 125 and y 5 to 94. With 30-pixel cells (35, 34) is the last point
    // of cell (0, 0), and (126, 50) is already outside, which gives (-1, -1).
    for (const Case& c : cases) EXPECT_EQ(p.HitTestCell(c.at), c.cell) << c.at.x() << "," << c.at.y();

    // A width that is not a multiple of 4: the last columns count as a fifth.
    p.Control(D::IDC_PREVIEW)->resize(122, 91);
    // 122 / 4 still gives cells of 30 pixels, so offset 121 falls into column 4; the row is (50 -
    // 5) / 30 = 1.
    EXPECT_EQ(p.HitTestCell({6 + 121, 50}), QPoint(4, 1));
    EXPECT_EQ(p.HitTestCell({50, 5 + 90}), QPoint(1, 3));
    p.OnLButtonDown({6 + 121, 5 + 90});
    UserClick(D::IDC_DETECT_SWITCH);
    graph.calls.clear();
    p.ApplySettings();
    ASSERT_EQ(graph.Names(), Names{"SetMotionDetectRect"});
    // The click hit cell (4, 3), so the cells run from 4, 3 to 5, 4, and times 80 that is 320,
    // 240, 400, 320.
    EXPECT_EQ(graph.calls[0].rect, (VideoRect{320, 240, 400, 320}));
}

TEST_F(Detect, DraggingChoosesTheCellsBetweenTheAnchorAndThePointer) {
    D& p = Make();
    Drag(CellCentre(3, 2), CellCentre(1, 0));
    // The right and bottom cells are exclusive: columns 1 to 3 and rows 0 to 2 are kept as 1, 0,
    // 4, 3. The anchor's cell stays included even when the pointer moves up and to the left of it.
    EXPECT_EQ(p.m_rcCells, (OsdRect{1, 0, 4, 3}));
    Drag(CellCentre(1, 0), CellCentre(3, 2));
    EXPECT_EQ(p.m_rcCells, (OsdRect{1, 0, 4, 3})) << "the opposite drag, the same cells";
    // The grid's frame in the preview's coordinates, over the preview on screen.
    EXPECT_EQ(p.Grid().m_rcFrame, (OsdRect{30, 0, 120, 90}));
    EXPECT_TRUE(p.Grid().isVisible());
    EXPECT_EQ(p.Grid().geometry(),
              QRect(p.Control(D::IDC_PREVIEW)->mapToGlobal(QPoint(0, 0)), QSize(120, 90)));

    // Only the left button alone drags; outside the preview nothing changes.
    p.OnMouseMove(CellCentre(0, 0), Qt::LeftButton, Qt::ShiftModifier);
    p.OnMouseMove(CellCentre(0, 0), Qt::LeftButton | Qt::RightButton, Qt::NoModifier);
    // A move outside the preview keeps the last rectangle; it is neither cleared nor cut to the
    // border.
    p.OnMouseMove({3, 300}, Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(p.m_rcCells, (OsdRect{1, 0, 4, 3}));
    // Nor while a run goes on.
    p.m_nMode = ModeRecord;
    Drag(CellCentre(0, 0), CellCentre(0, 0));
    EXPECT_EQ(p.m_rcCells, (OsdRect{1, 0, 4, 3}));
}

// --- recording ---

TEST_F(Detect, APlainRecordingRunsUntilRecordIsPressedAgain) {
    D& p = Make();
    p.OnRecord();
    // The video window is set after the recording has started, and again after the preview
    // restarts below, since both calls come with a new place for the picture.
    ASSERT_EQ(graph.Names(), (Names{"RunRecord", "SetVideoWindow"}));
    EXPECT_EQ(QString::fromStdU16String(graph.calls[0].path).toStdString(), Stamp());
    EXPECT_EQ(graph.calls[0].value, 1) << "reserved 0, quality 1";
    EXPECT_EQ(graph.withSound, 0);
    EXPECT_TRUE(fs::is_directory(dir / "videos")) << "the folder is made";
    EXPECT_EQ(p.Mode(), ModeRecord);
    EXPECT_TRUE(p.Check(D::IDC_RECORD)->m_bChecked);
    EXPECT_TRUE(p.StatusText().isVisible());
    EXPECT_EQ(p.StatusText().Text(), "Record");
    EXPECT_FALSE(p.CountdownText().isVisible());
    // Five minutes are stored as the run length, yet no clock runs: the length applies to runs
    // with motion detection, which is off here.
    EXPECT_FALSE(p.ClockRunning() || p.PollRunning()) << "no run length";

    graph.calls.clear();
    p.OnSnap();
    EXPECT_TRUE(graph.calls.empty()) << "Snap is ignored while recording";
    p.OnRecord();
    // Stopping first ends the file, then restarts the preview and gives it its window, and last
    // switches detection and picture taking off, even though this run used neither.
    EXPECT_EQ(graph.Names(), (Names{"StopRecord", "RunPreview", "SetVideoWindow",
                                    "StartMotionDetect", "StopMotionDetectCapturePic"}));
    // The value 0 turns detection off; the same call with 1 turns it on.
    EXPECT_EQ(graph.calls[3].value, 0);
    EXPECT_EQ(p.Mode(), ModeIdle);
    EXPECT_FALSE(p.Check(D::IDC_RECORD)->m_bChecked);
    EXPECT_FALSE(p.StatusText().isVisible());
    EXPECT_TRUE(Enabled(D::IDC_APPLY)) << "the controls are back, Apply with them";
}

// The switch takes effect when it is applied: the first recording ignores the click, the second,
// after Apply, has sound.
TEST_F(Detect, SoundNeedsTheAppliedSwitchAndTheStoredDevice) {
    AppSettings.AudioIndex = 1;
    D& p = Make();
    UserClick(D::IDC_AUDIO_SWITCH);  // not applied: no sound
    p.OnRecord();
    EXPECT_EQ(graph.withSound, 0);
    // Ends the first recording, because the same button starts and stops; settings are then
    // applied at rest.
    p.OnRecord();
    p.ApplySettings();
    graph.calls.clear();
    p.OnRecord();
    // The device has to be chosen before RunRecord, which starts the recording with sound. The
    // value checked below is the stored position 1.
    EXPECT_EQ(graph.Names(), (Names{"SetAudioDevice", "RunRecord", "SetVideoWindow"}));
    EXPECT_EQ(graph.calls[0].value, 1);
    EXPECT_EQ(graph.withSound, 1);
}

TEST_F(Detect, AStopThatFailsSkipsThePreviewRestart) {
    D& p = Make();
    p.OnRecord();
    graph.stopResult = 0;
    graph.calls.clear();
    p.OnRecord();
    // Compared with a normal stop, RunPreview is missing. The rest still happens, so a failed stop
    // does not leave the panel stuck in the recording mode.
    EXPECT_EQ(graph.Names(), (Names{"StopRecord", "SetVideoWindow", "StartMotionDetect",
                                    "StopMotionDetectCapturePic"}));
    EXPECT_EQ(p.Mode(), ModeIdle);
}

TEST_F(Detect, ARecordingThatCannotStartSaysSoAndChangesNothing) {
    D& p = MakeDetecting();
    graph.recordResult = 0;
    graph.calls.clear();
    // A real click inverts the check mark before the panel learns that the recording failed, so
    // the panel has to take the mark back itself.
    UserClick(D::IDC_RECORD);  // the button's own click handling checks it first
    // The video window is set even after the failure, while no pause or detection call follows.
    EXPECT_EQ(graph.Names(), (Names{"RunRecord", "SetVideoWindow"}));
    EXPECT_EQ(prompts.messages, QStringList{QString::fromUtf8("录像失败")});
    EXPECT_EQ(p.Mode(), ModeIdle);
    EXPECT_FALSE(p.Check(D::IDC_RECORD)->m_bChecked) << "the button does not stay pressed";
    EXPECT_FALSE(p.ClockRunning() || p.PollRunning());
    EXPECT_FALSE(p.StatusText().isVisible());
    EXPECT_TRUE(Enabled(D::IDC_SNAP) && Enabled(D::IDC_DETECT_SWITCH));
}

// The recording is started and paused right away, and the motion watch is set up after that. The
// file thus exists from the beginning, but is paused until the poll reports motion.
TEST_F(Detect, WithDetectionARecordingStartsPausedAndWatches) {
    D& p = MakeDetecting();
    Drag(CellCentre(1, 1), CellCentre(2, 2));
    graph.calls.clear();
    p.OnRecord();
    EXPECT_EQ(graph.Names(),
              (Names{"RunRecord", "SetVideoWindow", "PauseRecord", "SetMotionDetectLevel",
                     "SetMotionDetectFre", "StartMotionDetect", "SetMotionDetectRect"}));
    EXPECT_EQ(graph.calls[2].value, 1);
    EXPECT_EQ(graph.calls[3].value, 1);
    EXPECT_EQ(graph.calls[4].value, 100);
    EXPECT_EQ(graph.calls[5].value, 1);
    // Cells (1, 1) to (2, 2) are 1, 1, 3, 3 with exclusive ends, and times 80 give 80, 80, 240,
    // 240. They were drawn after Apply, so the run takes the rectangle on show and not the applied
    // one.
    EXPECT_EQ(graph.calls[6].rect, (VideoRect{80, 80, 240, 240})) << "the cells being edited";
    EXPECT_EQ(p.StatusText().Text(), "Pause");
    EXPECT_TRUE(p.ClockRunning() && p.PollRunning());
    EXPECT_EQ(p.m_nElapsedMs, 0u);
}

// One poll tick after another during a motion-controlled recording.
TEST_F(Detect, QuietPausesAfterTenSecondsAndMotionResumes) {
    D& p = MakeDetecting();
    p.OnRecord();
    struct Tick {
        int motion;
        const char* call;  // the pause call of this tick, "" for none
        const char* status;
    };
    std::vector<Tick> ticks;
    // The status is "Pause" from the first tick because the recording started paused; no call is
    // made while the quiet count is within ten.
    for (int i = 0; i < 10; ++i) ticks.push_back({0, "", "Pause"});  // up to 10 s: quiet is fine
    ticks.push_back({0, "PauseRecord 1", "Pause"});                  // 11 s
    ticks.push_back({0, "PauseRecord 1", "Pause"});                  // and every quiet tick after
    ticks.push_back({1, "PauseRecord 0", "Record"});                 // motion resumes
    ticks.push_back({1, "PauseRecord 0", "Record"});                 // and again while it lasts
    ticks.push_back({0, "", "Record"});                              // the quiet count starts anew
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        graph.calls.clear();
        // The fake graph gets exactly one answer for this tick, so a second query in the same tick
        // would not find the motion flag again.
        graph.motion = {ticks[i].motion};
        p.OnMotionPollTick();
        std::string call;
        for (const auto& c : graph.calls)
            if (c.name == "PauseRecord") call = "PauseRecord " + std::to_string(c.value);
        // The poll has to read the detector before it decides about pausing, so this call comes
        // first in each tick.
        EXPECT_EQ(graph.calls.front().name, "GetMotionDetectResult");
        EXPECT_EQ(graph.calls.front().value, ticks[i].motion) << "the result was cleared first";
        EXPECT_EQ(call, ticks[i].call) << "tick " << i + 1;
        EXPECT_EQ(p.StatusText().Text(), ticks[i].status) << "tick " << i + 1;
    }
}

// The panel goes by the result of the pause call. As nothing was paused, motion finds nothing to
// resume and sends no PauseRecord.
TEST_F(Detect, AFailedPauseMeansNoResume) {
    D& p = MakeDetecting();
    graph.pauseResult = 0;
    p.OnRecord();
    EXPECT_EQ(p.StatusText().Text(), "Record") << "the pause failed";
    graph.calls.clear();
    graph.motion = {1};
    p.OnMotionPollTick();
    EXPECT_EQ(graph.Names(), Names{"GetMotionDetectResult"});
}

TEST_F(Detect, TheClockCountsDownAndEndsTheRun) {
    struct Case {
        int minutes;
        DetectMode mode;
    } cases[] = {{1, ModeRecord}, {1, ModeSnap}, {0, ModeRecord}, {0, ModeSnap}};
    for (const Case& c : cases) {
        D& p = MakeDetecting();
        // Set after the panel was made and without Apply: the run takes its length from the
        // settings at the moment it starts, not from the list on show.
        AppSettings.DetectLenIndex = c.minutes;
        if (c.mode == ModeRecord) p.OnRecord(); else p.OnSnap();
        ASSERT_EQ(p.Mode(), c.mode);
        // One minute takes 60 ticks. A length of 0 still takes one, because the end is checked in
        // the tick and not at the start.
        const int ticks = std::max(1, c.minutes * 60);
        for (int t = 1; t <= ticks; ++t) {
            graph.calls.clear();
            p.OnClockTick();
            if (t < ticks) {
                // The text shows the seconds left after the tick, so it reads 59 after the first
                // and 1 after the last but one.
                ASSERT_EQ(p.CountdownText().Text(), QString::number(c.minutes * 60 - t));
                ASSERT_TRUE(p.CountdownText().isVisible());
                ASSERT_EQ(p.Mode(), c.mode) << t;
            }
        }
        // The last tick shows what is left, then ends the run.
        EXPECT_EQ(p.Mode(), ModeIdle) << c.minutes;
        EXPECT_FALSE(p.ClockRunning() || p.PollRunning());
        EXPECT_FALSE(p.CountdownText().isVisible());
        const Names n = graph.Names();
        // The stop call must appear exactly once in the last tick, which also rules out a run that
        // ends itself twice.
        EXPECT_EQ(std::count(n.begin(), n.end(), c.mode == ModeRecord ? "StopRecord"
                                                                      : "StopMotionDetectCapturePic"),
                  1);
        EXPECT_FALSE(p.Check(c.mode == ModeRecord ? D::IDC_RECORD : D::IDC_SNAP)->m_bChecked);
        dlg.reset();
    }
}

TEST_F(Detect, AHugeRunLengthFromTheFileNeitherEndsAtOnceNorWraps) {
    D& p = MakeDetecting();
    // 35791395 minutes are 2147483700 seconds, which is already beyond a signed 32-bit number.
    // After 60 ticks 2147483640 are left, and the countdown has to show just that.
    AppSettings.DetectLenIndex = 35791395;  // in milliseconds beyond 32 bits
    p.OnRecord();
    for (int t = 0; t < 60; ++t) p.OnClockTick();
    EXPECT_EQ(p.Mode(), ModeRecord);
    EXPECT_EQ(p.CountdownText().Text(), "2147483640");
}

// --- snapshots ---

TEST_F(Detect, ASingleSnapshotIsOneJpegAndAFlash) {
    D& p = Make();
    p.m_strPicPath += "/";  // a chosen folder ends with "/", a default one does not
    p.OnSnap();
    // Detection is off, so a snapshot is a single call and the panel does not enter the snapshot
    // mode.
    ASSERT_EQ(graph.Names(), Names{"CapturePicture"});
    EXPECT_EQ(QString::fromStdU16String(graph.calls[0].path).toStdString(),
              (dir / "pics" / "20070815143005.jpg").string());
    EXPECT_EQ(graph.calls[0].value, 80) << "JPEG, quality 80";
    EXPECT_EQ(p.Mode(), ModeIdle);
    EXPECT_FALSE(p.Check(D::IDC_SNAP)->m_bChecked);
    EXPECT_EQ(p.StatusText().Text(), "Snap");
    EXPECT_TRUE(p.StatusText().isVisible());
    // The text hides itself after a second, because no run follows that would take it down.
    EXPECT_EQ(p.StatusText().m_nAutoHideMs, 1000);
    EXPECT_TRUE(p.StatusText().HideTimerActive());
    p.OnSnap();
    EXPECT_EQ(graph.calls[1].path, graph.calls[0].path) << "two in one second: one name";
}

TEST_F(Detect, ASnapshotSeriesRunsOnMotionUntilSnapAgain) {
    D& p = MakeDetecting();
    graph.calls.clear();
    p.OnSnap();
    // The detector is set up and started before the picture taking that depends on it; the
    // rectangle comes last, as it does for a recording.
    EXPECT_EQ(graph.Names(), (Names{"SetMotionDetectLevel", "SetMotionDetectFre",
                                    "StartMotionDetect", "StartMotionDetectSnap",
                                    "StartMotionDetectCapturePic", "SetMotionDetectRect"}));
    // A series passes the folder, where a single snapshot passes a complete file name.
    EXPECT_EQ(QString::fromStdU16String(graph.calls[4].path), p.m_strPicPath);
    EXPECT_EQ(graph.calls[4].value, 80);
    EXPECT_EQ(p.Mode(), ModeSnap);
    EXPECT_TRUE(p.Check(D::IDC_SNAP)->m_bChecked);
    EXPECT_EQ(p.StatusText().Text(), "Snap");
    EXPECT_EQ(p.StatusText().m_nAutoHideMs, 0) << "the series' status stays";

    // One answer for each of the two polls below: motion, then quiet.
    graph.motion = {1, 0};
    p.OnMotionPollTick();
    EXPECT_EQ(p.StatusText().Text(), "Snap");
    // Motion shows "Snap" for a second and quiet shows "Pause", so the period set by one text must
    // not be taken for a fixed setting.
    EXPECT_EQ(p.StatusText().m_nAutoHideMs, 1000);
    p.OnMotionPollTick();
    EXPECT_EQ(p.StatusText().Text(), "Pause");

    graph.calls.clear();
    p.OnRecord();
    EXPECT_TRUE(graph.calls.empty()) << "Record is ignored during a series";
    p.OnSnap();
    // No file is open and the preview kept running, so unlike a recording a series ends without
    // StopRecord and RunPreview.
    EXPECT_EQ(graph.Names(), (Names{"StartMotionDetect", "StopMotionDetectCapturePic"}));
    EXPECT_EQ(p.Mode(), ModeIdle);
}

// --- the panel hidden and shown ---

TEST_F(Detect, AHiddenPanelShowsNothingAndShowsTheLastTextsAgain) {
    D& p = MakeDetecting();
    p.OnRecord();
    // Five minutes are 300 seconds, so this tick puts "299" on show before the panel is hidden.
    p.OnClockTick();
    static_cast<QAbstractButton*>(dlg->Control(CLumoraDlg::IDC_EFFECT))->click();
    EXPECT_FALSE(p.StatusText().isVisible() || p.CountdownText().isVisible() || p.Grid().isVisible());
    graph.motion = {1};
    p.OnMotionPollTick();  // resumes, silently
    // This second brings the time left to 298, but the text must keep its 299 while the panel is
    // hidden.
    p.OnClockTick();
    EXPECT_FALSE(p.StatusText().isVisible() || p.CountdownText().isVisible());
    EXPECT_EQ(p.CountdownText().Text(), "299") << "unchanged while hidden";
    EXPECT_EQ(p.Mode(), ModeRecord) << "the run goes on";
    static_cast<QAbstractButton*>(dlg->Control(CLumoraDlg::IDC_DETECT))->click();
    EXPECT_TRUE(p.StatusText().isVisible() && p.CountdownText().isVisible());
}

TEST_F(Detect, APlainRecordingShownAgainBringsNoEmptyOrStaleCountdown) {
    // Leaves a "0" behind from a series that ran out, then starts a recording that has no
    // countdown. Showing the panel again must not bring that old "0" back.
    D& p = MakeDetecting();
    AppSettings.DetectLenIndex = 0;
    p.OnSnap();
    p.OnClockTick();  // shows "0" and ends the series
    ASSERT_EQ(p.Mode(), ModeIdle);
    UserClick(D::IDC_DETECT_SWITCH);
    // Needed after the click: without Apply the next recording would still run with detection and
    // have a countdown.
    p.ApplySettings();
    p.OnRecord();  // a plain recording: no countdown
    static_cast<QAbstractButton*>(dlg->Control(CLumoraDlg::IDC_EFFECT))->click();
    static_cast<QAbstractButton*>(dlg->Control(CLumoraDlg::IDC_DETECT))->click();
    EXPECT_TRUE(p.StatusText().isVisible());
    EXPECT_EQ(p.StatusText().Text(), "Record");
    EXPECT_FALSE(p.CountdownText().isVisible());
}

TEST_F(Detect, ClosingTheWindowEndsARecordingFirst) {
    D& p = Make();
    p.OnRecord();
    graph.calls.clear();
    dlg->close();
    const Names n = graph.Names();
    ASSERT_FALSE(n.empty());
    // The recording has to be ended before any other graph call of the closing window, so that the
    // file is finished while the graph is still in use.
    EXPECT_EQ(n.front(), "StopRecord");
    EXPECT_EQ(dlg->DetectionPanel(), nullptr);
}

// --- what the graph reports ---

// The main window reads the graph's events from its start, on its own timer;
// the panel, hidden or not, acts on them from there at the timer's ticks.
TEST_F(Detect, ThePanelGetsTheGraphsEventsFromTheMainWindowsPump) {
    D& p = Make();
    EXPECT_TRUE(dlg->GraphEvents().Running());
    p.OnRecord();
    static_cast<QAbstractButton*>(dlg->Control(CLumoraDlg::IDC_EFFECT))->click();
    prompts.messages.clear();
    // The event is put into the graph and no tick is called by hand; it has to reach the hidden
    // panel through the timers alone.
    graph.events = {{GraphEvent::CameraLost, 0}};
    // The deadline bounds the wait: if the event does not arrive within ten seconds, the loop ends
    // and the checks below fail instead of the test hanging.
    const QDeadlineTimer patience(10000);
    while (prompts.messages.isEmpty() && !patience.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(graph.events.empty());
    EXPECT_EQ(prompts.messages, QStringList{QString::fromUtf8("录像已停止：摄像头已断开")});
    EXPECT_EQ(p.Mode(), ModeIdle) << "a run goes on while the panel is hidden, and ends so";
}

// The one reader tells whether the camera is away: unplugged, or stopped on a
// stall (which the graph waits out in the same way), until it is back.
TEST(GraphEvents, TellWhetherTheCameraIsAway) {
    RecordingGraph graph;
    CGraphEvents events(graph);
    std::vector<bool> told;
    // Collects the signal, which is expected on a change of state and not for every event.
    QObject::connect(&events, &CGraphEvents::cameraAway, [&](bool away) { told.push_back(away); });
    struct Case {
        const char* name;
        GraphEvent code;
        int param;
        bool away;
    };
    const Case cases[] = {
        {"a picture not written", GraphEvent::SnapshotFailed, kResultDiskFull, false},
        {"gone", GraphEvent::CameraLost, 0, true},
        {"back", GraphEvent::CameraLost, 1, false},
        {"stopped on a stall", GraphEvent::VideoStopped, kResultTimeout, true},
        {"back again", GraphEvent::CameraLost, 1, false},
        {"stopped for another reason", GraphEvent::VideoStopped, kResultAccessDenied, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        graph.events = {{c.code, c.param}};
        GraphEvent code{};
        int param = 0;
        // No Pump() precedes this and no event loop runs here, so Take has to fetch from the graph
        // itself.
        ASSERT_TRUE(events.Take(&code, &param));
        // Noticing the camera's state must not use the event up; the panel still needs it to end a
        // run.
        EXPECT_EQ(std::pair(code, param), std::pair(c.code, c.param)) << "kept for the panel";
        EXPECT_EQ(events.CameraAway(), c.away);
    }
    // Six events give four signals: the unwritten picture and the stop for lack of access leave
    // the state as it was.
    EXPECT_EQ(told, (std::vector<bool>{true, false, true, false}));
    // A panel that never takes them costs a bounded list; the newest stay.
    for (int i = 0; i < 200; ++i) graph.events.push_back({GraphEvent::SnapshotFailed, i});
    events.Pump();
    GraphEvent code{};
    int param = 0, kept = 0;
    while (events.Take(&code, &param)) ++kept;
    EXPECT_EQ(kept, static_cast<int>(CGraphEvents::kMaxKept));
    // The events are numbered 0 to 199 and taken in order, so ending on 199 shows that the oldest
    // were dropped to keep the limit.
    EXPECT_EQ(param, 199);
}

// What each event does to each run: whether the run ends, and the one message.
TEST_F(Detect, WhatEachGraphEventDoesToARun) {
    enum Run { kIdle, kRecord, kDetectRecord, kSeries };
    struct Case {
        const char* name;
        Run run;
        GraphEvent code;
        int param;
        // Tells whether the run is over afterwards; for the idle cases it is false, as there is
        // nothing to end.
        bool ends;
        const char* message;  // empty: none
    };
    const Case cases[] = {
        {"disk full", kRecord, GraphEvent::RecordingFailed, kResultDiskFull, true,
         "录像已停止：磁盘已满"},
        {"write failed, detecting", kDetectRecord, GraphEvent::RecordingFailed,
         static_cast<int>(0x80004005u), true, "录像已停止：文件无法写入"},
        {"camera gone", kRecord, GraphEvent::CameraLost, 0, true, "录像已停止：摄像头已断开"},
        {"camera gone, series", kSeries, GraphEvent::CameraLost, 0, true,
         "拍照已停止：摄像头已断开"},
        {"camera back", kRecord, GraphEvent::CameraLost, 1, false, ""},
        {"pictures stopped", kDetectRecord, GraphEvent::VideoStopped, static_cast<int>(0x80040211u),
         true, "录像已停止：摄像头没有画面"},
        {"microphone gone: silence", kRecord, GraphEvent::AudioLost, 0, false, ""},
        {"a late failure of a file", kIdle, GraphEvent::RecordingFailed, kResultDiskFull, false,
         ""},
        {"camera gone, nothing runs", kIdle, GraphEvent::CameraLost, 0, false, ""},
        {"a picture, no permission", kIdle, GraphEvent::SnapshotFailed, kResultAccessDenied, false,
         "拍照失败：没有写入权限"},
        {"a picture, no folder", kIdle, GraphEvent::SnapshotFailed, kResultPathNotFound, false,
         "拍照失败：文件夹无法创建"},
        {"a series' picture, disk full", kSeries, GraphEvent::SnapshotFailed, kResultDiskFull, true,
         "拍照已停止：磁盘已满"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D& p = c.run == kDetectRecord || c.run == kSeries ? MakeDetecting() : Make();
        if (c.run == kSeries)
            p.OnSnap();
        else if (c.run != kIdle)
            p.OnRecord();
        // Remembered before the event, so that cases which end nothing can be checked against the
        // mode they started in, idle included.
        const DetectMode running = p.Mode();
        prompts.messages.clear();
        graph.calls.clear();
        graph.events = {{c.code, c.param}};
        // The tick is called directly, so the event is handled here and not at some later turn of
        // the timer.
        p.OnGraphEventTick();
        EXPECT_TRUE(graph.events.empty());
        const QStringList expected =
            *c.message ? QStringList{QString::fromUtf8(c.message)} : QStringList{};
        EXPECT_EQ(prompts.messages, expected);
        EXPECT_EQ(p.Mode(), c.ends ? ModeIdle : running);
        if (!c.ends) {
            // An event that does not end the run must not touch the graph at all: a lost
            // microphone or a camera that is back leaves the recording alone.
            EXPECT_TRUE(graph.calls.empty());
            continue;
        }
        const Names n = graph.Names();
        if (running == ModeRecord) {
            // Stops the test before the two index accesses below when the list is too short.
            ASSERT_GE(n.size(), 2u);
            EXPECT_EQ(n[0], "StopRecord");
            // The preview is restarted even after a failure, so the user gets the picture back as
            // far as the graph can give it.
            EXPECT_EQ(n[1], "RunPreview");
        }
        EXPECT_NE(std::find(n.begin(), n.end(), "StopMotionDetectCapturePic"), n.end());
        EXPECT_FALSE(p.StatusText().isVisible() || p.CountdownText().isVisible());
        EXPECT_TRUE(p.StatusText().Text().isEmpty() && p.CountdownText().Text().isEmpty())
            << "showing the panel again brings no stale text back";
        EXPECT_FALSE(p.ClockRunning() || p.PollRunning());
        EXPECT_FALSE(p.Check(D::IDC_RECORD)->m_bChecked || p.Check(D::IDC_SNAP)->m_bChecked);
        // With the run over the controls have to be usable again, so that the user can start anew
        // without reopening the panel.
        EXPECT_TRUE(Enabled(D::IDC_RECORD) && Enabled(D::IDC_SNAP) && Enabled(D::IDC_APPLY));
    }
}

TEST_F(Detect, ManyEventsAtOnceMakeOneMessage) {
    D& p = Make();
    p.OnRecord();
    // The first event ends the recording and supplies the message. The other two are taken in the
    // same tick and must not open a second and a third box about one mishap.
    graph.events = {{GraphEvent::RecordingFailed, kResultDiskFull},
                    {GraphEvent::CameraLost, 0},
                    {GraphEvent::SnapshotFailed, kResultDiskFull}};
    p.OnGraphEventTick();
    EXPECT_EQ(prompts.messages, QStringList{QString::fromUtf8("录像已停止：磁盘已满")});
    EXPECT_EQ(p.Mode(), ModeIdle);
    EXPECT_TRUE(graph.events.empty());
}

TEST_F(Detect, EventsThatComeWhileAMessageShowsWaitForIt) {
    D& p = Make();
    p.OnRecord();
    graph.events = {{GraphEvent::RecordingFailed, kResultDiskFull}};
    // The message box runs its own loop, in which the timer goes on firing.
    prompts.onMessage = [&] {
        graph.events = {{GraphEvent::SnapshotFailed, kResultDiskFull}};
        // The nested tick must return without taking the event; otherwise a second box would open
        // on top of the first.
        p.OnGraphEventTick();
    };
    p.OnGraphEventTick();
    // Removed before the next tick, whose own message would otherwise queue another event and
    // change the counts.
    prompts.onMessage = nullptr;
    EXPECT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(graph.events.size(), 1u) << "taken at the next tick";
    p.OnGraphEventTick();
    EXPECT_EQ(prompts.messages.size(), 2);
}

TEST_F(Detect, ASnapshotThatCannotEvenBeAskedForSaysSo) {
    D& p = Make();
    // The request itself fails here, whereas SnapshotFailed reports a picture that was accepted
    // and could not be written later.
    graph.captureResult = 0;
    p.OnSnap();
    EXPECT_EQ(prompts.messages, QStringList{QString::fromUtf8("拍照失败：文件无法写入")});
    EXPECT_FALSE(p.StatusText().isVisible()) << "no \"Snap\" for a picture never taken";
}

TEST_F(Detect, ARecordingStoppedByTheGraphBringsThePanelToRest) {
    D& p = MakeDetecting();
    p.OnRecord();
    p.OnClockTick();
    // Calls the panel's own handler with a ready reason, bypassing the events, so the wording in
    // front of the reason is the handler's.
    p.OnRecordingStopped(QString::fromUtf8("磁盘已满"));
    EXPECT_EQ(p.Mode(), ModeIdle);
    EXPECT_FALSE(p.ClockRunning());
    EXPECT_FALSE(p.StatusText().isVisible() || p.CountdownText().isVisible());
    EXPECT_EQ(prompts.messages, QStringList{QString::fromUtf8("录像已停止：磁盘已满")});
    EXPECT_TRUE(Enabled(D::IDC_RECORD) && Enabled(D::IDC_APPLY));
    // The run is already over, so a second report of the same stop must stay silent.
    p.OnRecordingStopped(QString::fromUtf8("磁盘已满"));
    EXPECT_EQ(prompts.messages.size(), 1) << "nothing ran: nothing to say";
}

// --- files ---

TEST_F(Detect, EnsureDirectoryMakesEveryMissingFolder) {
    const QString deep = QString::fromStdString((dir / "a" / "b" / "c").string());
    // Three levels are missing and the path ends with a slash; both have to be coped with, as
    // chosen folders are kept with that slash.
    EXPECT_TRUE(D::EnsureDirectory(deep + "/"));
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    EXPECT_TRUE(D::EnsureDirectory(deep)) << "an existing folder";
    EXPECT_FALSE(D::EnsureDirectory("Videos")) << "no parent to make it in";
    dir.Write("file", "x");
    // The parent exists but is a file, so no folder can be made below it and the call has to
    // report failure.
    EXPECT_FALSE(D::EnsureDirectory(QString::fromStdString((dir / "file" / "sub").string())));
}

// --- the preview beside the window ---

TEST_F(Detect, ThePreviewWindowCanBeSwitchedOffFromTheMenuAndTheVideoFollows) {
    dlg = std::make_unique<CLumoraDlg>(graph);
    dlg->SetPanelFactories({}, [this](CLumoraDlg& main) -> std::unique_ptr<DetectPanel> {
        return std::make_unique<D>(graph, main);
    });
    auto preview = std::make_unique<QWidget>(nullptr, Qt::Tool);
    // The window takes over the widget with the call below; this plain pointer serves the checks
    // and does not own anything.
    QWidget* beside = preview.get();
    dlg->AttachPreview(std::move(preview), VideoRect{2, 2, 322, 242});
    dlg->show();
    ASSERT_TRUE(beside->isVisible());
    EXPECT_EQ(graph.calls.back().owner, beside);

    const auto toggle = [&] {
        // The menu is built anew for each toggle and destroyed when the lambda returns, after the
        // action was triggered.
        std::unique_ptr<QMenu> menu = dlg->MakeWindowMenu();
        for (QAction* a : menu->actions())
            if (a->data().toInt() == CLumoraDlg::ID_PREVIEW_WINDOW) return a->trigger();
        FAIL() << "no preview item";
    };
    graph.calls.clear();
    toggle();
    EXPECT_FALSE(beside->isVisible());
    EXPECT_FALSE(dlg->PreviewWindowOn());
    ASSERT_EQ(graph.Names(), Names{"SetVideoWindow"});
    EXPECT_EQ(graph.calls[0].owner, dlg.get()) << "no window shows the video";

    // The detection tab takes the video; leaving it hands it back.
    static_cast<QAbstractButton*>(dlg->Control(CLumoraDlg::IDC_DETECT))->click();
    // The panel owns the video while its tab is open, whether or not the preview window is
    // switched on.
    EXPECT_EQ(graph.calls.back().owner, dlg->DetectionPanel());
    // Switching on is remembered at once, but the window must wait to appear until the panel gives
    // the video up.
    toggle();  // on again: the panel keeps the video while its tab shows
    EXPECT_TRUE(dlg->PreviewWindowOn());
    EXPECT_FALSE(beside->isVisible()) << "it would show nothing";
    EXPECT_EQ(graph.calls.back().owner, dlg->DetectionPanel());
    static_cast<QAbstractButton*>(dlg->Control(CLumoraDlg::IDC_MAGICAL))->click();
    EXPECT_TRUE(beside->isVisible());
    EXPECT_EQ(graph.calls.back().owner, beside);
    // The video returns to the rectangle passed to AttachPreview, 320 x 240 at (2, 2), not to the
    // panel's.
    EXPECT_EQ(graph.calls.back().rect, (VideoRect{2, 2, 322, 242}));

    toggle();
    dlg->close();
    // Closing the window writes the choice to the file, after the toggle above switched the
    // preview off.
    EXPECT_NE(dir.Read("config.ini").find("PreviewWindow=0"), std::string::npos);
    // Stands for the value a next start would find in the settings; the file is not read back
    // here.
    AppSettings.PreviewWindow = 0;
    dlg = std::make_unique<CLumoraDlg>(graph);
    auto second = std::make_unique<QWidget>(nullptr, Qt::Tool);
    // The first preview went with the first window, so the pointer has to be moved to the new one
    // before it is used again.
    beside = second.get();
    dlg->AttachPreview(std::move(second), VideoRect{2, 2, 322, 242});
    dlg->show();
    EXPECT_FALSE(beside->isVisible()) << "the choice holds at the next start";
}

}  // namespace
