#include "shell/LumoraDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>

#include "controls/ControlId.h"
#include "settings/AppSettings.h"
#include "shell/AppIcon.h"
#include "shell/FramesLibrary.h"
#include "shell/LumoraDBus.h"
#include "shell/SkinFiles.h"
#include "shell/UserPrompts.h"

namespace {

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

std::u16string Wide(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                          static_cast<std::size_t>(s.size()));
}

// Draws a skin bitmap at its natural size, or the given part of it; a bitmap
// smaller than the part draws what it has.
void Blit(QPainter& p, int x, int y, const QImage& image, int w = -1, int h = -1) {
    if (image.isNull()) return;
    if (w < 0) w = image.width();
    if (h < 0) h = image.height();
    p.drawImage(QPoint(x, y), image, QRect(0, 0, w, h));
}

}  // namespace

// The client area: paints the composed screen and hands the mouse to the window.
class ClientArea : public QWidget {
  public:
    explicit ClientArea(CLumoraDlg& dlg) : QWidget(&dlg), m_dlg(dlg) {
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

CLumoraDlg::CLumoraDlg(GraphApi& graph, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint),
      m_graph(graph),
      m_nSkinIndex(AppSettings.respathtype),
      m_strProgramFolder(FromWide(AppSettings.ProgramFolder)),
      m_prompts(&DesktopPrompts()) {
    m_strSkinFolder = SkinFolderFor(m_strProgramFolder, m_nSkinIndex);
    setWindowIcon(AppIcon());
    setWindowTitle("HalvetBrivo");
    setMinimumSize(kMinTrackWidth, kMinTrackHeight);
    setMaximumWidth(kMinTrackWidth);
    setAttribute(Qt::WA_NoSystemBackground);

    m_client = new ClientArea(*this);
    m_client->setGeometry(kFrame, kFrame, kClientWidth, kClientHeight);
    m_screen = QImage(kClientWidth, kClientHeight, QImage::Format_RGB32);
    m_screen.fill(Qt::black);

    for (const skin::Control& c : skin::kControls) {
        CSkinButton* button = nullptr;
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
    for (std::size_t tab = 0; tab < 4; ++tab)
        m_tabs[tab] = static_cast<CFlatCheck*>(Control(skin::kControls[skin::kTabControl[tab]].id));
    m_btnClose = static_cast<CBmpButton*>(Control(IDC_CLOSE));
    m_btnAdd = static_cast<CBmpButton*>(Control(IDC_ADD));
    m_btnSub = static_cast<CBmpButton*>(Control(IDC_SUB));
    m_chkTopMost = static_cast<CFlatCheck*>(Control(IDC_TOPMOST));
    m_btnSkin = static_cast<CBmpButton*>(Control(IDC_SKIN));
    m_chkOn = static_cast<CFlatCheck*>(Control(IDC_ON));

    m_panel = new QWidget(m_client);
    controls::SetControlId(m_panel, IDC_PANEL);
    m_panel->setAutoFillBackground(true);
    QPalette pal = m_panel->palette();
    pal.setColor(QPalette::Window, Qt::black);
    m_panel->setPalette(pal);
    m_panel->hide();

    // Initialisation in the order of the dialog's own.
    LoadSkin();
    m_toolTip = std::make_unique<CWzdToolTipCtrl>(m_client);
    for (int id : {1003, 1001, 1000, 1002, 1037, 1004, 1005, 1007, 1006, 1008}) {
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
    m_graph.SetVideoWindow(this, VideoRect{});
}

CLumoraDlg::~CLumoraDlg() = default;

void CLumoraDlg::SetPanelFactories(EffectsPanelFactory effects, DetectPanelFactory detect) {
    m_makeEffects = std::move(effects);
    m_makeDetect = std::move(detect);
}

bool CLumoraDlg::ExportOnBus(QDBusConnection bus) {
    if (!bus.isConnected()) return false;
    if (!findChild<CLumoraDBusAdaptor*>()) new CLumoraDBusAdaptor(this);
    const bool object = bus.registerObject(QString::fromLatin1(CLumoraDBusAdaptor::kObjectPath),
                                           this, QDBusConnection::ExportAdaptors);
    const bool service = bus.registerService(QString::fromLatin1(CLumoraDBusAdaptor::kService));
    return object && service;
}

QString CLumoraDlg::SkinFolderFor(const QString& programFolder, int skinIndex) {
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
    return QRect(QPoint(36, 41), QPoint(Right(c) - 17 - 1, Bottom(c) - 77 - 1));
}

QString CLumoraDlg::SkinFile(std::string_view name) const {
    return m_strSkinFolder + Latin(name);
}

// --- skin ---

void CLumoraDlg::LoadSkin() {
    for (const skin::Control& c : skin::kControls) {
        const QString base = m_strSkinFolder + "/" + Latin(c.name);
        auto* widget = static_cast<CSkinButton*>(Control(c.id));
        if (c.kind == skin::Kind::FlatCheck) {
            auto* check = static_cast<CFlatCheck*>(widget);
            // A check control shows its third image while pressed or checked:
            // here that is its hover image.
            check->LoadBitmaps(base + "H.BMP", base + "U.BMP", base + "H.BMP", base + "X.BMP");
            if (!check->m_bCheckMode) {
                check->m_bCheckMode = true;
                check->Invalidate();
            }
            check->SetCaption(QString());
        } else {
            static_cast<CBmpButton*>(widget)->LoadBitmaps(base + "H.BMP", base + "U.BMP",
                                                          base + "D.BMP", base + "X.BMP");
        }
        // Placed as if the client bottom were 613; the next paint follows the real one.
        widget->move(c.x, c.fromBottom ? kClientHeight - c.y : c.y);
        if (c.kind == skin::Kind::BmpButton) widget->Invalidate();
    }
}

void CLumoraDlg::PlaceControls(int bottom) {
    for (const skin::Control& c : skin::kControls)
        Control(c.id)->move(c.x, c.fromBottom ? bottom - c.y : c.y);
    m_panel->setGeometry(PanelArea());
}

void CLumoraDlg::Layout() {
    PlaceControls(Bottom(ClientRect()));
}

void CLumoraDlg::ComposeBackground(QImage& off) const {
    const int r = off.width(), b = off.height();
    off.fill(Qt::black);  // whatever does not load stays black
    QPainter p(&off);
    Blit(p, 0, 0, QImage(SkinFile(skin::kTop)), 183, 41);
    Blit(p, 0, 35, QImage(SkinFile(skin::kLeftTop)), 36, 213);
    // Tiles are drawn whole at a fixed step, overlapping when taller than it.
    const QImage left(SkinFile(skin::kLeft));
    for (int y = 248; y < b - 77; y += 2) Blit(p, 0, y, left, 36, 2);
    const QImage right(SkinFile(skin::kRight));
    for (int y = 41; y < b - 74; y += 2) Blit(p, r - 17, y, right, 17, 2);
    Blit(p, 0, b - 77, QImage(SkinFile(skin::kBottom)), 183, 77);
    const skin::Control& tab = skin::kControls[skin::kTabControl[std::clamp(m_nCurPanel, 0, 3)]];
    Blit(p, 0, 35 + 53 * m_nCurPanel, QImage(m_strSkinFolder + "/" + Latin(tab.name) + "H.BMP"), 36,
         52);
    if (m_bTopMost) Blit(p, 87, b - 36, QImage(SkinFile(skin::kTopMostOn)), 20, 22);
    if (m_bOverlayOn) Blit(p, 144, b - 45, QImage(SkinFile(skin::kOverlayOn)), 31, 33);
    const QImage termTop(SkinFile(skin::kTermTop));
    for (int y = 41; y < m_nThumbTop && !termTop.isNull(); y += 7)
        Blit(p, m_rcTrack.x(), y, termTop);
    Blit(p, m_rcTrack.x(), m_nThumbTop, QImage(SkinFile(skin::kThumb)));
}

void CLumoraDlg::SkinPaint() {
    Layout();
    const QRect client = ClientRect();
    if (m_screen.size() != client.size()) {
        QImage grown(client.size(), QImage::Format_RGB32);
        grown.fill(Qt::black);
        QPainter(&grown).drawImage(0, 0, m_screen);
        m_screen = std::move(grown);
    }
    QImage off(client.size(), QImage::Format_RGB32);
    ComposeBackground(off);
    {
        // The strip or panel in the panel area is not painted over.
        QPainter p(&m_screen);
        p.setClipRegion(QRegion(client).subtracted(QRegion(PanelArea())));
        p.drawImage(0, 0, off);
    }
    if (m_nCurPanel == 0 || m_nCurPanel == 1) DrawCurrentStrip();
    DrawSelectionFrame();
    DrawItemBoxes();
}

void CLumoraDlg::InvalidateSkin() {
    m_bSkinPaintPending = true;
    m_client->update();
}

void CLumoraDlg::OnPaint(QPainter& painter, const QRect& dirty) {
    if (m_bSkinPaintPending) {
        m_bSkinPaintPending = false;
        SkinPaint();
    }
    painter.drawImage(dirty, m_screen, dirty);
}

void CLumoraDlg::DrawSkinBitmap(std::string_view name, int x, int y) {
    const QImage image(SkinFile(name));
    if (image.isNull()) return;
    QPainter(&m_screen).drawImage(x, y, image);
    m_client->update(QRect(QPoint(x, y), image.size()));
}

// --- size, mask, move ---

void CLumoraDlg::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    OnSize();
}

void CLumoraDlg::OnSize() {
    m_client->setGeometry(kFrame, kFrame, std::max(0, width() - 2 * kFrame),
                          std::max(0, height() - 2 * kFrame));
    const QRect c = ClientRect();
    m_rcTrack = QRect(QPoint(Right(c) - 13, 41), QPoint(Right(c) - 4 - 1, Bottom(c) - 77 - 1));
    m_nThumbTop = 41 + m_rcTrack.height() * m_nScrollPercent / 100;
    Layout();
    if (m_nCurPanel == 2 && m_effectsPanel) {
        m_panel->show();
        ScrollPanel(m_effectsPanel.get());
    }
    ApplyMask();
    InvalidateSkin();
}

void CLumoraDlg::ApplyMask() {
    // The rectangle from (3, 3) to (width - 2, height - 2) with its corners cut
    // by arcs of a 17 x 12 ellipse.
    QPainterPath path;
    path.addRoundedRect(QRectF(3, 3, width() - 5, height() - 5), 8.5, 6);
    setMask(QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill));
}

void CLumoraDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    ApplyMask();
    InvalidateSkin();
    SyncPreviewVisibility();
}

void CLumoraDlg::hideEvent(QHideEvent* e) {
    QDialog::hideEvent(e);
    SyncPreviewVisibility();
}

void CLumoraDlg::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange) SyncPreviewVisibility();
}

void CLumoraDlg::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_F1) return OnHelp();
    QDialog::keyPressEvent(e);
}

void CLumoraDlg::moveEvent(QMoveEvent* e) {
    QDialog::moveEvent(e);
    PlacePreview();
    if (m_detectPanel) m_detectPanel->FollowOwner();
}

CLumoraDlg::HitTest CLumoraDlg::HitTestAt(QPoint global) const {
    const QRect w = frameGeometry();
    const int left = w.x(), right = Right(w), bottom = Bottom(w);
    if (global.y() < w.y() || global.y() >= bottom || global.x() < left || global.x() >= right)
        return HTCLIENT;
    if (global.y() >= bottom - 20 && global.x() < right - 20) return HTBOTTOM;
    if (global.x() < left + 20 || global.x() >= right - 5) return HTCAPTION;
    return HTCLIENT;
}

// --- mouse ---

void CLumoraDlg::SetCursorShape(Qt::CursorShape shape) {
    if (m_client->cursor().shape() != shape) m_client->setCursor(shape);
}

void CLumoraDlg::RecomputePercent() {
    const int height = m_rcTrack.height();
    m_nScrollPercent = height > 0 ? (m_nThumbTop - 41) * 100 / height : 0;
}

void CLumoraDlg::RedrawTrack(int oldTop, int newTop) {
    const int left = m_rcTrack.x();
    if (newTop > oldTop) {
        for (int y = oldTop; y < newTop; y += 7) DrawSkinBitmap(skin::kTermTop, left, y);
    } else if (newTop < oldTop) {
        for (int y = newTop; y < oldTop + 16 && y < Bottom(m_rcTrack) - 8; y += 7)
            DrawSkinBitmap(skin::kTermBottom, left, y);
    }
}

void CLumoraDlg::MoveThumb(int newTop, bool fromWheel) {
    newTop = std::max(41, std::min(newTop, Bottom(m_rcTrack) - 16));
    const int oldTop = m_nThumbTop;
    m_nThumbTop = newTop;
    RedrawTrack(oldTop, newTop);
    DrawSkinBitmap(skin::kThumb, m_rcTrack.x(), m_nThumbTop);
    if (!fromWheel) SetCursorShape(Qt::PointingHandCursor);
    RecomputePercent();
    if (m_nCurPanel == 0 || m_nCurPanel == 1) DrawCurrentStrip();
    if (fromWheel && m_nCurPanel == 2 && m_effectsPanel) ScrollPanel(m_effectsPanel.get());
    DrawSelectionFrame();
    DrawItemBoxes();
}

void CLumoraDlg::OnLButtonDown(QPoint pt, QPoint global) {
    switch (HitTestAt(global)) {
        case HTBOTTOM:
            if (!windowHandle() || !windowHandle()->startSystemResize(Qt::BottomEdge)) {
                m_frameDrag = FrameDrag::Size;
                m_frameDragStart = global;
                m_frameDragGeometry = geometry();
            }
            return;
        case HTCAPTION:
            if (!windowHandle() || !windowHandle()->startSystemMove()) {
                m_frameDrag = FrameDrag::Move;
                m_frameDragStart = global;
                m_frameDragGeometry = geometry();
            }
            return;
        default:
            break;
    }
    m_ptDown = pt;
    m_frameDragStart = global;
    m_frameDragGeometry = geometry();
    if (m_rcTrack.contains(pt)) {
        DrawSkinBitmap(skin::kThumbTrack, m_rcTrack.x(), m_nThumbTop);
        const int oldTop = m_nThumbTop;
        m_nThumbTop = std::max(41, std::min(pt.y() - 8, Bottom(m_rcTrack) - 16));
        RedrawTrack(oldTop, m_nThumbTop);
        m_bThumbDrag = true;
        DrawSkinBitmap(skin::kThumbOver, m_rcTrack.x(), m_nThumbTop);
    } else {
        m_bWindowDrag = true;
    }
}

void CLumoraDlg::OnMouseMove(QPoint pt, QPoint global, Qt::MouseButtons buttons) {
    if (m_frameDrag != FrameDrag::None) {
        const QPoint d = global - m_frameDragStart;
        if (m_frameDrag == FrameDrag::Move)
            move(m_frameDragGeometry.topLeft() + d);
        else
            resize(width(), std::max(kMinTrackHeight, m_frameDragGeometry.height() + d.y()));
        return;
    }
    if (m_bWindowDrag && (buttons & Qt::LeftButton)) {
        if (!isMaximized()) {
            move(m_frameDragGeometry.topLeft() + (global - m_frameDragStart));
            m_bDocked = false;
        }
        return;
    }
    if (m_bThumbDrag) {
        MoveThumb(pt.y() - 8, false);
        return;
    }
    switch (HitTestAt(global)) {
        case HTBOTTOM:
            return SetCursorShape(Qt::SizeVerCursor);
        case HTCAPTION:
            return SetCursorShape(Qt::ArrowCursor);
        default:
            break;
    }
    const bool inTrackX = pt.x() >= m_rcTrack.x() && pt.x() < Right(m_rcTrack);
    if (inTrackX && pt.y() >= m_nThumbTop && pt.y() < m_nThumbTop + 16) {
        if (!m_bOverThumb) DrawSkinBitmap(skin::kThumbOver, m_rcTrack.x(), m_nThumbTop);
        m_bOverThumb = true;
        m_bOverTrack = false;
        SetCursorShape(Qt::PointingHandCursor);
    } else if (m_rcTrack.contains(pt)) {
        if (!m_bOverTrack) DrawSkinBitmap(skin::kThumbTrack, m_rcTrack.x(), m_nThumbTop);
        m_bOverTrack = true;
        m_bOverThumb = false;
        SetCursorShape(Qt::PointingHandCursor);
    } else {
        m_bOverThumb = m_bOverTrack = false;
        SetCursorShape(Qt::ArrowCursor);
    }
}

void CLumoraDlg::OnLButtonUp(QPoint pt) {
    if (m_frameDrag != FrameDrag::None) {
        // The window system's own move or sizing; the window sees no click.
        m_frameDrag = FrameDrag::None;
        return;
    }
    m_bWindowDrag = m_bThumbDrag = false;
    DrawSkinBitmap(skin::kThumbOver, m_rcTrack.x(), m_nThumbTop);
    RecomputePercent();
    if (m_nCurPanel == 0 || m_nCurPanel == 1) DrawCurrentStrip();
    if (pt.x() >= 36 && pt.x() <= Right(ClientRect()) - 17) StripClick(pt);
    DrawSelectionFrame();
    DrawItemBoxes();
    // Also after a window drag or a click on the scroll bar.
    ApplySelection();
    if (m_effectsPanel) ScrollPanel(m_effectsPanel.get());
}

void CLumoraDlg::OnLButtonDblClk(QPoint) {
    ApplySelection();
}

void CLumoraDlg::OnMouseWheel(int delta) {
    MoveThumb(m_nThumbTop + (delta < 0 ? 3 : -3), true);
}

void CLumoraDlg::ScrollPanel(QWidget* panel) {
    if (!panel) return;
    const int h = panel->height();
    const int s = h * m_nScrollPercent / 100;
    const int areaHeight = ClientRect().height() - 118;
    // A panel that fits the area stays at the top instead of moving down.
    const int offset = s <= 0 ? 0 : std::max(0, std::min(h - areaHeight, s));
    panel->move(0, -offset);
}

// --- commands ---

void CLumoraDlg::OnTab(int panel) {
    for (int i = 0; i < 4; ++i) {
        const bool want = i == panel;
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
        }
        m_nCurPanel = panel;
        DrawCurrentStrip();
        DrawSelectionFrame();
        DrawItemBoxes();
    } else if (panel == 2) {
        m_btnAdd->setEnabled(false);
        m_btnSub->setEnabled(false);
        m_nCurPanel = 2;
        if (!m_effectsPanel && m_makeEffects) m_effectsPanel = m_makeEffects(*this);
        if (m_detectPanel) {
            m_detectPanel->hide();
            m_detectPanel->ShowOverlays(false);
        }
        m_panel->show();
        if (m_effectsPanel) {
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
            m_detectPanel->LoadPanelSkin();
            m_detectPanel->show();
            ScrollPanel(m_detectPanel.get());
            m_detectPanel->ShowOverlays(true);
        }
    }
}

void CLumoraDlg::OnClose() {
    if (m_bTrayAvailable)
        hide();
    else
        showMinimized();
    if (m_detectPanel) m_detectPanel->ShowOverlays(false);
    m_bShown = false;
}

void CLumoraDlg::OnOverlay() {
    if (m_bOverlayOn) {
        m_graph.SetEffectType(0);
        m_bOverlayOn = false;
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
        m_bOverlayOn = false;
    } else {
        ApplySelection();
    }
    return 0;
}

void CLumoraDlg::OnNextSkin() {
    const int count = static_cast<int>(skin::kFolders.size());
    const int current = m_nSkinIndex >= 0 && m_nSkinIndex < count ? m_nSkinIndex : 0;
    m_nSkinIndex = (current + 1) % count;
    m_strSkinFolder = SkinFolderFor(m_strProgramFolder, m_nSkinIndex);
    LoadSkin();
    // The skin load places the bottom row for a 613-pixel client; the window's
    // repaint of the uncovered places brings it back to the real bottom.
    Layout();
    if (m_nCurPanel == 0 || m_nCurPanel == 1) DrawCurrentStrip();
    if (m_nCurPanel == 3 && m_detectPanel) m_detectPanel->LoadPanelSkin();
    // The background shows the new skin at the window's next full repaint.
}

void CLumoraDlg::OnTopMost() {
    m_bTopMost = !m_bTopMost;
    // Changing the widget's flags would recreate the window; tell the window
    // system directly and keep the widget's record in step.
    const Qt::WindowFlags flags = m_bTopMost ? windowFlags() | Qt::WindowStaysOnTopHint
                                             : windowFlags() & ~Qt::WindowStaysOnTopHint;
    overrideWindowFlags(flags);
    if (windowHandle()) windowHandle()->setFlags(flags);
}

int CLumoraDlg::OnToggleVisible() {
    m_bShown = !m_bShown;
    if (m_bShown)
        showNormal();
    else
        hide();
    return 0;
}

void CLumoraDlg::OnDockMove(quint32 wParam, quint32 lParam) {
    const int bottom = static_cast<int>(lParam & 0xFFFF);
    const int x = static_cast<int>(lParam >> 16);
    int top = static_cast<int>(wParam & 0xFFFF);
    if (top > bottom) top = static_cast<qint16>(top);
    if (!m_bDocked && std::abs(x - frameGeometry().x()) <= 20) m_bDocked = true;
    if (!m_bDocked) return;
    setGeometry(x - 5, top, width(), bottom - top);
    InvalidateSkin();
}

void CLumoraDlg::closeEvent(QCloseEvent* e) {
    emit closing();
    if (m_preview) m_preview->hide();
    AppSettings.respathtype = m_nSkinIndex;
    SaveConfig((AppSettings.ProgramFolder + u"/config.ini"));
    m_effectsPanel.reset();
    m_detectPanel.reset();
    e->accept();
    QDialog::done(QDialog::Rejected);
}

// --- selection and strips ---

void CLumoraDlg::ApplySelection() {
    const QString frames = m_strProgramFolder + "/Frames/";
    const auto wide = [](const QString& s) {
        return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size());
    };
    if (SelectedPanel == 1 && SelectedIndex >= 0 && SelectedIndex < m_animatedList.size()) {
        const std::u16string path = wide(frames + m_animatedList[SelectedIndex]);
        if (SelectedIndex < m_nGifCount)
            m_graph.SetGifFrame(path, 0, 0);
        else
            m_graph.SetFlashFrame(path, 0, 0);
    } else if (SelectedPanel == 0 && SelectedIndex >= 0 && SelectedIndex < m_stillList.size()) {
        m_graph.SetStaticFrame(wide(frames + m_stillList[SelectedIndex]), 0, 0);
    } else if (SelectedPanel == 2) {
        m_graph.SetEffectType(SelectedIndex);
    }
    m_bOverlayOn = true;
}

int CLumoraDlg::FirstVisible(int count) const {
    const int first = m_nScrollPercent * count / 100;
    return std::max(0, std::min(first, count - m_rcTrack.height() / 90));
}

int CLumoraDlg::CurrentListLength() const {
    if (m_nCurPanel == 0) return static_cast<int>(m_stillList.size());
    if (m_nCurPanel == 1) return static_cast<int>(m_animatedList.size());
    return 0;
}

QImage CLumoraDlg::AnimatedItem(int index) {
    const QString& entry = m_animatedList[index];
    const QString thumbnail = frames::ThumbnailPath(m_strProgramFolder, entry);
    if (index < m_thumbMarks.size() && !m_thumbMarks[index].isEmpty()) return QImage(thumbnail);
    // The first drawing in this run: the frame's first picture, made once.
    // A frame that yields none leaves the buffer as it was: the placeholder.
    std::vector<std::uint8_t> buffer(frames::kThumbBytes);
    frames::FillPlaceholder(buffer, entry);
    m_graph.GetFirstFrame(Wide(m_strProgramFolder + "/Frames/" + entry), frames::kThumbWidth,
                          frames::kThumbHeight, buffer, 255, 255, 255);
    for (std::size_t i = 0; i + 2 < buffer.size(); i += 3) std::swap(buffer[i], buffer[i + 2]);
    frames::WriteBitmapFile(thumbnail, buffer, frames::kThumbWidth, frames::kThumbHeight);
    if (index < m_thumbMarks.size()) m_thumbMarks[index] = entry;
    return QImage(buffer.data(), frames::kThumbWidth, frames::kThumbHeight, frames::kThumbWidth * 3,
                  QImage::Format_BGR888)
        .copy();
}

void CLumoraDlg::DrawCurrentStrip() {
    if (m_nCurPanel != 0 && m_nCurPanel != 1) return;
    const bool still = m_nCurPanel == 0;
    const QStringList& list = still ? m_stillList : m_animatedList;
    int& first = still ? m_nFirstStill : m_nFirstAnimated;
    first = FirstVisible(static_cast<int>(list.size()));
    const QRect area = PanelArea();
    QImage off(ClientRect().size(), QImage::Format_RGB32);
    off.fill(Qt::black);  // places without an item stay black
    {
        // Stretched colour on colour: whole pixels, no blending.
        QPainter p(&off);
        for (int k = 0; k < 6 && first + k < list.size(); ++k) {
            const QImage image = still ? QImage(m_strProgramFolder + "/Frames/" + list[first + k])
                                       : AnimatedItem(first + k);
            if (!image.isNull()) p.drawImage(QRect(10, 10 + 90 * k, still ? 110 : 112, 80), image);
        }
    }
    QPainter(&m_screen).drawImage(area.topLeft(), off, QRect(QPoint(0, 0), area.size()));
    m_client->update(area);
}

void CLumoraDlg::DrawSelectionFrame() {
    if (SelectedPanel != m_nCurPanel || m_nCurPanel == 2) return;
    const int first = m_nCurPanel == 0 ? m_nFirstStill : m_nCurPanel == 1 ? m_nFirstAnimated : 0;
    const int c = (SelectedIndex - first) * 90;
    const QRect client = ClientRect();
    if (c < 0 || c + 133 > Bottom(client) - 77) return;
    const QRect box(QPoint(38, c + 51), QPoint(Right(client) - 19 - 1, c + 133 - 1));
    QPainter p(&m_screen);
    p.setPen(QPen(QColor(255, 200, 200), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));
    m_client->update(box.adjusted(-2, -2, 2, 2));
}

void CLumoraDlg::DrawItemBoxes() {
    if (m_nCurPanel == 2) return;
    const int n = CurrentListLength();
    const QRect client = ClientRect();
    const int b = Bottom(client);
    if (!(client.top() + 51 < b - 90)) return;
    QPainter p(&m_screen);
    p.setPen(QPen(QColor(100, 100, 100), 1));
    for (int k = 0; k < 5 && k < n; ++k) {
        const int y = 133 + 90 * k;
        if (y > b - 77) break;
        const QRect box(QPoint(38, y - 82), QPoint(Right(client) - 19 - 1, y - 1));
        p.drawRect(box);
        m_client->update(box.adjusted(-1, -1, 1, 1));
        if (y + 8 >= b - 90) break;
    }
}

void CLumoraDlg::StripClick(QPoint pt) {
    if (pt.y() < 42) return;  // above the first row
    SelectedPanel = m_nCurPanel;
    if (m_nCurPanel == 0)
        SelectedIndex = (pt.y() - 41) / 90 + m_nFirstStill;
    else if (m_nCurPanel == 1)
        SelectedIndex = (pt.y() - 41) / 90 + m_nFirstAnimated;
    else
        SelectedIndex = 0;
}

// --- the frames folder ---

void CLumoraDlg::BuildFrameLists() {
    const QString folder = m_strProgramFolder + "/Frames";
    m_stillList = frames::ListFrameFiles(folder, ".bmp");
    m_animatedList = frames::ListFrameFiles(folder, ".gif");
    m_nGifCount = static_cast<int>(m_animatedList.size());
    m_animatedList += frames::ListFrameFiles(folder, ".swf");
    QDir().mkpath(folder + "/Temp");
    m_thumbMarks = QStringList(m_animatedList.size(), QString());
}

void CLumoraDlg::OnAddFrame() {
    const QString chosen = m_prompts->OpenFrameFile(this);
    if (chosen.isEmpty()) return;
    const QString name = QFileInfo(chosen).fileName();
    // QFile::copy never replaces an existing file.
    if (!QFile::copy(chosen, m_strProgramFolder + "/Frames/" + name)) {
        m_prompts->Message(this, QString::fromUtf8("要添加的文件已经存在了！"));
        return;
    }
    // The ending decides the list, letters as they are: "x.GIF" joins none
    // until the next start lists the folder.
    const QString ending = name.right(3);
    if (ending == "gif") {
        m_animatedList.insert(m_nGifCount, name);
        m_thumbMarks.insert(std::min<qsizetype>(m_nGifCount, m_thumbMarks.size()), QString());
        ++m_nGifCount;
    } else if (ending == "swf") {
        m_animatedList.push_back(name);
        m_thumbMarks.push_back(QString());
    } else if (ending == "bmp") {
        m_stillList.push_back(name);
    }
    // The new item shows at the next redraw of its strip.
}

void CLumoraDlg::OnDeleteFrame() {
    if (!m_prompts->AskYesNo(
            this, QString::fromUtf8("删除后以后将无法使用这个效果了，确定要删除这个特效吗？")))
        return;
    const QString frames = m_strProgramFolder + "/Frames/";
    if (SelectedPanel == 1 && !m_animatedList.isEmpty()) {
        const int i = std::clamp(SelectedIndex, 0, static_cast<int>(m_animatedList.size()) - 1);
        const QString entry = m_animatedList[i];
        QFile::remove(frames + entry);
        if (i < m_nGifCount) --m_nGifCount;
        QFile::remove(frames::ThumbnailPath(m_strProgramFolder, entry));
        m_animatedList.removeAt(i);
        if (i < m_thumbMarks.size()) m_thumbMarks.removeAt(i);
    } else if (SelectedPanel == 0 && !m_stillList.isEmpty()) {
        const int i = std::clamp(SelectedIndex, 0, static_cast<int>(m_stillList.size()) - 1);
        const QString entry = m_stillList[i];
        m_stillList.removeAt(i);
        QFile::remove(frames + entry);
    } else {
        return;
    }
    // The strip on show is drawn again from a fresh first item, whichever
    // strip lost the frame, so the panel never shows the other strip.
    DrawCurrentStrip();
    DrawSelectionFrame();
    DrawItemBoxes();
}

// --- tray menu, help, about, preview ---

void CLumoraDlg::OnTrayShow() {
    showNormal();
    raise();
    activateWindow();
    m_bShown = true;
}

QString CLumoraDlg::HelpFile() const {
    return m_strProgramFolder + QString::fromUtf8("/Help/HalvetBrivo功能介绍.htm");
}

void CLumoraDlg::OnHelp() {
    if (!m_prompts->OpenDocument(HelpFile())) m_prompts->Beep();
}

void CLumoraDlg::OnAbout() {
    m_prompts->About(this);
}

std::unique_ptr<QMenu> CLumoraDlg::MakeTrayMenu() {
    auto menu = std::make_unique<QMenu>(QString::fromUtf8("托盘菜单"));
    const auto add = [&](const char* text, int id, auto slot) {
        QAction* a = menu->addAction(QString::fromUtf8(text), this, slot);
        a->setData(id);
        return a;
    };
    QAction* show = add("显示", ID_TRAY_SHOW, &CLumoraDlg::OnTrayShow);
    add("关于", ID_TRAY_ABOUT, &CLumoraDlg::OnAbout);
    add("帮助(F1)", ID_TRAY_HELP, &CLumoraDlg::OnHelp);
    add("退出", ID_TRAY_EXIT, [this] { close(); });
    const auto refresh = [this, show] { show->setEnabled(!(isVisible() && !isMinimized())); };
    refresh();
    connect(menu.get(), &QMenu::aboutToShow, show, refresh);
    return menu;
}

std::unique_ptr<QMenu> CLumoraDlg::MakeWindowMenu() {
    std::unique_ptr<QMenu> menu = MakeTrayMenu();
    menu->addSeparator();
    QAction* about = menu->addAction("&About Lumora...", this, &CLumoraDlg::OnAbout);
    about->setData(IDM_ABOUTBOX);
    return menu;
}

void CLumoraDlg::OnContextMenu(QPoint global) {
    const std::unique_ptr<QMenu> menu = MakeWindowMenu();
    menu->exec(global);
}

void CLumoraDlg::AttachPreview(std::unique_ptr<QWidget> preview, const VideoRect& video) {
    m_preview = std::move(preview);
    if (!m_preview) return;
    m_preview->setAttribute(Qt::WA_ShowWithoutActivating);
    PlacePreview();
    m_graph.SetVideoWindow(m_preview.get(), video);
    SyncPreviewVisibility();
}

void CLumoraDlg::PlacePreview() {
    if (!m_preview) return;
    // Beside the panel area, on the left unless the screen ends there.
    constexpr int kGap = 2;
    const QRect main = frameGeometry();
    const QSize size = m_preview->frameGeometry().size();
    int x = main.x() - kGap - size.width();
    const QScreen* s = screen();
    if (s && x < s->availableGeometry().x()) x = main.x() + main.width() + kGap;
    m_preview->move(x, main.y() + kFrame + 41);
}

void CLumoraDlg::SyncPreviewVisibility() {
    if (!m_preview) return;
    const bool show = isVisible() && !isMinimized();
    if (show) PlacePreview();
    if (m_preview->isVisible() != show) m_preview->setVisible(show);
}
