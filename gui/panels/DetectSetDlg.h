#pragma once
// The detection panel in the main window's panel area: a small live preview
// with the watched rectangle over it, the Record and Snap buttons, the motion
// detection and sound switches, the run length, the audio device and the
// folders for recordings and snapshots. Settings reach AppSettings and
// config.ini through Apply only; Restore reloads them.
//
// What Record and Snap start (DetectRun.cpp): plain recordings; recordings
// that run while something moves, pause after more than 10 quiet seconds and
// end after the run length; single snapshots; and snapshot series taken by
// the graph on motion until Snap is pressed again or the run length ends. The
// state shows in two texts over the preview: the status ("Record", "Pause",
// "Snap") and, while detection runs, the seconds left.
//
// What the graph reports (GetGraphEvent) is polled by the panel's event
// timer: a recording or series the graph can no longer serve comes to rest,
// and a picture that could not be written is told, each in one message.
//
// User-interface thread only; the three timers are this window's timers.
#include <QBasicTimer>
#include <QDateTime>
#include <QPoint>
#include <QRect>
#include <QString>
#include <functional>

#include "controls/Osd.h"
#include "shell/GraphApi.h"
#include "shell/LumoraDlg.h"

class CBmpButton;
class CColorStatic;
class CFlatCheck;
class QComboBox;
class QLineEdit;

enum DetectMode { ModeIdle = 0, ModeRecord = 1, ModeSnap = 2 };

class CDetectSetDlg final : public DetectPanel {
    Q_OBJECT
  public:
    // The panel's dialog: 87 x 308 dialog units.
    static constexpr int kTemplateWidth = 87;
    static constexpr int kTemplateHeight = 308;

    enum : int {
        IDC_APPLY = 1,
        IDC_RESTORE = 2,
        IDC_SNAP = 1041,
        IDC_RECORD = 1042,
        IDC_RUN_LENGTH = 1043,
        IDC_AUDIO_DEVICE = 1044,
        IDC_PIC_PATH = 1047,
        IDC_BROWSE_PIC = 1048,
        IDC_VIDEO_PATH = 1049,
        IDC_BROWSE_VIDEO = 1050,
        IDC_PREVIEW = 1051,
        IDC_DETECT_SWITCH = 1054,
        IDC_AUDIO_SWITCH = 1055,
    };

    // Timers of the panel.
    static constexpr int TIMER_DETECT_CLOCK = 200;
    static constexpr int TIMER_MOTION_POLL = 300;
    static constexpr int TIMER_GRAPH_EVENTS = 400;
    static constexpr int kTickMs = 1000;
    // A motion-controlled recording pauses after this much quiet.
    static constexpr int kQuietMs = 10000;
    // Each grid cell stands for this many pixels of the 320 x 240 picture.
    static constexpr int kCellPixels = 80;
    static constexpr int kGridColumns = 4;
    static constexpr int kGridRows = 3;

    // Made as a child of the main window; the window moves it into its panel area.
    CDetectSetDlg(GraphApi& graph, CLumoraDlg& main);
    ~CDetectSetDlg() override;

    // --- what the main window asks ---
    void LoadPanelSkin() override;
    void ShowOverlays(bool show) override;
    void FollowOwner() override;
    void TakeVideo(bool take) override;
    void StopActivity() override;

    // --- settings ---
    void ReloadSettings();
    void ApplySettings();
    void UpdateControlStates();
    // The folder browsers; `video` chooses the recording folder.
    void OnBrowse(bool video);

    // --- the watched rectangle ---
    // The grid cell under a point of the panel, or none (-1, -1).
    QPoint HitTestCell(QPoint point) const;
    void PositionGrid();
    void OnLButtonDown(QPoint point);
    void OnMouseMove(QPoint point, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);

    // --- recording, snapshots, motion control ---
    void OnRecord();
    void OnSnap();
    void StartDetection(int recordControl);
    void StopDetection();
    void OnClockTick();
    void OnMotionPollTick();
    // Takes every event the graph reported and acts on it; tells the user at
    // most one message per tick.
    void OnGraphEventTick();
    // The preview's place in the panel handed to the graph (or, while the
    // panel is not on show, the video goes back beside the main window).
    void SetVideoArea();

  public slots:
    // The graph ended the recording (or the snapshot series) by itself: the
    // panel goes back to rest as if its button had been pressed, the texts
    // over the preview go, and one message tells the user why.
    void OnRecordingStopped(const QString& reason);

  public:
    // A folder and the names below it; false when it cannot be had.
    static bool EnsureDirectory(const QString& path);
    // <folder>/<local time as yyyyMMddhhmmss>.mpg (video) or .jpg.
    QString BuildFileName(bool video) const;
    // Why a file could not be written, for the user, from the graph's result.
    static QString FailureText(int result);
    // The clock file names are made from; tests set their own.
    void SetClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // --- state, read by tests ---
    DetectMode Mode() const { return m_nMode; }
    bool ClockRunning() const { return m_clockTimer.isActive(); }
    bool PollRunning() const { return m_pollTimer.isActive(); }
    QWidget* Control(int id) const;
    CFlatCheck* Check(int id) const;
    QComboBox* RunLengthList() const { return m_cmbRunLength; }
    QComboBox* AudioList() const { return m_cmbAudio; }
    QRect PreviewRect() const;  // the preview in panel coordinates
    const COsd& StatusText() const { return m_osdStatus; }
    const COsd& CountdownText() const { return m_osdCountdown; }
    const COsdGrid& Grid() const { return m_grid; }
    const QColor& Background() const { return m_crBack; }

    int m_bDetect = 0;
    int m_bRecordAudio = 0;
    QString m_strPicPath;
    QString m_strVideoPath;
    DetectMode m_nMode = ModeIdle;
    std::uint32_t m_nElapsedMs = 0;
    int m_nQuietMs = 0;
    int m_bPauseResult = 0;
    OsdRect m_rcCells;
    QPoint m_ptAnchorCell{0, 0};
    OsdRect m_rcSavedCells{-1, -1, -1, -1};
    QPoint m_ptCountdownOrigin;
    QPoint m_ptStatusOrigin;
    int m_bOverlaysShown = 1;

  protected:
    void timerEvent(QTimerEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

  private:
    void OnInitDialog();
    void CreateOverlays();
    void PlaceOverlays();
    void EnableApply(bool enable = true);
    void OnRunLengthChanged();
    void OnAudioChanged();
    int StartRecording();
    int PauseRecording(int pause);
    void HideText(COsd& osd);
    void SetCountdownText(const QString& text, bool show);
    void SetStatusText(const QString& text, bool show);
    void FlashStatusText(const QString& text, bool show);
    void SetChecked(CFlatCheck* check, bool checked);
    VideoRect CellsInPixels() const;
    void SelectRunLength(int minutes);
    // Ends the run the graph can no longer serve; the message that says so,
    // empty when nothing ran.
    QString EndRun(const QString& reason);
    // What an event means for the run; the message for the user, or empty.
    QString OnGraphEvent(GraphEvent code, int param);
    void Tell(const QString& message);

    GraphApi& m_graph;
    CLumoraDlg* m_pMainWnd;
    QWidget* m_preview;
    CFlatCheck* m_chkDetect;
    CFlatCheck* m_chkAudio;
    CFlatCheck* m_chkRecord;
    CFlatCheck* m_chkSnap;
    QComboBox* m_cmbRunLength;
    QComboBox* m_cmbAudio;
    QLineEdit* m_edtPicPath;
    QLineEdit* m_edtVideoPath;
    CBmpButton* m_btnBrowsePic;
    CBmpButton* m_btnBrowseVideo;
    CBmpButton* m_btnApply;
    CBmpButton* m_btnRestore;

    COsd m_osdStatus;
    COsd m_osdCountdown;
    COsdGrid m_grid;
    QColor m_crBack{103, 114, 144};

    QBasicTimer m_clockTimer;
    QBasicTimer m_pollTimer;
    bool m_bTelling = false;  // a message is on screen
    bool m_bTakesVideo = true;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };
};
