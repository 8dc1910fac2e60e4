/*
 * Keeps a thumb position and a scroll percent in step for a vertical track and paints the changed
 * pieces straight into the shared canvas. OnSize has to run first, since the other methods work
 * from the track rectangle it sets. Dragging goes through Press, MoveThumb and Release, and the
 * percent is derived from the thumb's top in the last two.
 */
#include "shell/ScrollTrack.h"

#include <algorithm>

#include "shell/SkinCanvas.h"
#include "shell/SkinFiles.h"

using namespace skin;

void CScrollTrack::OnSize(const QRect& client) {
    const int right = client.x() + client.width();
    const int bottom = client.y() + client.height();
    // QRect's corner points are inclusive, hence the -1: a client 400 high gives y 41 to 322, a
    // height of 282.
    m_rcTrack = QRect(QPoint(right - kTrackLeftInset, kPanelTop),
                      QPoint(right - kTrackRightInset - 1, bottom - kPanelBottomMargin - 1));
    m_nThumbTop = kPanelTop + m_rcTrack.height() * m_nScrollPercent / 100;
}

int CScrollTrack::Clamp(int top) const {
    const int trackBottom = m_rcTrack.y() + m_rcTrack.height();
    // The outer max wins when the track is shorter than the thumb, so the top never rises above
    // kPanelTop.
    return std::max(kPanelTop, std::min(top, trackBottom - kThumbHeight));
}

void CScrollTrack::RecomputePercent() {
    const int height = m_rcTrack.height();
    // The divisor is the full track height, not the thumb's travel: at height 282 the lowest top
    // is 307, which gives 266 * 100 / 282 = 94.
    m_nScrollPercent = height > 0 ? (m_nThumbTop - kPanelTop) * 100 / height : 0;
}

void CScrollTrack::RedrawTrack(int oldTop, int newTop) {
    const int left = m_rcTrack.x();
    const int trackBottom = m_rcTrack.y() + m_rcTrack.height();
    if (newTop > oldTop) {
        for (int y = oldTop; y < newTop; y += kTrackStep) m_canvas.DrawBitmap(kTermTop, left, y);
    } else if (newTop < oldTop) {
        // Starts at the new top and runs past the old thumb's bottom to erase it; callers draw the
        // thumb afterwards, over these pieces.
        for (int y = newTop; y < oldTop + kThumbHeight && y < trackBottom - 8; y += kTrackStep)
            m_canvas.DrawBitmap(kTermBottom, left, y);
    }
}

void CScrollTrack::Press(QPoint pt) {
    m_canvas.DrawBitmap(kThumbTrack, m_rcTrack.x(), m_nThumbTop);
    const int oldTop = m_nThumbTop;
    m_nThumbTop = Clamp(pt.y() - kThumbHeight / 2);
    // The percent keeps its old value here until MoveThumb or Release recomputes it.
    RedrawTrack(oldTop, m_nThumbTop);
    m_bThumbDrag = true;
    m_canvas.DrawBitmap(kThumbOver, m_rcTrack.x(), m_nThumbTop);
}

void CScrollTrack::MoveThumb(int top) {
    const int oldTop = m_nThumbTop;
    m_nThumbTop = Clamp(top);
    RedrawTrack(oldTop, m_nThumbTop);
    m_canvas.DrawBitmap(kThumb, m_rcTrack.x(), m_nThumbTop);
    RecomputePercent();
}

void CScrollTrack::Release() {
    m_bThumbDrag = false;
    m_canvas.DrawBitmap(kThumbOver, m_rcTrack.x(), m_nThumbTop);
    RecomputePercent();
}

bool CScrollTrack::Hover(QPoint pt) {
    const bool inTrackX = pt.x() >= m_rcTrack.x() && pt.x() < m_rcTrack.x() + m_rcTrack.width();
    if (inTrackX && pt.y() >= m_nThumbTop && pt.y() < m_nThumbTop + kThumbHeight) {
        // The flags limit drawing to the moment of entry, so moving within the same zone repaints
        // nothing.
        if (!m_bOverThumb) m_canvas.DrawBitmap(kThumbOver, m_rcTrack.x(), m_nThumbTop);
        m_bOverThumb = true;
        m_bOverTrack = false;
        return true;
    }
    if (m_rcTrack.contains(pt)) {
        if (!m_bOverTrack) m_canvas.DrawBitmap(kThumbTrack, m_rcTrack.x(), m_nThumbTop);
        m_bOverTrack = true;
        m_bOverThumb = false;
        return true;
    }
    // Leaving draws nothing; the picture drawn last stays.
    m_bOverThumb = m_bOverTrack = false;
    return false;
}
