/*
 * Shapes a frameless window and moves it by hand. A press stores the drag kind, the pointer
 * position and the window's geometry; Follow applies the pointer's offset from that start, and
 * Release ends the drag. DockMove places the window at requested coordinates, and a surface drag
 * undocks it.
 */
#include "shell/WindowFrame.h"

#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>

void CWindowFrame::ApplyMask() {
    QPainterPath path;
    path.addRoundedRect(QRectF(3, 3, m_window.width() - 5, m_window.height() - 5), 8.5, 6);
    // The mask is a fixed region made from the current size, so it has to be applied again after
    // each resize.
    m_window.setMask(QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill));
}

CWindowFrame::HitTest CWindowFrame::HitTestAt(QPoint global) const {
    const QRect w = m_window.frameGeometry();
    const int left = w.x(), right = w.x() + w.width(), bottom = w.y() + w.height();
    if (global.y() < w.y() || global.y() >= bottom || global.x() < left || global.x() >= right)
        return HTCLIENT;
    // The bottom is tested first, so the bottom-left corner sizes. For an 800 x 600 window at (0,
    // 0), (10, 590) is HTBOTTOM, (797, 590) is HTCAPTION and (785, 590) is HTCLIENT.
    if (global.y() >= bottom - 20 && global.x() < right - 20) return HTBOTTOM;
    if (global.x() < left + 20 || global.x() >= right - 5) return HTCAPTION;
    return HTCLIENT;
}

bool CWindowFrame::PressBand(QPoint global) {
    const HitTest hit = HitTestAt(global);
    if (hit == HTCLIENT) return false;
    QWindow* handle = m_window.windowHandle();
    const bool systemTook = handle && (hit == HTBOTTOM ? handle->startSystemResize(Qt::BottomEdge)
                                                       : handle->startSystemMove());
    // When the window system takes over, the state stays None, so Follow and Release then report
    // nothing of the frame's.
    m_drag = systemTook ? Drag::None : hit == HTBOTTOM ? Drag::BandSize : Drag::BandMove;
    m_dragStart = global;
    m_dragGeometry = m_window.geometry();
    return true;
}

void CWindowFrame::PressSurface(QPoint global) {
    m_drag = Drag::Surface;
    m_dragStart = global;
    m_dragGeometry = m_window.geometry();
}

bool CWindowFrame::Follow(QPoint global, bool leftDown) {
    // Measured from the press, not from the last event, so a sizing held at the least height picks
    // up again exactly where the pointer is. Global coordinates are needed because the window
    // itself moves.
    const QPoint d = global - m_dragStart;
    switch (m_drag) {
        case Drag::BandMove:
            m_window.move(m_dragGeometry.topLeft() + d);
            return true;
        case Drag::BandSize:
            m_window.resize(m_window.width(),
                            std::max(kMinTrackHeight, m_dragGeometry.height() + d.y()));
            return true;
        case Drag::Surface:
            if (!leftDown) return false;
            // A maximised window stays put and stays docked, yet the move still counts as handled.
            if (!m_window.isMaximized()) {
                m_window.move(m_dragGeometry.topLeft() + d);
                m_bDocked = false;
            }
            return true;
        case Drag::None:
            break;
    }
    return false;
}

bool CWindowFrame::Release() {
    const bool band = m_drag == Drag::BandMove || m_drag == Drag::BandSize;
    m_drag = Drag::None;
    return band;
}

bool CWindowFrame::DockMove(int x, int top, int bottom) {
    // Being near matters only for docking: with the window at 100, an x of 120 docks and 121 does
    // not. Once docked, it follows any x.
    if (!m_bDocked && std::abs(x - m_window.frameGeometry().x()) <= 20) m_bDocked = true;
    if (!m_bDocked) return false;
    m_window.setGeometry(OnScreen(QRect(x - 5, top, m_window.width(), bottom - top)));
    return true;
}

QRect CWindowFrame::OnScreen(const QRect& wanted) const {
    // Another program's numbers may lie anywhere: the window keeps to its
    // screen, the span it was asked for cut to the screen's height.
    const QScreen* screen = m_window.screen();
    if (!screen) return wanted;
    const QRect s = screen->geometry();
    int top = std::max(wanted.top(), s.top());
    // Top plus height, because QRect::bottom() is one less than the real edge.
    int bottom = std::min(wanted.top() + wanted.height(), s.top() + s.height());
    // The cut span can be negative: 1200 to 1300 on a screen ending at 1080 leaves -120, which
    // becomes the least height. Capping at the screen's height keeps the clamp below in valid
    // order.
    const int height = std::min(std::max(bottom - top, kMinTrackHeight), s.height());
    top = std::clamp(top, s.top(), s.top() + s.height() - height);
    // The inner max pins a window wider than its screen to the left edge and keeps the clamp's
    // bounds in order.
    const int x =
        std::clamp(wanted.x(), s.x(), std::max(s.x(), s.x() + s.width() - wanted.width()));
    return QRect(x, top, wanted.width(), height);
}
