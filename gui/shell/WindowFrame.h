#pragma once
// The frameless main window's shape and moves: the rounded mask, the bands
// that act as caption and bottom sizing edge, the hand-made moves where the
// window system cannot take a move over, and docking to a requested place.
#include <QPoint>
#include <QRect>

#include "shell/SkinFiles.h"

class QWidget;

class CWindowFrame {
  public:
    // Non-client hit-test answers.
    enum HitTest { HTCLIENT = 1, HTCAPTION = 2, HTBOTTOM = 15 };

    // The least height keeps the four tabs clear of the bottom bar: the
    // sizing frame, the tab column (its picture ends 248 below the client
    // top) and the 77-pixel bottom bar.
    static constexpr int kMinTrackHeight =
        2 * 2 + skin::kLeftTop.y + skin::kLeftTop.height + skin::kPanelBottomMargin;

    explicit CWindowFrame(QWidget& window) : m_window(window) {}

    // The rectangle from (3, 3) to (width - 2, height - 2) with its corners
    // cut by arcs of a 17 x 12 ellipse.
    void ApplyMask();

    // Left 20 and right 5 pixels move the window, the bottom 20 (but the
    // bottom-right corner) stretch it.
    HitTest HitTestAt(QPoint global) const;

    // A press on a band: the window system moves or sizes the window, or, where
    // it cannot, the frame does it by hand until Release. False off the bands.
    bool PressBand(QPoint global);
    // A press on the window's own surface: moving drags the window.
    void PressSurface(QPoint global);
    // Follows the pointer during a move or sizing by hand, or a surface drag.
    // True when the move was the frame's.
    bool Follow(QPoint global, bool leftDown);
    // The button went up; true when a band move or sizing ended (no click then).
    bool Release();

    // Docking: the window follows WM_DOCK_MOVE once asked near its left edge,
    // until the user drags it by its surface.
    bool Docked() const { return m_bDocked; }
    // False when the window is not docked and `x` is too far to dock. The
    // docked window stays on its screen.
    bool DockMove(int x, int top, int bottom);

  private:
    QRect OnScreen(const QRect& wanted) const;

    enum class Drag { None, BandMove, BandSize, Surface };

    QWidget& m_window;
    Drag m_drag = Drag::None;
    QPoint m_dragStart;
    QRect m_dragGeometry;
    bool m_bDocked = false;
};
