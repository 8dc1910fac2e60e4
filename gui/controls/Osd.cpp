/*
 * Shows text or a rectangular frame over another widget, in a separate window cut to shape by a
 * mask. COsd and COsdGrid each work out a region in Layout and pass it to SetShape; paintEvent
 * fills the whole window with m_crFill and the mask leaves only the region visible. CreateOver
 * must succeed first, as Present and PlaceOver do nothing before it. Present and eventFilter share
 * m_bHiddenWithOwner, so that a window hidden by minimising the owner comes back with it.
 */
#include "controls/Osd.h"

#include <QApplication>
#include <QBitmap>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTimerEvent>
#include <algorithm>
#include <utility>

namespace {

// A rectangle region the way the system makes one: swapped edges are put in order.
QRegion RectRegion(int left, int top, int right, int bottom) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    if (left == right || top == bottom) return QRegion();
    return QRegion(left, top, right - left, bottom - top);
}

bool Inside(int x, int y, const QRect& w) {
    // The right and bottom edges are outside: in a window 100 wide starting at 0, x = 99 is inside
    // and x = 100 is not.
    return x >= w.left() && x < w.left() + w.width() && y >= w.top() && y < w.top() + w.height();
}

// The pixels that `path` fills (odd-even: holes of letters stay out), within `size`.
QRegion PathRegion(const QPainterPath& path, QSize size) {
    if (size.isEmpty()) return QRegion();
    QImage cover(size, QImage::Format_ARGB32_Premultiplied);
    cover.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is read.
        QPainter p(&cover);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        QPainterPath filled = path;
        filled.setFillRule(Qt::OddEvenFill);
        p.drawPath(filled);
    }
    return QRegion(QBitmap::fromImage(cover.createAlphaMask()));
}

}  // namespace

COsdWindow::COsdWindow() : QWidget(nullptr) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

bool COsdWindow::CreateOver(QWidget* owner) {
    if (!owner) return false;
    // Owned by the owner's window, so it stays above it, but a window of its own.
    setParent(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                         Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint);
    setGeometry(0, 0, 0, 0);
    // Minimising changes the state of the top-level window, not of a child in it, so the filter
    // goes there.
    owner->window()->installEventFilter(this);
    m_bCreated = true;
    return true;
}

void COsdWindow::Present(bool show) {
    if (!m_bCreated) return;
    // An explicit call overrides a pending return: a window hidden here while the owner is
    // minimised stays hidden when the owner is restored.
    m_bHiddenWithOwner = false;
    setVisible(show);
}

bool COsdWindow::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::WindowStateChange && watched == parentWidget()->window()) {
        const bool minimised = parentWidget()->window()->isMinimized();
        // Only a window that was showing is marked, so one already hidden does not appear on
        // restore.
        if (minimised && isVisible()) {
            m_bHiddenWithOwner = true;
            hide();
        } else if (!minimised && m_bHiddenWithOwner) {
            m_bHiddenWithOwner = false;
            show();
        }
    }
    return QWidget::eventFilter(watched, e);
}

void COsdWindow::PlaceOver(QWidget* owner) {
    if (!m_bCreated || !owner) return;
    // This is a window of its own, so it needs screen coordinates.
    setGeometry(QRect(owner->mapToGlobal(QPoint(0, 0)), owner->size()));
}

void COsdWindow::SetShape(const QRegion& shape) {
    // Qt takes an empty mask as no mask, which would show the whole fill; one pixel outside the
    // window shows nothing instead.
    setMask(shape.isEmpty() ? QRegion(-1, -1, 1, 1) : shape);
    update();
}

void COsdWindow::paintEvent(QPaintEvent*) {
    // The whole client area; the mask decides what shows.
    QPainter(this).fillRect(rect(), m_crFill);
}

// --- COsd ---

COsd::COsd() {
    m_crFill = QColor(0, 0, 138);
    setAttribute(Qt::WA_OpaquePaintEvent);  // no background erasing
}

bool COsd::Create(QWidget* owner) {
    m_pOwner = owner;
    if (!CreateOver(owner)) return false;
    m_logFont = QApplication::font();
    return true;
}

void COsd::SetText(const QString& text) {
    if (!Exists()) return;
    m_strText = text;
    // While the owner is minimised the text is only stored; Refresh can lay it out later.
    if (!text.isEmpty() && m_pOwner && !m_pOwner->window()->isMinimized()) Layout();
}

void COsd::Show(bool show) {
    if (!Exists()) return;
    Present(show);
    if (show && m_nAutoHideMs > 0)
        m_hideTimer.start(m_nAutoHideMs, this);
    else if (!show)
        m_hideTimer.stop();
}

void COsd::Refresh() {
    if (!Exists() || !isVisible()) return;
    if (isMinimized()) {
        Present(false);
        m_hideTimer.stop();
        return;
    }
    SetText(m_strText);
}

void COsd::FollowOwner() {
    PlaceOver(m_pOwner);
}

void COsd::SetFontHeight(int h) {
    m_logFont.setWeight(QFont::Normal);
    // At 10 percent a height of 485 gives 48, as the division drops the rest. The maximum is
    // applied after the minimum, so it wins if the two cross.
    int a = h * m_nFontPercent / 100;
    a = std::max(a, m_nMinFontHeight);
    a = std::min(a, m_nMaxFontHeight);
    // A font cannot be less than a pixel high.
    m_logFont.setPixelSize(std::max(a, 1));
}

void COsd::Layout() {
    if (!Exists()) return;
    FollowOwner();
    // Must follow FollowOwner, which gives this window the owner's present height; CreateOver
    // leaves it at 0.
    SetFontHeight(height());
    const QFont font = m_logFont;
    const QRect textRect = rect().marginsRemoved(m_rcMargin);
    const QFontMetrics fm(font);
    const QRect at = fm.boundingRect(textRect, m_nFormat, m_strText);
    QPainterPath path;
    // addText wants the baseline, not the top: a top of 10 with an ascent of 20 puts it at 30.
    path.addText(QPointF(at.left(), at.top() + fm.ascent()), font, m_strText);
    const QRegion letters = PathRegion(path, size());
    if (letters.isEmpty()) return;  // no shape could be had: keep the old one
    // A pixel of box around the letters: a letter on the edge of a tight box
    // would lose its outer strokes to the video (a "P" would read as ":").
    SetShape(QRegion(letters.boundingRect().adjusted(-1, -1, 1, 1)).xored(letters));
}

void COsd::OnHideTimer() {
    Present(false);
    // The timer would go on firing at each interval if it were not stopped.
    m_hideTimer.stop();
}

void COsd::timerEvent(QTimerEvent* e) {
    if (e->timerId() == m_hideTimer.timerId()) return OnHideTimer();
    COsdWindow::timerEvent(e);
}

// --- COsdGrid ---

COsdGrid::COsdGrid() {
    m_crFill = QColor(255, 0, 0);
}

bool COsdGrid::Create(QWidget* anchor) {
    m_pAnchor = anchor;
    return CreateOver(anchor);
}

void COsdGrid::FollowOwner() {
    PlaceOver(m_pAnchor);
}

void COsdGrid::Layout() {
    if (!Exists()) return;
    FollowOwner();
    const QRect w = rect();
    OsdRect outer = m_rcFrame;
    // A frame reaching the exact right or bottom edge also comes in here, but the limits leave it
    // unchanged.
    if (!(Inside(outer.left, outer.top, w) && Inside(outer.right, outer.bottom, w))) {
        outer.left = std::max(outer.left, w.left());
        outer.top = std::max(outer.top, w.top());
        outer.right = std::min(outer.right, w.left() + w.width());
        outer.bottom = std::min(outer.bottom, w.top() + w.height());
    }
    OsdRect inner{outer.left + m_nBorder, outer.top + m_nBorder, outer.right - m_nBorder,
                  outer.bottom - m_nBorder};
    if (inner.left > inner.right) std::swap(inner.left, inner.right);
    if (inner.top > inner.bottom) std::swap(inner.top, inner.bottom);
    // The xor leaves a ring: a frame from 0,0 to 100,80 with a border of 3 loses the part from 3,3
    // to 97,77.
    const QRegion frame = RectRegion(outer.left, outer.top, outer.right, outer.bottom)
                              .intersected(QRegion(w))
                              .xored(RectRegion(inner.left, inner.top, inner.right, inner.bottom));
    SetShape(frame);
}
