/*
 * Runs the main window: it composes a skinned surface on a canvas, lays child controls over it and
 * turns mouse, button and bus input into changes of both. SelectedPanel and SelectedIndex hold the
 * chosen item apart from m_nCurPanel, the tab on show, so turning to another tab does not change
 * the choice. Full repaints are requested through InvalidateSkin and composed in the next OnPaint,
 * while scrolling and clicks redraw the strip at once. The video has one place at a time, the
 * preview beside the window or the detection panel, and OnTab moves it between them.
 */
#include "shell/LumoraDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>

#include "controls/ControlId.h"
#include "settings/AppSettings.h"
#include "shell/AppIcon.h"
#include "shell/LumoraDBus.h"
#include "shell/SkinFiles.h"
#include "shell/Translations.h"
#include "shell/UserPrompts.h"

namespace {

// QRect::right() gives the last column inside, so the edge is computed here: x 0 and width 100
// give 100, where QRect::right() gives 99. Bottom does the same for rows.
int Right(const QRect& r) {
    return r.x() + r.width();
}  // exclusive
int Bottom(const QRect& r) {
    return r.y() + r.height();
}  // exclusive

QString FromWide(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

QString Latin(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// The client area: paints the composed screen and hands the mouse to the window.
class ClientArea : public QWidget {
  public:
    explicit ClientArea(CLumoraDlg& dlg) : QWidget(&dlg), m_dlg(dlg) {
        // Without tracking, Qt sends move events only while a button is held, and OnMouseMove
        // could not change the cursor as the pointer passes over the track or the sizing band.
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent);  // the window never erases its background
    }

  protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        m_dlg.OnPaint(p, e->rect());
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton)
            m_dlg.OnLButtonDown(e->position().toPoint(), e->globalPosition().toPoint());
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        m_dlg.OnMouseMove(e->position().toPoint(), e->globalPosition().toPoint(), e->buttons());
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) m_dlg.OnLButtonUp(e->position().toPoint());
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) m_dlg.OnLButtonDblClk(e->position().toPoint());
    }
    void wheelEvent(QWheelEvent* e) override {
        // Vertical turns only; each event is one step, whatever its size.
        if (e->angleDelta().y() == 0) return e->ignore();
        m_dlg.OnMouseWheel(e->angleDelta().y());
    }
    void contextMenuEvent(QContextMenuEvent* e) override { m_dlg.OnContextMenu(e->globalPos()); }

  private:
    CLumoraDlg& m_dlg;
};

// Members are built in the order the class declares them, whatever the order of this list.
// m_canvas needs m_client, m_frames needs m_strProgramFolder, and m_strips needs both m_frames and
// m_canvas, so the declarations must keep those before their users.
CLumoraDlg::CLumoraDlg(GraphApi& graph, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint),
      m_graph(graph),
      m_graphEvents(graph),
      m_client(new ClientArea(*this)),
      m_nSkinIndex(AppSettings.respathtype),
      m_strProgramFolder(FromWide(AppSettings.ProgramFolder)),
      m_canvas(*m_client, QSize(kClientWidth, kClientHeight)),
      m_frame(*this),
      m_track(m_canvas),
      m_frames(m_strProgramFolder),
      m_strips(m_frames, graph, m_canvas),
      m_previewDock(*this, kFrame + skin::kPanelTop),
      m_prompts(&DesktopPrompts()) {
    m_canvas.SetFolder(SkinFolderFor(m_strProgramFolder, m_nSkinIndex));
    setWindowIcon(AppIcon());
    setWindowTitle("HalvetBrivo");
    // The minimum and maximum width are the same value, so only the height can be changed by
    // sizing.
    setMinimumSize(kMinTrackWidth, kMinTrackHeight);
    setMaximumWidth(kMinTrackWidth);
    setAttribute(Qt::WA_NoSystemBackground);
    m_client->setGeometry(kFrame, kFrame, kClientWidth, kClientHeight);

    for (const skin::Control& c : skin::kControls) {
        CSkinButton* button = nullptr;
        // The kind in the table chooses the class, and the static_casts below and in LoadSkin rely
        // on that choice. A new kind needs its branch in both places, or a button is cast to a
        // class it does not have.
        if (c.kind == skin::Kind::FlatCheck) {
            button = new CFlatCheck(m_client);
        } else {
            button = new CBmpButton(m_client);
        }
        button->SetControlId(c.id);
        button->setFocusPolicy(Qt::NoFocus);
        const int id = c.id;
        connect(button, &QAbstractButton::clicked, this, [this, id] {
            switch (id) {
                case IDC_PICTURE_FRAME:
                    return OnTab(0);
                case IDC_MAGICAL:
                    return OnTab(1);
                case IDC_EFFECT:
                    return OnTab(2);
                case IDC_DETECT:
                    return OnTab(3);
                case IDC_CLOSE:
                    return OnClose();
                case IDC_ON:
                    return OnOverlay();
                case IDC_SKIN:
                    return OnNextSkin();
                case IDC_TOPMOST:
                    return OnTopMost();
                case IDC_ADD:
                    return OnAddFrame();
                case IDC_SUB:
                    return OnDeleteFrame();
                default:
                    return;
            }
        });
    }
    // kTabControl maps a tab number to a position in kControls, so m_tabs[i] is the button of
    // OnTab(i) wherever the table lists it.
    for (std::size_t tab = 0; tab < 4; ++tab)
        m_tabs[tab] = static_cast<CFlatCheck*>(Control(skin::kControls[skin::kTabControl[tab]].id));
    m_btnClose = static_cast<CBmpButton*>(Control(IDC_CLOSE));
    m_btnAdd = static_cast<CBmpButton*>(Control(IDC_ADD));
    m_btnSub = static_cast<CBmpButton*>(Control(IDC_SUB));
    m_chkTopMost = static_cast<CFlatCheck*>(Control(IDC_TOPMOST));
    m_btnSkin = static_cast<CBmpButton*>(Control(IDC_SKIN));
    m_chkOn = static_cast<CFlatCheck*>(Control(IDC_ON));

    // Holds the effects or the detection panel. It takes the size of PanelArea and clips a taller
    // panel, which ScrollPanel moves inside it. It has to exist before LoadSkin, which sets its
    // colour, and before Layout, which places it.
    m_panel = new QWidget(m_client);
    controls::SetControlId(m_panel, IDC_PANEL);
    m_panel->setAutoFillBackground(true);
    m_panel->hide();

    // Initialisation in the order of the dialog's own.
    LoadSkin();
    m_toolTip = std::make_unique<CWzdToolTipCtrl>(m_client);
    for (int id : {IDC_CLOSE, IDC_MAGICAL, IDC_PICTURE_FRAME, IDC_EFFECT, IDC_DETECT, IDC_ADD,
                   IDC_SUB, IDC_SKIN, IDC_ON, IDC_TOPMOST}) {
        // The position of a key in kTooltipKeys is also the index of its text in
        // AppSettings.Tooltip: the third key reads Tooltip[2]. The two arrays must therefore keep
        // the same order.
        for (const auto& t : kTooltipKeys)
            if (t.controlId == id)
                m_toolTip->AddWindowTool(id,
                                         FromWide(AppSettings.Tooltip[&t - kTooltipKeys.data()]));
    }
    m_toolTip->Activate(true);
    BuildFrameLists();
    SelectedPanel = 0;
    SelectedIndex = 0;
    m_tabs[0]->m_bChecked = true;
    m_tabs[0]->Invalidate();

    resize(kClientWidth + 2 * kFrame, kClientHeight + 2 * kFrame);
    OnSize();  // a hidden window gets its resize event only when shown
    // No preview is attached yet, so the graph gets this window with the empty rectangle.
    // AttachPreview replaces that when the preview is switched on.
    m_graph.SetVideoWindow(this, VideoRect{});
}

CLumoraDlg::~CLumoraDlg() = default;

// The factories are only stored here. OnTab calls each one the first time its tab is opened, and
// without a factory that tab shows an empty panel.
void CLumoraDlg::SetPanelFactories(EffectsPanelFactory effects, DetectPanelFactory detect) {
    m_makeEffects = std::move(effects);
    m_makeDetect = std::move(detect);
}

// May be called again: an adaptor that is already a child is reused. The object is registered
// before the service name, so a caller that finds the name also finds the window behind it. Both
// registrations are tried even when the first fails, and the result is true only when both worked.
bool CLumoraDlg::ExportOnBus(QDBusConnection bus) {
    if (!bus.isConnected()) return false;
    if (!findChild<CLumoraDBusAdaptor*>()) new CLumoraDBusAdaptor(this);
    const bool object = bus.registerObject(QString::fromLatin1(CLumoraDBusAdaptor::kObjectPath),
                                           this, QDBusConnection::ExportAdaptors);
    const bool service = bus.registerService(QString::fromLatin1(CLumoraDBusAdaptor::kService));
    return object && service;
}

QString CLumoraDlg::SkinFolderFor(const QString& programFolder, int skinIndex) {
    // The index starts out from the saved settings and may lie outside the table. It then counts
    // as 0, as it does in LoadSkin and OnNextSkin, so the folder, the panel colour and the next
    // skin agree.
    if (skinIndex < 0 || skinIndex >= static_cast<int>(skin::kFolders.size())) skinIndex = 0;
    return programFolder + Latin(skin::kFolders[skinIndex]);
}

QWidget* CLumoraDlg::Control(int id) const {
    return controls::GetDlgItem(m_client, id);
}

QRect CLumoraDlg::ClientRect() const {
    return QRect(QPoint(0, 0), m_client->size());
}

QRect CLumoraDlg::PanelArea() const {
    const QRect c = ClientRect();
    // This QRect constructor takes the last point inside, hence the - 1 on both axes. With a
    // client 500 wide and a right margin of 10, the last column is 489.
    return QRect(
        QPoint(skin::kPanelLeft, skin::kPanelTop),
        QPoint(Right(c) - skin::kPanelRightMargin - 1, Bottom(c) - skin::kPanelBottomMargin - 1));
}

// --- skin ---

void CLumoraDlg::LoadSkin() {
    // Around a panel narrower than the area, the panels' own colour.
    const std::size_t index = m_nSkinIndex >= 0 && m_nSkinIndex < int(skin::kPanelBackground.size())
                                  ? std::size_t(m_nSkinIndex)
                                  : 0;
    const skin::Rgb back = skin::kPanelBackground[index];
    QPalette pal = m_panel->palette();
    pal.setColor(QPalette::Window, QColor(back.r, back.g, back.b));
    m_panel->setPalette(pal);

    for (const skin::Control& c : skin::kControls) {
        const auto base = [&](const char* look) {
            return CaptionedSkinFile(SkinFolder(), Latin(c.name) + look + ".BMP");
        };
        auto* widget = static_cast<CSkinButton*>(Control(c.id));
        if (c.kind == skin::Kind::FlatCheck) {
            auto* check = static_cast<CFlatCheck*>(widget);
            // A check control shows its third image while pressed or checked:
            // here that is its hover image.
            check->LoadBitmaps(base("H"), base("U"), base("H"), base("X"));
            // Check mode is switched on at the first skin load only; later loads find it set and
            // skip this step.
            if (!check->m_bCheckMode) {
                check->m_bCheckMode = true;
                check->Invalidate();
            }
            check->SetCaption(QString());
        } else {
            static_cast<CBmpButton*>(widget)->LoadBitmaps(base("H"), base("U"), base("D"),
                                                          base("X"));
        }
        // Placed as if the client bottom were 613; the next paint follows the real one.
        widget->move(c.x, c.fromBottom ? kClientHeight - c.y : c.y);
        if (c.kind == skin::Kind::BmpButton) widget->Invalidate();
    }
}

void CLumoraDlg::PlaceControls(int bottom) {
    // For a control fixed to the bottom, y is its distance from the client's bottom edge: y 40
    // puts it at 573 in a client 613 high and at 660 in one 700 high. The others keep their y at
    // each height.
    for (const skin::Control& c : skin::kControls)
        Control(c.id)->move(c.x, c.fromBottom ? bottom - c.y : c.y);
    m_panel->setGeometry(PanelArea());
}

void CLumoraDlg::Layout() {
    PlaceControls(Bottom(ClientRect()));
}

// The order matters: Layout first brings the controls and the panel to the present size, then the
// background is painted, and the strip, selection frame and item boxes go on top of it. Drawn
// earlier, they would be painted over. Tabs 2 and 3 have no strip, since a panel covers that area.
void CLumoraDlg::SkinPaint() {
    Layout();
    const skin::Control& tab = skin::kControls[skin::kTabControl[std::clamp(m_nCurPanel, 0, 3)]];
    CSkinCanvas::Background state;
    state.tabName = tab.name;
    state.tab = m_nCurPanel;
    state.topMost = m_bTopMost;
    state.overlayOn = m_bOverlayOn;
    state.trackLeft = m_track.Rect().x();
    state.thumbTop = m_track.ThumbTop();
    m_canvas.PaintBackground(state, PanelArea());
    if (m_nCurPanel == 0 || m_nCurPanel == 1) DrawCurrentStrip();
    DrawSelectionFrame();
    DrawItemBoxes();
}

// Only sets a flag and asks for a repaint, so several calls before the next paint event cost one
// composition.
void CLumoraDlg::InvalidateSkin() {
    m_bSkinPaintPending = true;
    m_client->update();
}

void CLumoraDlg::OnPaint(QPainter& painter, const QRect& dirty) {
    if (m_bSkinPaintPending) {
        // Cleared before composing, so that a request made during SkinPaint stays set for the next
        // paint instead of being wiped afterwards.
        m_bSkinPaintPending = false;
        SkinPaint();
    }
    m_canvas.Paint(painter, dirty);
}

// --- size, show, move ---

void CLumoraDlg::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    OnSize();
}

void CLumoraDlg::OnSize() {
    // Each step feeds the next: ClientRect reads the client's new size, the track is sized from
    // it, KeepThumbHome compares the content with the new track, and ScrollPanel uses the thumb's
    // final place. The lower limit of 0 covers a window smaller than its own borders.
    m_client->setGeometry(kFrame, kFrame, std::max(0, width() - 2 * kFrame),
                          std::max(0, height() - 2 * kFrame));
    m_track.OnSize(ClientRect());
    KeepThumbHome();
    Layout();
    if (m_nCurPanel == 2 && m_effectsPanel) {
        m_panel->show();
        ScrollPanel(m_effectsPanel.get());
    }
    m_frame.ApplyMask();
    InvalidateSkin();
}

// Sees the events of the native window, where showEvent installs it. Each event is passed on to
// QDialog afterwards, so watching does not swallow it.
bool CLumoraDlg::eventFilter(QObject* watched, QEvent* e) {
    // Iconified by a window manager the window is no longer exposed.
    if (watched == windowHandle() && e->type() == QEvent::Expose) {
        // A window manager may place a window anew when it maps it again.
        if (m_rcHidden.isValid() && windowHandle()->isExposed()) {
            if (geometry() != m_rcHidden) setGeometry(m_rcHidden);
            // Forgotten after the first exposure; otherwise a later expose event would undo a move
            // or sizing the user has made since.
            m_rcHidden = QRect();
        }
        m_previewDock.SyncVisibility();
    }
    return QDialog::eventFilter(watched, e);
}

void CLumoraDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Shown again where and as it was when hidden.
    if (m_rcHidden.isValid() && geometry() != m_rcHidden) setGeometry(m_rcHidden);
    // The native window may not exist before the first show, so the filter is installed here
    // rather than in the constructor, and the flag keeps that to one time.
    if (windowHandle() && !m_bWatchingExposure) {
        m_bWatchingExposure = true;
        windowHandle()->installEventFilter(this);
    }
    m_frame.ApplyMask();
    InvalidateSkin();
    m_previewDock.SyncVisibility();
    if (!AppSettings.ProgramFolderWritable && !m_bToldNotKept) {
        m_bToldNotKept = true;
        // After the window is on screen, so the message has it behind it.
        QTimer::singleShot(0, this, [this] { m_prompts->Message(this, tr(kSettingsNotKept)); });
    }
}

void CLumoraDlg::hideEvent(QHideEvent* e) {
    QDialog::hideEvent(e);
    // Minimised, it keeps its geometry itself.
    m_rcHidden = isMinimized() ? QRect() : geometry();
    m_previewDock.SyncVisibility();
}

void CLumoraDlg::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange) m_previewDock.SyncVisibility();
}

void CLumoraDlg::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_F1) return OnHelp();
    QDialog::keyPressEvent(e);
}

void CLumoraDlg::moveEvent(QMoveEvent* e) {
    QDialog::moveEvent(e);
    m_previewDock.Place();
    if (m_detectPanel) m_detectPanel->FollowOwner();
}

// --- mouse ---

void CLumoraDlg::SetCursorShape(Qt::CursorShape shape) {
    // Called on nearly every mouse move, so an unchanged shape is not set again.
    if (m_client->cursor().shape() != shape) m_client->setCursor(shape);
}

// For a strip, only whole rows count, because the division drops the remainder: if a row were 100
// high, a track of 450 would hold 4 entries without scrolling but not 5. For tabs 2 and 3 the
// panel's height is compared with the area, and a panel not yet made has nothing to scroll.
bool CLumoraDlg::NothingToScroll() const {
    switch (m_nCurPanel) {
        case 0:
        case 1:
            return m_frames.List(m_nCurPanel).size() <=
                   m_track.Rect().height() / frames::kRowHeight;
        case 2:
            return !m_effectsPanel || m_effectsPanel->height() <= PanelArea().height();
        default:
            return !m_detectPanel || m_detectPanel->height() <= PanelArea().height();
    }
}

void CLumoraDlg::KeepThumbHome() {
    // Stretched until everything is in view, the panel shows its top, and so
    // does the thumb.
    if (NothingToScroll() && m_track.ThumbTop() != m_track.Rect().top())
        m_track.MoveThumb(m_track.Rect().top());
}

// Strips follow the thumb at once in both cases. The effects panel follows at once only for the
// wheel; after a drag, OnLButtonUp brings it to the thumb's place.
void CLumoraDlg::MoveThumb(int newTop, bool fromWheel) {
    m_track.MoveThumb(newTop);
    if (!fromWheel) SetCursorShape(Qt::PointingHandCursor);
    if (m_nCurPanel == 0 || m_nCurPanel == 1) DrawCurrentStrip();
    if (fromWheel && m_nCurPanel == 2 && m_effectsPanel) ScrollPanel(m_effectsPanel.get());
    DrawSelectionFrame();
    DrawItemBoxes();
}

void CLumoraDlg::OnLButtonDown(QPoint pt, QPoint global) {
    // The first taker wins: the frame's band, then the scroll track, and only what is left goes to
    // the frame as a press on the surface.
    if (m_frame.PressBand(global)) return;
    if (m_track.Contains(pt))
        m_track.Press(pt);
    else
        m_frame.PressSurface(global);
}

void CLumoraDlg::OnMouseMove(QPoint pt, QPoint global, Qt::MouseButtons buttons) {
    if (m_frame.Follow(global, buttons & Qt::LeftButton)) return;
    // The thumb is centred on the pointer while dragged: with a thumb 40 high, a pointer at y 200
    // asks for a top of 180.
    if (m_track.Dragging()) return MoveThumb(pt.y() - skin::kThumbHeight / 2, false);
    switch (HitTestAt(global)) {
        case HTBOTTOM:
            return SetCursorShape(Qt::SizeVerCursor);
        case HTCAPTION:
            return SetCursorShape(Qt::ArrowCursor);
        default:
            break;
    }
    SetCursorShape(m_track.Hover(pt) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void CLumoraDlg::OnLButtonUp(QPoint pt) {
    // The end of a move or sizing by the frame: the window sees no click.
    if (m_frame.Release()) return;
    // The drag ends first, then StripClick may change the choice, and the drawing and
    // ApplySelection after it use the new one. Applying before StripClick would hand the previous
    // item to the graph.
    m_track.Release();
    if (m_nCurPanel == 0 || m_nCurPanel == 1) DrawCurrentStrip();
    if (pt.x() >= skin::kPanelLeft && pt.x() <= Right(ClientRect()) - skin::kPanelRightMargin)
        StripClick(pt);
    DrawSelectionFrame();
    DrawItemBoxes();
    // Also after a window drag or a click on the scroll bar.
    ApplySelection();
    if (m_effectsPanel) ScrollPanel(m_effectsPanel.get());
}

// Qt delivers press, release, double-click, release. Unless the frame took the first release,
// OnLButtonUp has already chosen the item, so this only applies that choice once more.
void CLumoraDlg::OnLButtonDblClk(QPoint) {
    ApplySelection();
}

void CLumoraDlg::OnMouseWheel(int delta) {
    // Turning the wheel towards the user gives a negative delta and moves the thumb down 3 pixels;
    // the other way moves it up 3.
    MoveThumb(m_track.ThumbTop() + (delta < 0 ? 3 : -3), true);
}

void CLumoraDlg::ScrollPanel(QWidget* panel) {
    if (!panel) return;
    const int h = panel->height();
    // The thumb's percentage is taken of the whole panel height and then capped at the part that
    // does not fit. A panel 1000 high in an area of 500 moves up 300 at 30 percent, and 60 percent
    // asks for 600 but gets 500, which shows the panel's end. For a panel 400 high the cap is
    // -100, and the outer max makes that 0.
    const int s = h * ScrollPercent() / 100;
    const int areaHeight = PanelArea().height();
    // A panel that fits the area stays at the top instead of moving down.
    const int offset = s <= 0 ? 0 : std::max(0, std::min(h - areaHeight, s));
    panel->move(0, -offset);
}

// --- commands ---

void CLumoraDlg::OnTab(int panel) {
    // Read before m_nCurPanel changes below. Only a real departure from tab 3 gives the video
    // back; a change between other tabs leaves the graph's window alone.
    const bool leavingDetection = m_nCurPanel == 3 && panel != 3;
    for (int i = 0; i < 4; ++i) {
        const bool want = i == panel;
        // Set from the wanted state, because a click flips a check button by itself: clicking the
        // tab already on show would otherwise leave it unchecked.
        if (m_tabs[i]->m_bChecked != want) {
            m_tabs[i]->m_bChecked = want;
            m_tabs[i]->Invalidate();
        }
    }
    if (panel == 0 || panel == 1) {
        m_btnAdd->setEnabled(true);
        m_btnSub->setEnabled(true);
        m_panel->hide();
        if (m_effectsPanel) m_effectsPanel->hide();
        if (m_detectPanel) {
            m_detectPanel->hide();
            m_detectPanel->ShowOverlays(false);
            if (leavingDetection) LeaveDetection();
        }
        m_nCurPanel = panel;
        DrawCurrentStrip();
        DrawSelectionFrame();
        DrawItemBoxes();
    } else if (panel == 2) {
        m_btnAdd->setEnabled(false);
        m_btnSub->setEnabled(false);
        m_nCurPanel = 2;
        // Made on first use and kept until closeEvent, so the panel keeps its state while other
        // tabs are shown.
        if (!m_effectsPanel && m_makeEffects) m_effectsPanel = m_makeEffects(*this);
        if (m_detectPanel) {
            m_detectPanel->hide();
            m_detectPanel->ShowOverlays(false);
            if (leavingDetection) LeaveDetection();
        }
        m_panel->show();
        if (m_effectsPanel) {
            // Qt hides a widget when it is given a parent, so show has to come after this call.
            m_effectsPanel->setParent(m_panel);
            m_effectsPanel->show();
            ScrollPanel(m_effectsPanel.get());
        }
    } else if (panel == 3) {
        m_btnAdd->setEnabled(false);
        m_btnSub->setEnabled(false);
        m_nCurPanel = 3;
        if (!m_detectPanel && m_makeDetect) m_detectPanel = m_makeDetect(*this);
        if (m_effectsPanel) m_effectsPanel->hide();
        m_panel->show();
        if (m_detectPanel) {
            m_detectPanel->setParent(m_panel);
            // Loaded at each opening, because OnNextSkin reloads this panel only while tab 3 is on
            // show; after a skin change on another tab it would still wear the old images.
            m_detectPanel->LoadPanelSkin();
            m_detectPanel->show();
            ScrollPanel(m_detectPanel.get());
            m_detectPanel->ShowOverlays(true);
            // The panel takes the video and the dock is told that it no longer shows it.
            // LeaveDetection reverses both, so the two calls must stay paired with it.
            m_detectPanel->TakeVideo(true);
            m_previewDock.SetShowsVideo(false);
        }
    }
}

// The close box does not end the program: the window hides to the tray or, without one, is
// minimised so that it can still be reached. Detection is not stopped here. With m_bShown false,
// the next OnToggleVisible shows the window.
void CLumoraDlg::OnClose() {
    if (m_bTrayAvailable)
        hide();
    else
        showMinimized();
    if (m_detectPanel) m_detectPanel->ShowOverlays(false);
    m_bShown = false;
}

// Switching off sends effect 0 but keeps SelectedPanel and SelectedIndex, so switching on again
// applies the same item. OnToggleOverlay does the same for the bus, without redrawing the strip.
void CLumoraDlg::OnOverlay() {
    if (m_bOverlayOn) {
        m_graph.SetEffectType(0);
        SetOverlayOn(false);
        return;
    }
    ApplySelection();
    if (m_nCurPanel == 0 || m_nCurPanel == 1) DrawCurrentStrip();
    DrawItemBoxes();
    DrawSelectionFrame();
}

int CLumoraDlg::OnToggleOverlay() {
    if (m_bOverlayOn) {
        m_graph.SetEffectType(0);
        SetOverlayOn(false);
    } else {
        ApplySelection();
    }
    return 0;
}

void CLumoraDlg::OnNextSkin() {
    const int count = static_cast<int>(skin::kFolders.size());
    const int current = m_nSkinIndex >= 0 && m_nSkinIndex < count ? m_nSkinIndex : 0;
    // Wraps round at the end: with 3 folders, index 2 is followed by 0. An index outside the table
    // counts as 0, so the next skin is 1.
    m_nSkinIndex = (current + 1) % count;
    m_canvas.SetFolder(SkinFolderFor(m_strProgramFolder, m_nSkinIndex));
    LoadSkin();
    // The skin load places the bottom row for a 613-pixel client.
    Layout();
    if (m_nCurPanel == 3 && m_detectPanel) m_detectPanel->LoadPanelSkin();
    emit skinChanged(m_nSkinIndex);
    // Background, strip and buttons change in one repaint, never new buttons
    // over the old background.
    InvalidateSkin();
}

void CLumoraDlg::OnTopMost() {
    m_bTopMost = !m_bTopMost;
    // Changing the widget's flags would recreate the window; tell the window
    // system directly and keep the widget's record in step.
    const Qt::WindowFlags flags = m_bTopMost ? windowFlags() | Qt::WindowStaysOnTopHint
                                             : windowFlags() & ~Qt::WindowStaysOnTopHint;
    overrideWindowFlags(flags);
    if (windowHandle()) windowHandle()->setFlags(flags);
    m_previewDock.SetOnTop(m_bTopMost);
}

int CLumoraDlg::OnToggleVisible() {
    // Goes by m_bShown and not by isVisible, which Qt also reports as true for a minimised window.
    // One that OnClose minimised therefore counts as hidden, and showNormal restores it.
    m_bShown = !m_bShown;
    if (m_bShown)
        showNormal();
    else
        hide();
    return 0;
}

void CLumoraDlg::OnDockMove(quint32 wParam, quint32 lParam) {
    // Example: lParam 0x012C0258 gives x 300 and bottom 600. A window reaching above the screen
    // sends a negative top as a large word: 0xFFF6 reads as 65526, which is more than 600, so it
    // is taken as signed and becomes -10.
    const int bottom = static_cast<int>(lParam & 0xFFFF);
    const int x = static_cast<int>(lParam >> 16);
    int top = static_cast<int>(wParam & 0xFFFF);
    if (top > bottom) top = static_cast<qint16>(top);
    if (!m_frame.DockMove(x, top, bottom)) return;
    // showEvent returns the window to m_rcHidden, so a move made while hidden must be recorded
    // there or it would be undone at the next show.
    if (!isVisible()) m_rcHidden = geometry();
    InvalidateSkin();
}

void CLumoraDlg::closeEvent(QCloseEvent* e) {
    // Activity stops first, then the settings are saved and the panels destroyed while the graph
    // they refer to still runs. The last call emits finished, which ends the loop in
    // CLumoraApp::RunMainWindow; the graph is shut down after that.
    emit closing();
    m_previewDock.Hide();
    // A recording still running is ended first, so that its file is complete.
    if (m_detectPanel) m_detectPanel->StopActivity();
    AppSettings.respathtype = m_nSkinIndex;
    SaveConfig((AppSettings.ProgramFolder + u"/config.ini"));
    m_effectsPanel.reset();
    m_detectPanel.reset();
    e->accept();
    QDialog::done(QDialog::Rejected);
}

// --- selection and strips ---

void CLumoraDlg::ApplySelection() {
    using Applied = frames::CFramesLibrary::Applied;
    const Applied applied = m_frames.Apply(m_graph, SelectedPanel, SelectedIndex);
    if (applied == Applied::Refused) {
        // The graph keeps what it showed. Every click on the surface applies
        // again: one message per frame, until another one is chosen.
        const QString entry = m_frames.EntryAt(SelectedPanel, SelectedIndex);
        if (entry != m_strRefusedFrame) m_prompts->Message(this, tr(kFrameNotLoaded).arg(entry));
        m_strRefusedFrame = entry;
        return;
    }
    // Once a choice is no longer refused, the name is forgotten, so the same frame is reported
    // again if it fails later.
    m_strRefusedFrame.clear();
    // Only panels 0 and 1 have lists, so a choice on the effects tab comes back as NoEntry, and
    // its index is itself the effect type.
    if (applied == Applied::NoEntry && SelectedPanel == 2) m_graph.SetEffectType(SelectedIndex);
    SetOverlayOn(true);
}

void CLumoraDlg::SetOverlayOn(bool on) {
    m_bOverlayOn = on;
    // The button's own click flips its look; the look follows the overlay instead.
    if (m_chkOn->m_bChecked != on) {
        m_chkOn->m_bChecked = on;
        m_chkOn->Invalidate();
    }
}

void CLumoraDlg::DrawCurrentStrip() {
    m_strips.Draw(m_nCurPanel, ScrollPercent(), m_track.Rect().height(), PanelArea());
}

void CLumoraDlg::DrawSelectionFrame() {
    m_strips.DrawSelectionFrame(m_nCurPanel, SelectedPanel, SelectedIndex, ClientRect());
}

void CLumoraDlg::DrawItemBoxes() {
    m_strips.DrawItemBoxes(m_nCurPanel, ClientRect());
}

void CLumoraDlg::StripClick(QPoint pt) {
    // The earlier choice stays in force for such a click, and OnLButtonUp applies it again.
    if (pt.y() <= frames::kFirstRowY) return;  // above the first row
    SelectedPanel = m_nCurPanel;
    SelectedIndex =
        m_nCurPanel == 0 || m_nCurPanel == 1 ? m_strips.IndexAt(m_nCurPanel, pt.y()) : 0;
}

// --- the frames folder ---

void CLumoraDlg::BuildFrameLists() {
    m_frames.Build();
}

void CLumoraDlg::OnAddFrame() {
    const QString chosen = m_prompts->OpenFrameFile(this);
    if (chosen.isEmpty()) return;
    if (!m_frames.Add(chosen)) m_prompts->Message(this, tr("要添加的文件已经存在了！"));
    // The new item shows at the next redraw of its strip.
}

void CLumoraDlg::OnDeleteFrame() {
    if (!m_prompts->AskYesNo(this, tr("删除后以后将无法使用这个效果了，确定要删除这个特效吗？")))
        return;
    // The frame deleted is the chosen one, which may belong to the strip not on show.
    // SelectedIndex stays as it is while the list closes up: after entry 2 goes, the former entry
    // 3 is the chosen one, but the graph gets it only at the next ApplySelection.
    if (!m_frames.Delete(SelectedPanel, SelectedIndex)) return;
    // The strip on show is drawn again from a fresh first item, whichever
    // strip lost the frame, so the panel never shows the other strip.
    DrawCurrentStrip();
    DrawSelectionFrame();
    DrawItemBoxes();
}

// --- the preview beside the window ---

void CLumoraDlg::LeaveDetection() {
    // The panel's tab was left: the video goes back beside the window.
    m_detectPanel->TakeVideo(false);
    PlaceVideoBeside();
}

void CLumoraDlg::AttachPreview(std::unique_ptr<QWidget> preview, const VideoRect& video) {
    m_previewDock.Attach(std::move(preview), video);
    if (!m_previewDock.Preview()) return;
    // The saved setting decides whether the preview is used. When it is off, Active gives null and
    // the graph keeps the empty rectangle from the constructor.
    m_previewDock.SetEnabled(AppSettings.PreviewWindow != 0);
    if (m_previewDock.Active()) PlaceVideoBeside();
}

void CLumoraDlg::SetPreviewWindowOn(bool on) {
    // Changes the setting in memory only; closeEvent writes it to the file.
    AppSettings.PreviewWindow = on ? 1 : 0;
    m_previewDock.SetEnabled(on);
    // The detection panel's own preview keeps the video while its tab shows.
    if (!(m_nCurPanel == 3 && m_detectPanel)) PlaceVideoBeside();
}

void CLumoraDlg::PlaceVideoBeside() {
    // Without an active preview, the graph gets the main window and the empty rectangle, so it is
    // not left with the window that showed the video before.
    m_previewDock.SetShowsVideo(true);
    if (QWidget* preview = m_previewDock.Active())
        m_graph.SetVideoWindow(preview, m_previewDock.Video());
    else
        m_graph.SetVideoWindow(this, VideoRect{});
}
