#pragma once
// The program's main window: a tall skinned strip, 190 pixels wide, that the
// user stretches downwards. Tabs down the left edge choose what the panel area
// shows (still frames, animated frames, effects, detection), a scroll bar of
// its own runs down the right edge, and a row of buttons sits at the bottom.
// Everything visible is drawn from the bitmaps of the current skin folder.
//
// The window is frameless; its client area sits 2 pixels inside the window on
// every side, as inside a thin sizing frame, and the rounded window mask hides
// that frame. All positions below are client coordinates. User-interface
// thread only.
#include <QDialog>
#include <QImage>
#include <QPoint>
#include <array>
#include <functional>
#include <memory>

#include "controls/BmpButton.h"
#include "controls/DialogUnits.h"
#include "controls/FlatCheck.h"
#include "controls/WzdToolTipCtrl.h"
#include "shell/FrameStrips.h"
#include "shell/FramesLibrary.h"
#include "shell/GraphApi.h"
#include "shell/GraphEvents.h"
#include "shell/PreviewDock.h"
#include "shell/ScrollTrack.h"
#include "shell/SkinCanvas.h"
#include "shell/WindowFrame.h"

class QDBusConnection;
class QMenu;
class UserPrompts;

// What the main window asks of the detection panel.
class DetectPanel : public QWidget {
  public:
    using QWidget::QWidget;
    // Reloads its button images from the main window's current skin folder.
    virtual void LoadPanelSkin() = 0;
    // Shows (true) or hides its on-screen windows over the preview.
    virtual void ShowOverlays(bool show) = 0;
    // Keeps its on-screen windows over the preview after the main window moved.
    virtual void FollowOwner() = 0;
    // True: the video goes to the panel's own preview (its tab is on show);
    // false: the main window places it elsewhere.
    virtual void TakeVideo(bool take) = 0;
    // Ends a running recording or snapshot series cleanly (the window closes).
    virtual void StopActivity() = 0;
};

class CLumoraDlg : public QDialog {
    Q_OBJECT
  public:
    // Window messages for other programs, offered on D-Bus.
    static constexpr int WM_USER = 0x0400;
    static constexpr int WM_TRAY_NOTIFY = WM_USER + 501;
    static constexpr int WM_DOCK_MOVE = WM_USER + 502;
    static constexpr int WM_TOGGLE_OVERLAY = WM_USER + 503;
    static constexpr int WM_TOGGLE_VISIBLE = WM_USER + 504;

    // Client size of the main window's dialog (124 x 377 dialog units) and
    // the sizing frame around it.
    static constexpr int kClientWidth = controls::DluX(124);
    static constexpr int kClientHeight = controls::DluY(377);
    static constexpr int kFrame = 2;
    static constexpr int kMinTrackWidth = 190;
    static constexpr int kMinTrackHeight = CWindowFrame::kMinTrackHeight;

    // Told once when the program folder cannot be written.
    static constexpr const char* kSettingsNotKept = QT_TRANSLATE_NOOP(
        "CLumoraDlg", "无法写入程序文件夹，本次运行的设置和添加的边框都不会被保存。");

    // A frame file the graph could not load (%1: its name).
    static constexpr const char* kFrameNotLoaded =
        QT_TRANSLATE_NOOP("CLumoraDlg", "无法载入边框文件“%1”。");

    // Command identifiers of the controls.
    enum : int {
        IDC_PICTURE_FRAME = 1000,
        IDC_MAGICAL = 1001,
        IDC_EFFECT = 1002,
        IDC_CLOSE = 1003,
        IDC_ADD = 1004,
        IDC_SUB = 1005,
        IDC_ON = 1006,
        IDC_SKIN = 1007,
        IDC_TOPMOST = 1008,
        IDC_PANEL = 1035,
        IDC_DETECT = 1037,
    };

    // Commands of the tray menu and the about item of the system menu.
    enum : int {
        ID_TRAY_SHOW = 32775,
        ID_TRAY_ABOUT = 32776,
        ID_TRAY_EXIT = 32779,
        ID_TRAY_HELP = 32781,
        IDM_ABOUTBOX = 16,
        ID_PREVIEW_WINDOW = 32790,
    };

    // Non-client hit-test answers.
    using HitTest = CWindowFrame::HitTest;
    static constexpr HitTest HTCLIENT = CWindowFrame::HTCLIENT;
    static constexpr HitTest HTCAPTION = CWindowFrame::HTCAPTION;
    static constexpr HitTest HTBOTTOM = CWindowFrame::HTBOTTOM;

    using EffectsPanelFactory = std::function<std::unique_ptr<QWidget>(CLumoraDlg&)>;
    using DetectPanelFactory = std::function<std::unique_ptr<DetectPanel>(CLumoraDlg&)>;

    explicit CLumoraDlg(GraphApi& graph, QWidget* parent = nullptr);
    ~CLumoraDlg() override;

    // The panels are made on the first visit of their tab by these.
    void SetPanelFactories(EffectsPanelFactory effects, DetectPanelFactory detect);

    // Who answers the file dialog, the message boxes, help and about.
    void SetPrompts(UserPrompts& prompts) { m_prompts = &prompts; }
    UserPrompts& Prompts() const { return *m_prompts; }

    // Without a tray the window could be lost when hidden: the close button
    // then minimises it, and the tray menu's commands are on the window's own
    // context menu.
    void SetTrayAvailable(bool available) { m_bTrayAvailable = available; }
    bool TrayAvailable() const { return m_bTrayAvailable; }

    // The window that shows the live picture beside this one, with the video
    // rectangle in its coordinates. It follows this window, shows and hides
    // with it, and is handed to the graph here.
    void AttachPreview(std::unique_ptr<QWidget> preview, const VideoRect& video);
    QWidget* Preview() const { return m_previewDock.Preview(); }
    // The user may switch the preview window off and on from the window's
    // menu; the choice is kept in config.ini.
    bool PreviewWindowOn() const { return m_previewDock.Enabled(); }
    void SetPreviewWindowOn(bool on);
    // Hands the video to the preview window beside this one while it is on,
    // else to no window.
    void PlaceVideoBeside();

    // Offers the window messages on the bus as methods of
    // "org.lumora.Lumora.MainWindow" at "/MainWindow" under the service
    // "org.lumora.Lumora". False when the bus refused.
    bool ExportOnBus(QDBusConnection bus);

    // --- commands (the controls' clicks end here) ---
    void OnTab(int panel);
    void OnClose();
    void OnOverlay();
    void OnNextSkin();
    void OnTopMost();
    void OnAddFrame();     // "+"
    void OnDeleteFrame();  // "-"

    // --- tray menu, help, about ---
    void OnTrayShow();
    void OnHelp();
    void OnAbout();
    // The tray menu "托盘菜单": show, about, help, "Filter graph…", exit; "show" is
    // greyed while the window is visible and not minimised.
    std::unique_ptr<QMenu> MakeTrayMenu();
    // The window's context menu: the tray menu's commands, the preview
    // window's switch and the about item.
    std::unique_ptr<QMenu> MakeWindowMenu();
    QString HelpFile() const;

    // --- window messages ---
    // WM_DOCK_MOVE: lParam low word = requested bottom, high word = requested x;
    // wParam low word = requested top, negative when larger than the bottom.
    void OnDockMove(quint32 wParam, quint32 lParam);
    int OnToggleOverlay();
    int OnToggleVisible();

    // Re-applies the last selection to the graph and switches the overlay on.
    // A frame the graph cannot load leaves both as they were and is named in
    // a message.
    void ApplySelection();

    // The graph's events, read from here alone for the window's whole life.
    CGraphEvents& GraphEvents() { return m_graphEvents; }

    // --- state, read by the panels and by tests ---
    int SkinIndex() const { return m_nSkinIndex; }
    const QString& SkinFolder() const { return m_canvas.Folder(); }
    const QString& ProgramFolder() const { return m_strProgramFolder; }
    int CurrentPanel() const { return m_nCurPanel; }
    int ThumbTop() const { return m_track.ThumbTop(); }
    int ScrollPercent() const { return m_track.Percent(); }
    bool OverlayOn() const { return m_bOverlayOn; }
    bool TopMost() const { return m_bTopMost; }
    bool Shown() const { return m_bShown; }
    bool Docked() const { return m_frame.Docked(); }
    QRect TrackRect() const { return m_track.Rect(); }
    QRect ClientRect() const;
    QRect PanelArea() const;  // where strips and panels show
    QWidget* Client() const { return m_client; }
    QWidget* PanelPlaceholder() const { return m_panel; }
    QWidget* EffectsPanel() const { return m_effectsPanel.get(); }
    DetectPanel* DetectionPanel() const { return m_detectPanel.get(); }
    CWzdToolTipCtrl& ToolTips() { return *m_toolTip; }
    QWidget* Control(int id) const;
    CFlatCheck* Tab(int panel) const { return m_tabs.at(panel); }
    // What the window shows, as composed off screen.
    const QImage& Screen() const { return m_canvas.Screen(); }
    // The frame lists and the strips that show them.
    const frames::CFramesLibrary& Frames() const { return m_frames; }
    const frames::CFrameStrips& Strips() const { return m_strips; }

    // The last selection (frames library and effects panel).
    int SelectedPanel = 0;
    int SelectedIndex = 0;

    // Answers a hit test at a global point.
    HitTest HitTestAt(QPoint global) const { return m_frame.HitTestAt(global); }

    // Reads the frames folder into the lists and makes the thumbnail folder.
    void BuildFrameLists();

    // The skin folder for a skin index; out-of-range indexes show the base skin.
    static QString SkinFolderFor(const QString& programFolder, int skinIndex);

  signals:
    // The close sequence is about to save the settings (the tray icon goes first).
    void closing();
    // "Next skin" switched to the skin of this index.
    void skinChanged(int skinIndex);

  protected:
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void accept() override {}  // Enter does nothing
    void reject() override {}  // nor does Escape

  private:
    friend class ClientArea;

    // Mouse and paint handling of the client area, in client coordinates.
    void OnPaint(QPainter& painter, const QRect& dirty);
    void OnLButtonDown(QPoint pt, QPoint global);
    void OnMouseMove(QPoint pt, QPoint global, Qt::MouseButtons buttons);
    void OnLButtonUp(QPoint pt);
    void OnLButtonDblClk(QPoint pt);
    void OnMouseWheel(int delta);
    void OnContextMenu(QPoint global);

    void OnSize();
    void LoadSkin();
    void Layout();
    void PlaceControls(int bottom);
    void SkinPaint();
    void InvalidateSkin();
    void MoveThumb(int newTop, bool fromWheel);
    bool NothingToScroll() const;
    void KeepThumbHome();
    void SetCursorShape(Qt::CursorShape shape);
    void ScrollPanel(QWidget* panel);

    // The strip on show, its selection frame and its item boxes.
    void DrawCurrentStrip();
    void DrawSelectionFrame();
    void DrawItemBoxes();
    void StripClick(QPoint pt);
    void LeaveDetection();
    void SetOverlayOn(bool on);

    GraphApi& m_graph;
    CGraphEvents m_graphEvents;
    QWidget* m_client;  // the client area inside the sizing frame
    QWidget* m_panel;   // the placeholder over the panel area
    std::array<CFlatCheck*, 4> m_tabs{};
    CBmpButton* m_btnClose;
    CBmpButton* m_btnAdd;
    CBmpButton* m_btnSub;
    CFlatCheck* m_chkTopMost;
    CBmpButton* m_btnSkin;
    CFlatCheck* m_chkOn;
    std::unique_ptr<CWzdToolTipCtrl> m_toolTip;

    int m_nSkinIndex;
    QString m_strProgramFolder;
    int m_nCurPanel = 0;
    bool m_bOverlayOn = false;
    bool m_bTopMost = false;
    bool m_bShown = false;
    bool m_bToldNotKept = false;
    bool m_bWatchingExposure = false;
    QRect m_rcHidden;           // the geometry at the last hide, until shown again
    QString m_strRefusedFrame;  // the frame last refused, told once

    CSkinCanvas m_canvas;
    CWindowFrame m_frame;
    CScrollTrack m_track;
    frames::CFramesLibrary m_frames;
    frames::CFrameStrips m_strips;
    CPreviewDock m_previewDock;
    bool m_bSkinPaintPending = true;

    std::unique_ptr<QWidget> m_effectsPanel;
    std::unique_ptr<DetectPanel> m_detectPanel;
    EffectsPanelFactory m_makeEffects;
    DetectPanelFactory m_makeDetect;

    UserPrompts* m_prompts;
    bool m_bTrayAvailable = true;
};
