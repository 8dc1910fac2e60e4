/*
 * Builds the detection panel and carries its settings between three places: AppSettings, the
 * members a run reads, and the controls. ReloadSettings() goes from the stored values outwards;
 * ApplySettings() goes back and writes the configuration file. Mouse events edit a rectangle of
 * grid cells, which is drawn over the preview and handed to the graph in pixels. m_nMode gates the
 * editing: the rectangle and most controls change only while the panel is idle. The overlay
 * windows and the video follow two separate flags, set by ShowOverlays() and TakeVideo().
 */
#include "panels/DetectSetDlg.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardPaths>
#include <algorithm>

#include "controls/BmpButton.h"
#include "controls/ColorStatic.h"
#include "controls/ControlId.h"
#include "controls/DialogUnits.h"
#include "controls/FlatCheck.h"
#include "panels/DeviceList.h"
#include "settings/AppSettings.h"
#include "shell/SkinFiles.h"
#include "shell/Translations.h"
#include "shell/UserPrompts.h"

using controls::DialogRect;

namespace {

QString Q(const std::u16string& s) {
    return QString::fromStdU16String(s);
}

// The preview area: a black frame that the graph's video covers.
class BlackFrame : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(Qt::black);
        // drawRect() with a one-pixel pen covers one pixel more than the given width and height,
        // so the rectangle is shrunk to keep the right and bottom lines inside.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// The caption stays untranslated in the constant table and goes through tr() when the control is
// made.
struct Label {
    int id;
    const char* caption;
    int x, y, width, height;  // dialog units
};
// Read twice: the constructor creates the controls and OnInitDialog() finds them again by id. An
// id must therefore be unique in the panel and belong to a CColorStatic, since the lookup there
// casts without a check.
constexpr Label kLabels[] = {
    {1056, QT_TRANSLATE_NOOP("CDetectSetDlg", "动态检测"), 16, 67, 33, 8},
    {1057, QT_TRANSLATE_NOOP("CDetectSetDlg", "检测时长"), 1, 97, 33, 8},
    {1058, QT_TRANSLATE_NOOP("CDetectSetDlg", "分钟"), 67, 97, 17, 8},
    {1063, QT_TRANSLATE_NOOP("CDetectSetDlg", "音频设备"), 1, 110, 33, 8},
    {1059, QT_TRANSLATE_NOOP("CDetectSetDlg", "是否录音"), 19, 134, 33, 8},
    {1064, QT_TRANSLATE_NOOP("CDetectSetDlg", "拍照路径"), 1, 148, 33, 8},
    {1065, QT_TRANSLATE_NOOP("CDetectSetDlg", "录像路径"), 2, 177, 33, 8},
};

// The run lengths offered, in minutes.
constexpr const char* kRunLengths[] = {"5", "15", "30", "60", "120"};

}  // namespace

CDetectSetDlg::CDetectSetDlg(GraphApi& graph, CLumoraDlg& main)
    : DetectPanel(&main), m_graph(graph), m_pMainWnd(&main) {
    resize(controls::DluX(kTemplateWidth), controls::DluY(kTemplateHeight));
    setAutoFillBackground(true);
    // The template's 8-point font.
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);

    // Gives a control the id by which Control() finds it later. UpdateControlStates() uses that
    // result without a null test, so a control listed there must have passed through here.
    const auto place = [this](QWidget* w, int id, QRect r) {
        controls::SetControlId(w, id);
        w->setGeometry(r);
        w->setFocusPolicy(Qt::NoFocus);
        return w;
    };
    m_preview = place(new BlackFrame(this), IDC_PREVIEW, DialogRect(4, 3, 80, 60));
    // The mouse over the preview belongs to the panel: it edits the grid.
    m_preview->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The caption arrives as a marked but untranslated literal and is translated here.
    // LoadPanelSkin() clears it again.
    const auto check = [&](int id, const char* caption, QRect r) {
        auto* c = new CFlatCheck(this);
        c->SetCaption(tr(caption));
        place(c, id, r);
        return c;
    };
    m_chkDetect = check(IDC_DETECT_SWITCH, "Detect", DialogRect(3, 65, 11, 11));
    m_chkRecord = check(IDC_RECORD, QT_TR_NOOP("录像"), DialogRect(2, 80, 37, 11));
    m_chkSnap = check(IDC_SNAP, QT_TR_NOOP("拍照"), DialogRect(44, 80, 37, 11));
    m_chkAudio = check(IDC_AUDIO_SWITCH, "Audio", DialogRect(8, 133, 11, 11));
    for (const Label& l : kLabels)
        place(new CColorStatic(tr(l.caption), this), l.id, DialogRect(l.x, l.y, l.width, l.height));
    m_cmbRunLength = new QComboBox(this);
    place(m_cmbRunLength, IDC_RUN_LENGTH, DialogRect(35, 95, 29, 12));
    m_cmbAudio = new QComboBox(this);
    place(m_cmbAudio, IDC_AUDIO_DEVICE, DialogRect(8, 119, 65, 12));
    const auto edit = [&](int id, QRect r) {
        auto* e = new QLineEdit(this);
        e->setReadOnly(true);  // folders change through the browsers only
        place(e, id, r);
        return e;
    };
    m_edtPicPath = edit(IDC_PIC_PATH, DialogRect(5, 158, 48, 14));
    m_edtVideoPath = edit(IDC_VIDEO_PATH, DialogRect(4, 186, 48, 14));
    const auto button = [&](int id, const char* caption, QRect r) {
        auto* b = new CBmpButton(this);
        b->setText(tr(caption));  // not shown: the images carry it
        place(b, id, r);
        return b;
    };
    m_btnBrowsePic = button(IDC_BROWSE_PIC, QT_TR_NOOP("浏览"), DialogRect(54, 158, 22, 14));
    m_btnBrowseVideo = button(IDC_BROWSE_VIDEO, QT_TR_NOOP("浏览"), DialogRect(54, 186, 22, 14));
    m_btnApply = button(IDC_APPLY, QT_TR_NOOP("应用"), DialogRect(6, 209, 33, 13));
    m_btnRestore = button(IDC_RESTORE, QT_TR_NOOP("恢复"), DialogRect(47, 209, 33, 13));

    connect(m_chkRecord, &QAbstractButton::clicked, this, &CDetectSetDlg::OnRecord);
    connect(m_chkSnap, &QAbstractButton::clicked, this, &CDetectSetDlg::OnSnap);
    connect(m_btnBrowsePic, &QAbstractButton::clicked, this, [this] { OnBrowse(false); });
    connect(m_btnBrowseVideo, &QAbstractButton::clicked, this, [this] { OnBrowse(true); });
    // Disabling comes last in this handler and the next, because the stored and shown values agree
    // again only after the copy.
    connect(m_btnApply, &QAbstractButton::clicked, this, [this] {
        ApplySettings();
        EnableApply(false);
    });
    connect(m_btnRestore, &QAbstractButton::clicked, this, [this] {
        ReloadSettings();
        EnableApply(false);
    });
    // Either switch enables Apply, whatever its new state.
    connect(m_chkDetect, &QAbstractButton::clicked, this, [this] { EnableApply(); });
    connect(m_chkAudio, &QAbstractButton::clicked, this, [this] { EnableApply(); });
    // The user's choices only: the panel's own filling of the lists changes nothing.
    connect(m_cmbRunLength, &QComboBox::activated, this, &CDetectSetDlg::OnRunLengthChanged);
    connect(m_cmbAudio, &QComboBox::activated, this, &CDetectSetDlg::OnAudioChanged);

    // Must stay at the end: it looks up, fills and enables the controls made above.
    OnInitDialog();
}

CDetectSetDlg::~CDetectSetDlg() = default;

QWidget* CDetectSetDlg::Control(int id) const {
    return controls::GetDlgItem(this, id);
}

// Gives null when the id belongs to another kind of control.
CFlatCheck* CDetectSetDlg::Check(int id) const {
    return qobject_cast<CFlatCheck*>(Control(id));
}

// The order matters. LoadPanelSkin() switches the check boxes to check mode, and ReloadSettings()
// sets their state only in that mode. The preview gets its final size before the video, the text
// origins and the overlays are derived from it.
void CDetectSetDlg::OnInitDialog() {
    for (const Label& l : kLabels) {
        auto* label = static_cast<CColorStatic*>(Control(l.id));
        label->m_crText = QColor(255, 255, 255);
        label->update();
    }
    LoadPanelSkin();
    ReloadSettings();
    UpdateControlStates();
    // Has to follow UpdateControlStates(), which enables Apply along with the rest when idle.
    EnableApply(false);
    // A 4 : 3 preview as wide as the template's.
    m_preview->resize(m_preview->width(), m_preview->width() * 3 / 4);
    SetVideoArea();
    // The countdown sits at the top of the preview and the status text 14 pixels below it, both 4
    // pixels in from the left edge.
    const QRect p = PreviewRect();
    m_ptCountdownOrigin = QPoint(p.left() + 4, p.top());
    m_ptStatusOrigin = QPoint(p.left() + 4, p.top() + 14);
    CreateOverlays();
    // The graph's events are looked at for as long as the panel lives: a run
    // may go on while it is hidden, and a picture's write ends after Snap.
    connect(&m_pMainWnd->GraphEvents(), &CGraphEvents::pumped, this,
            &CDetectSetDlg::OnGraphEventTick);
}

QRect CDetectSetDlg::PreviewRect() const {
    return m_preview->geometry();
}

// --- skin ---

void CDetectSetDlg::LoadPanelSkin() {
    if (!m_pMainWnd) return;
    const QString folder = m_pMainWnd->SkinFolder();
    // Name and suffix join into one file name: "Browse" and "H" ask for Detect/BrowseH.bmp in the
    // skin folder.
    const auto images = [&](const char* name, const char* suffix) {
        return CaptionedSkinFile(folder, QString::fromLatin1("Detect/") +
                                             QString::fromLatin1(name) +
                                             QString::fromLatin1(suffix) + ".bmp");
    };
    const auto load = [&](CBmpButton* b, const char* name) {
        b->LoadBitmaps(images(name, "H"), images(name, "U"), images(name, "D"), images(name, "X"));
    };
    // The two switches take a fifth image, "DS"; Record and Snap pass an empty name for it. Check
    // mode is turned on here, and other methods test it before they touch the checked state.
    const auto loadCheck = [&](CFlatCheck* c, const char* name, bool switchImages) {
        c->LoadBitmaps(images(name, "H"), images(name, "U"), images(name, "D"), images(name, "X"),
                       switchImages ? images(name, "DS") : QString());
        if (!c->m_bCheckMode) {
            c->m_bCheckMode = true;
            c->Invalidate();
        }
        c->SetCaption(QString());
    };
    load(m_btnBrowsePic, "Browse");
    load(m_btnBrowseVideo, "Browse");
    load(m_btnApply, "Apply");
    load(m_btnRestore, "Default");
    loadCheck(m_chkSnap, "Snap", false);
    loadCheck(m_chkRecord, "Record", false);
    loadCheck(m_chkDetect, "Check", true);
    loadCheck(m_chkAudio, "Check", true);

    const int index = m_pMainWnd->SkinIndex();
    // An index outside the table keeps the colour m_crBack already has.
    if (index >= 0 && index < static_cast<int>(skin::kPanelBackground.size())) {
        const skin::Rgb c = skin::kPanelBackground[static_cast<std::size_t>(index)];
        m_crBack = QColor(c.r, c.g, c.b);
    }
    QPalette pal = palette();
    pal.setColor(QPalette::Window, m_crBack);
    // The folder boxes: white text on the panel's colour.
    pal.setColor(QPalette::Base, m_crBack);
    pal.setColor(QPalette::Text, QColor(255, 255, 255));
    setPalette(pal);
    for (QLineEdit* e : {m_edtPicPath, m_edtVideoPath}) e->setPalette(pal);
    update();
}

// --- settings ---

void CDetectSetDlg::ReloadSettings() {
    // Brings members, controls and rectangle back to the stored state; it runs at start and for
    // Restore. Defaults filled in on the way go into AppSettings as well, but this method does not
    // write the file.
    m_bDetect = AppSettings.MotionDetect;
    m_bRecordAudio = AppSettings.RecordAudio;
    int minutes = AppSettings.DetectLenIndex;
    m_strPicPath = Q(AppSettings.PicPath);
    m_strVideoPath = Q(AppSettings.VideoPath);
    // The desktop's pictures and videos folders stand for the defaults.
    if (m_strPicPath.isEmpty()) {
        m_strPicPath = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        AppSettings.PicPath = m_strPicPath.toStdU16String();
    }
    if (m_strVideoPath.isEmpty()) {
        m_strVideoPath = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
        AppSettings.VideoPath = m_strVideoPath.toStdU16String();
    }
    // Zero counts as not set. ApplySettings() stores it when no length is selected, so such a
    // panel comes back with 5 minutes.
    if (minutes == 0) {
        minutes = 5;
        AppSettings.DetectLenIndex = 5;
    }
    m_edtPicPath->setText(m_strPicPath);
    m_edtVideoPath->setText(m_strVideoPath);
    if (m_chkDetect->m_bCheckMode && m_chkDetect->m_bChecked != (m_bDetect != 0))
        SetChecked(m_chkDetect, m_bDetect != 0);
    if (m_chkAudio->m_bCheckMode && m_chkAudio->m_bChecked != (m_bRecordAudio != 0))
        SetChecked(m_chkAudio, m_bRecordAudio != 0);

    m_cmbRunLength->clear();
    for (const char* length : kRunLengths) m_cmbRunLength->addItem(QString::fromLatin1(length));
    SelectRunLength(minutes);

    m_cmbAudio->clear();
    std::uint16_t count = 0;
    std::array<char16_t, kDeviceListUnits> buffer{};
    m_graph.GetAudioCaptureDev(&count, buffer);
    for (const std::u16string& name : SplitDeviceList(count, buffer)) m_cmbAudio->addItem(Q(name));
    // The stored index may exceed today's list: 3 with two devices selects entry 1. With no
    // devices the result is -1, no selection.
    m_cmbAudio->setCurrentIndex(std::min(AppSettings.AudioIndex, m_cmbAudio->count() - 1));

    // Drops a rectangle drawn since the last Apply.
    m_rcCells = m_rcSavedCells;
}

void CDetectSetDlg::SelectRunLength(int minutes) {
    // The list's own prefix search: from the second entry to the last, then the first.
    const QString text = QString::number(minutes);
    const int n = m_cmbRunLength->count();
    // Without a match the list stays unselected, and ApplySettings() then reads the length as 0.
    m_cmbRunLength->setCurrentIndex(-1);
    for (int k = 1; k <= n; ++k) {
        // The modulo brings the first entry round last. For 5 the search passes "15" to "120",
        // none of which starts with "5", and ends at entry 0. For 1 it stops at "15". An empty
        // list skips the loop, so there is no division by zero.
        const int i = k % n;
        if (m_cmbRunLength->itemText(i).startsWith(text, Qt::CaseInsensitive)) {
            m_cmbRunLength->setCurrentIndex(i);
            return;
        }
    }
}

// Takes the values from the controls, then updates members, AppSettings and the file in that
// order. SaveConfig() comes last so that it finds the new values.
void CDetectSetDlg::ApplySettings() {
    m_strPicPath = m_edtPicPath->text();
    m_strVideoPath = m_edtVideoPath->text();
    m_bDetect = m_chkDetect->m_bChecked ? 1 : 0;
    m_bRecordAudio = m_chkAudio->m_bChecked ? 1 : 0;
    const int minutes =
        m_cmbRunLength->currentIndex() >= 0 ? m_cmbRunLength->currentText().toInt() : 0;
    AppSettings.MotionDetect = m_bDetect;
    AppSettings.RecordAudio = m_bRecordAudio;
    // Holds the minutes themselves, not the list position: choosing the third entry stores 30.
    AppSettings.DetectLenIndex = minutes;
    AppSettings.AudioIndex = m_cmbAudio->currentIndex();
    AppSettings.VideoPath = m_strVideoPath.toStdU16String();
    AppSettings.PicPath = m_strPicPath.toStdU16String();
    m_rcSavedCells = m_rcCells;
    // With detection off the rectangle is only remembered; StartDetection() sends it when a run
    // begins.
    if (m_bDetect) m_graph.SetMotionDetectRect(CellsInPixels(), 1);
    SaveConfig(AppSettings.ProgramFolder + u"/config.ini");
}

void CDetectSetDlg::EnableApply(bool enable) {
    m_btnApply->setEnabled(enable);
}

// Picking the stored value again leaves Apply as it is, since another setting may still be waiting
// to be applied.
void CDetectSetDlg::OnRunLengthChanged() {
    if (m_cmbRunLength->currentText().toInt() != AppSettings.DetectLenIndex) EnableApply();
}

void CDetectSetDlg::OnAudioChanged() {
    if (m_cmbAudio->currentIndex() != AppSettings.AudioIndex) EnableApply();
}

void CDetectSetDlg::OnBrowse(bool video) {
    UserPrompts& prompts = m_pMainWnd->Prompts();
    // A reference, so the assignment below changes the member itself. BuildFileName() uses the new
    // folder from then on, even before Apply; Restore brings the stored one back.
    QString& current = video ? m_strVideoPath : m_strPicPath;
    QString folder = prompts.ChooseFolder(
        this, video ? tr("录像文件保存路径选择") : tr("拍照文件保存路径选择"), current);
    if (folder.isEmpty()) return;
    // The slash is added before the comparison, so a folder already held with its slash is not
    // taken for a change.
    if (!folder.endsWith('/')) folder += '/';
    if (folder == current) return;
    current = folder;
    (video ? m_edtVideoPath : m_edtPicPath)->setText(folder);
    EnableApply();
}

// Must follow each change of m_nMode. Everything is locked during a run, then the one button that
// can end it is released.
void CDetectSetDlg::UpdateControlStates() {
    const bool idle = m_nMode == ModeIdle;
    for (int id : {IDC_DETECT_SWITCH, IDC_AUDIO_SWITCH, IDC_AUDIO_DEVICE, IDC_RUN_LENGTH,
                   IDC_VIDEO_PATH, IDC_PIC_PATH, IDC_RECORD, IDC_SNAP, IDC_BROWSE_VIDEO,
                   IDC_BROWSE_PIC, IDC_APPLY, IDC_RESTORE})
        Control(id)->setEnabled(idle);
    // The running activity can always be stopped.
    if (m_nMode == ModeRecord) m_chkRecord->setEnabled(true);
    if (m_nMode == ModeSnap) m_chkSnap->setEnabled(true);
}

// Writes the field directly instead of simulating a click, so the handlers connected to clicked()
// do not run and OnRecord() or OnSnap() is not entered again.
void CDetectSetDlg::SetChecked(CFlatCheck* check, bool checked) {
    check->m_bChecked = checked;
    check->Invalidate();
}

// --- the watched rectangle ---

QPoint CDetectSetDlg::HitTestCell(QPoint point) const {
    // Takes a point in panel coordinates and returns a column and row, or (-1, -1) outside the
    // preview. With cells 10 pixels wide, a point 25 pixels from the left edge is in column 2.
    const QRect p = PreviewRect();
    if (!p.contains(point)) return QPoint(-1, -1);
    const int cellW = p.width() / kGridColumns, cellH = p.height() / kGridRows;
    // A preview smaller than the grid would give cells of size 0 and a division by zero below.
    if (cellW <= 0 || cellH <= 0) return QPoint(-1, -1);
    return QPoint((point.x() - p.left()) / cellW, (point.y() - p.top()) / cellH);
}

// Uses the fixed kCellPixels, not the size of the preview, so the graph gets the same rectangle
// however large the panel shows it. PositionGrid() does the scaling for the screen.
VideoRect CDetectSetDlg::CellsInPixels() const {
    return {m_rcCells.left * kCellPixels, m_rcCells.top * kCellPixels,
            m_rcCells.right * kCellPixels, m_rcCells.bottom * kCellPixels};
}

void CDetectSetDlg::PositionGrid() {
    // A negative corner means there is no rectangle to draw.
    if (m_rcCells.left < 0 || m_rcCells.top < 0) return;
    const int cellW = m_preview->width() / kGridColumns;
    const int cellH = m_preview->height() / kGridRows;
    // Relative to the preview, on which m_grid was created, so the preview's own position is not
    // added.
    m_grid.m_rcFrame = {m_rcCells.left * cellW, m_rcCells.top * cellH, m_rcCells.right * cellW,
                        m_rcCells.bottom * cellH};
    m_grid.Layout();
    m_grid.Present(true);
}

void CDetectSetDlg::OnLButtonDown(QPoint point) {
    if (m_nMode != ModeIdle) return;
    const QPoint cell = HitTestCell(point);
    if (cell.x() < 0) return;
    // Right and bottom lie one past the last cell: a click on cell (2, 3) gives {2, 3, 3, 4}.
    m_rcCells = {cell.x(), cell.y(), cell.x() + 1, cell.y() + 1};
    PositionGrid();
    EnableApply();
    // Stays fixed while the mouse moves; OnMouseMove() spans the rectangle from here.
    m_ptAnchorCell = cell;
}

void CDetectSetDlg::OnMouseMove(QPoint point, Qt::MouseButtons buttons,
                                Qt::KeyboardModifiers modifiers) {
    // Compared for equality, so a second button or a held modifier key suspends the drag.
    if (m_nMode != ModeIdle || buttons != Qt::LeftButton || modifiers != Qt::NoModifier) return;
    const QPoint cell = HitTestCell(point);
    if (cell.x() < 0) return;
    // Sorting the corners lets the drag go in any direction: anchor (5, 4) and cell (2, 6) give
    // {2, 4, 6, 7}. Outside the preview the last rectangle stays.
    m_rcCells = {std::min(m_ptAnchorCell.x(), cell.x()), std::min(m_ptAnchorCell.y(), cell.y()),
                 std::max(m_ptAnchorCell.x(), cell.x()) + 1,
                 std::max(m_ptAnchorCell.y(), cell.y()) + 1};
    PositionGrid();
    EnableApply();
}

void CDetectSetDlg::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) OnLButtonDown(e->position().toPoint());
}

void CDetectSetDlg::mouseMoveEvent(QMouseEvent* e) {
    OnMouseMove(e->position().toPoint(), e->buttons(), e->modifiers());
}

// --- on-screen windows ---

void CDetectSetDlg::ShowOverlays(bool show) {
    // Set first, because the text methods show nothing while it is 0.
    m_bOverlaysShown = show ? 1 : 0;
    if (!show) {
        // Hidden without clearing the texts, unlike HideText(), so that they can return with the
        // panel.
        m_osdCountdown.Show(false);
        m_osdStatus.Show(false);
        m_grid.Present(false);
        return;
    }
    // Goes by the applied setting, not by a switch the user has changed but not yet applied.
    if (AppSettings.MotionDetect) PositionGrid();
    if (m_nMode != ModeIdle) {
        // The last texts again; a window without a text stays hidden.
        for (COsd* osd : {&m_osdCountdown, &m_osdStatus})
            if (!osd->Text().isEmpty()) osd->Show(true);
    }
}

// Overlays that do not exist are passed over.
void CDetectSetDlg::FollowOwner() {
    if (m_osdStatus.Exists()) m_osdStatus.FollowOwner();
    if (m_osdCountdown.Exists()) m_osdCountdown.FollowOwner();
    if (m_grid.Exists()) m_grid.FollowOwner();
}

void CDetectSetDlg::CreateOverlays() {
    const auto make = [this](COsd& osd, int autoHideMs, QColor fill) {
        // The text windows belong to the panel and the grid to the preview, so their positions are
        // counted from different corners.
        osd.Create(this);
        osd.m_nAutoHideMs = autoHideMs;
        osd.m_crFill = fill;
        osd.m_nMinFontHeight = 4;
        osd.m_nMaxFontHeight = 13;
        osd.m_nFontPercent = 13;
    };
    // Only a starting value: SetStatusText() sets the delay to 0 for a lasting text and
    // FlashStatusText() sets it back to 1000.
    make(m_osdStatus, 1000, QColor(255, 0, 0));
    make(m_osdCountdown, 0, QColor(0, 255, 0));
    m_grid.Create(m_preview);
    PlaceOverlays();
}

void CDetectSetDlg::PlaceOverlays() {
    // The origins serve as left and top margins within the panel.
    m_osdStatus.m_rcMargin = QMargins(m_ptStatusOrigin.x(), m_ptStatusOrigin.y(), 10, 10);
    m_osdCountdown.m_rcMargin = QMargins(m_ptCountdownOrigin.x(), m_ptCountdownOrigin.y(), 10, 10);
    m_osdStatus.Refresh();
    m_osdCountdown.Refresh();
}

// --- the video ---

void CDetectSetDlg::SetVideoArea() {
    // Needed after each rebuild of the graph, as OnRecord() and StartRecording() do. The flag
    // decides whether the picture goes into this panel or beside it.
    if (!m_bTakesVideo) {
        // Not on show: after a rebuild of the graph the picture goes back beside.
        if (m_pMainWnd) m_pMainWnd->PlaceVideoBeside();
        return;
    }
    const QRect p = PreviewRect();
    // Right and bottom are computed as one past the last pixel. QRect::right() would give one
    // less: 163 instead of 164 for a left edge of 4 and a width of 160.
    m_graph.SetVideoWindow(this, {p.left(), p.top(), p.left() + p.width(), p.top() + p.height()});
}

// Places the video only on the change from false to true. Giving it up just clears the flag; the
// picture moves when SetVideoArea() next runs or another window takes it.
void CDetectSetDlg::TakeVideo(bool take) {
    const bool was = m_bTakesVideo;
    m_bTakesVideo = take;
    if (take && !was) SetVideoArea();
}
